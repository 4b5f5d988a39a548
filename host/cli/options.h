// Parsing and checking of the command line's values. Each failure is one line naming the
// option, the value as it was typed and what is wanted. Numbers are plain decimals, read as
// engine/numbers.h reads them (ParseNumber, NumberText).
#pragma once

#include <string>
#include <vector>

#include "engine/module_clock.h"
#include "engine/numbers.h"
#include "engine/result.h"

namespace orvel {

// Seconds from "90", "90.5", "1:30" or "1:02:03.5"; negative, empty or malformed values fail.
Result<double> ParseTime(const std::string& option, const std::string& text);

// A frame rate: a whole number ("30"), a decimal ("12.5"), NTSC's decimals ("29.97", "23.976",
// "59.94", "119.88", which mean 30000/1001 and its kin), or a fraction ("30000/1001"); 1 to 240
// frames a second.
Result<FrameRate> ParseFrameRate(const std::string& text);

// Seconds as messages show them: "6.00 s".
std::string SecondsText(double seconds);

// A bit rate: bits a second, plain ("6000000") or with k or M ("4500k", "2.5M"), from 10k to
// 1000M.
Result<int64_t> ParseBitRate(const std::string& option, const std::string& text);

struct Size {
    int width, height;
};
// "WxH" with each side in 2..8192, or a name of SizeNames() ("1080p", "4K", "vertical"), case
// aside; `even` insists on even sides (video encoders need them).
Result<Size> ParseSize(const std::string& text, bool even);
struct SizeName {
    const char* name;
    Size size;
};
// The sizes --size takes by name: 360p to 2160p (16:9), 4k (3840x2160), vertical (1080x1920,
// for phones' stories and shorts) and square (1080x1080).
const std::vector<SizeName>& SizeNames();
// As the help and the messages list them: "360p (640x360), ..., square (1080x1080)".
std::string SizeNamesText();

// The part of the sound to use: --start (default 0), and its length from --duration or up to
// --to (at most one of the two; --to after --start). duration < 0: to the end.
struct TimeSpan {
    double start = 0;
    double duration = -1;
};
Result<TimeSpan> ParseSpan(const std::string& start, const std::string& duration,
                           const std::string& to);

// The URL (or name) in the first line of the file `path`, its line ending and the spaces around it
// dropped, for `option` (--output-url-file): what is secret in it stays off the command line,
// where ps shows it. An unreadable file, or one with nothing in its first line, fails naming both.
Result<std::string> ReadUrlFile(const std::string& option, const std::string& path);

}  // namespace orvel
