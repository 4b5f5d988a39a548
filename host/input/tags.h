// The tags a track names itself with, as tag viewers show them: each the first non-empty one in
// the container's metadata or else the audio stream's (Ogg and Opus keep their comments there),
// one line, control characters gone; a tag given twice, which FFmpeg joins as "First;Second", is
// its first (a ';' a person typed has a space after it and stays).
#pragma once

#include <string>

#include "engine/result.h"

namespace orvel {

struct TrackTags {
    std::string title, artist, album;  // artist: the album artist where there is no artist
};

// Reads the tags of `path` (a file or a URL, which gets `timeout` seconds to answer, 0: no limit)
// without decoding it: the file's, else those of its best audio stream, or of its audio stream
// `audioStream` (from 0). An error names the path (its secrets masked) and the cause.
Result<TrackTags> ReadTags(const std::string& path, int audioStream = -1, double timeout = 10);

}  // namespace orvel
