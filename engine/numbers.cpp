#include "engine/numbers.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace orvel {

bool ReadDecimal(const std::string& s, double& out) {
    int digits = 0, points = 0;
    for (char c : s) {
        if (c >= '0' && c <= '9')
            ++digits;
        else if (c == '.')
            ++points;
        else
            return false;
    }
    if (digits == 0 || points > 1) return false;
#if defined(__cpp_lib_to_chars)
    // std::from_chars in fixed form also reads no hexadecimal, exponent, inf or nan, and no
    // locale changes its decimal point.
    const auto [end, error] =
        std::from_chars(s.data(), s.data() + s.size(), out, std::chars_format::fixed);
    return error == std::errc() && end == s.data() + s.size() && std::isfinite(out);
#else
    // Without it (the WebAssembly tree's library), the digits as a whole number over a power of
    // ten: both exact in a double for what people type, so one rounding, as from_chars gives.
    std::string whole;
    int places = 0;
    bool after = false;
    for (char c : s) {
        if (c == '.') {
            after = true;
        } else {
            whole += c;
            places += after ? 1 : 0;
        }
    }
    const auto start = whole.find_first_not_of('0');
    whole = start == std::string::npos ? "0" : whole.substr(start);
    if (whole.size() <= 15 && places <= 22) {
        static const double kTens[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                       1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
        out = static_cast<double>(std::stoll(whole)) / kTens[places];
        return true;
    }
    out = std::strtod(s.c_str(), nullptr);
    return std::isfinite(out);
#endif
}

Result<double> ParseNumber(const std::string& option, const std::string& text, double min,
                           double max, bool whole) {
    const std::string range = NumberText(min) + " to " + NumberText(max);
    double value = 0;
    const bool negative = !text.empty() && text[0] == '-';
    const std::string digits =
        !text.empty() && (text[0] == '-' || text[0] == '+') ? text.substr(1) : text;
    if (!ReadDecimal(digits, value))
        return UsageError(option + " '" + text + "': not a number; give " +
                          (whole ? "a whole number from " : "") + range);
    if (negative) value = -value;
    if (value < min || value > max || (whole && value != std::floor(value)))
        return UsageError(option + " " + text + ": must be " +
                          (whole ? "a whole number from " : "") + range);
    return value;
}

std::string NumberText(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.15g", value);
    return text;
}

}  // namespace orvel
