// Parsing and checking of the command line's values. Each failure is one line naming the
// option, the value given and what is wanted.
#pragma once

#include <string>

#include "host/result.h"

namespace orvel {

// Seconds from "90", "90.5", "1:30" or "1:02:03.5"; negative, empty or malformed values fail.
Result<double> ParseTime(const std::string& option, const std::string& text);

struct Size {
    int width, height;
};
// "WxH" with each side in 2..8192; `even` insists on even sides (video encoders need them).
Result<Size> ParseSize(const std::string& text, bool even);

}  // namespace orvel
