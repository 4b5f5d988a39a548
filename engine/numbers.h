// Numbers as people type them, for every front end that takes settings as text: plain decimals
// ("12", "-0.5", "+6", ".5"); hexadecimal, exponents, inf, nan, spaces and empty text are
// refused. A failure is one line naming the option, quoting the value as it was typed and giving
// the range.
#pragma once

#include <string>

#include "engine/result.h"

namespace orvel {

// Digits with at most one point and at least one digit, nothing else (no sign).
bool ReadDecimal(const std::string& text, double& out);

// A number from `min` to `max` (`whole`: no fraction either), with an optional sign.
Result<double> ParseNumber(const std::string& option, const std::string& text, double min,
                           double max, bool whole = false);

// A number as messages show it: shortest form, no trailing zeros ("64", "0.5", "-60").
std::string NumberText(double value);

}  // namespace orvel
