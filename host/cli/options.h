// Parsing and checking of the command line's values. Each failure is one line naming the
// option, the value as it was typed and what is wanted. Numbers are plain decimals, read as
// engine/numbers.h reads them (ParseNumber, NumberText).
#pragma once

#include <string>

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
// "WxH" with each side in 2..8192; `even` insists on even sides (video encoders need them).
Result<Size> ParseSize(const std::string& text, bool even);

}  // namespace orvel
