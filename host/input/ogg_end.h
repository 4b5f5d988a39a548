// Whether an Ogg file was cut short. An Ogg stream ends with a page marked as its last
// (end-of-stream), and a file cut part way ends in the middle of a page or on one that is not
// the last; Ogg's demuxer takes the length it states from the last whole page it finds, so a file
// cut in half states half its length and decodes to it without an error. The file's end tells.
#pragma once

#include <string>

namespace orvel {

// True when the regular file at `path` ends with part of an Ogg page, or with a whole page that
// is not marked as a stream's last. False when it ends with a stream's last page, and when it
// cannot be read or holds no Ogg page near its end (nothing to tell).
bool OggFileCutShort(const std::string& path);

}  // namespace orvel
