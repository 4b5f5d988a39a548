/*
 * Turns option texts into numbers, times and picture sizes, and numbers back into text for
 * messages. ParseTime and ParseNumber deal with signs and colons themselves and hand the bare
 * digits to Decimal, which takes neither; ParseSize reads its whole numbers with a stricter check
 * of its own. A range is tested only after the text has parsed, so a malformed value and one out
 * of range get different messages.
 */
#include "host/options.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace orvel {

namespace {
constexpr int kMaxSide = 8192;

// Digits with at most one point, at least one digit, nothing else: what a person types for a
// number. std::from_chars in fixed form also reads no hexadecimal, exponent, inf or nan.
bool Decimal(const std::string& s, double& out) {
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
    const auto [end, error] =
        std::from_chars(s.data(), s.data() + s.size(), out, std::chars_format::fixed);
    return error == std::errc() && end == s.data() + s.size() && std::isfinite(out);
}
}  // namespace

Result<double> ParseTime(const std::string& option, const std::string& text) {
    auto bad = [&] {
        return Fail(option + " '" + text +
                    "': not a time; give seconds (90, 12.5) or [HH:]MM:SS (1:30)");
    };
    if (!text.empty() && text[0] == '-')
        return Fail(option + " '" + text + "': must not be negative");
    // Each further part multiplies what came before by 60: "1:02:03.5" goes 1, then 1 * 60 + 2 =
    // 62, then 62 * 60 + 3.5 = 3723.5.
    double total = 0;
    size_t from = 0;
    int parts = 0;
    for (;;) {
        const size_t colon = text.find(':', from);
        const std::string part =
            text.substr(from, colon == std::string::npos ? colon : colon - from);
        double value;
        // Decimal wants at least one digit, so an empty part fails here, as in "1:" or ":30".
        if (!Decimal(part, value)) return bad();
        const bool last = colon == std::string::npos;
        if (!last && (part.find('.') != std::string::npos || value != std::floor(value)))
            return bad();
        // The leading part has no upper limit: "90:00" is 5400 s, but "1:75" fails.
        if (parts > 0 && value >= 60) return bad();
        total = total * 60 + value;
        ++parts;
        if (last) break;
        // A colon after the third part would begin a fourth, and days are not read.
        if (parts == 3) return bad();
        from = colon + 1;
    }
    return total;
}

Result<double> ParseNumber(const std::string& option, const std::string& text, double min,
                           double max, bool whole) {
    const std::string range = NumberText(min) + " to " + NumberText(max);
    double value = 0;
    const bool negative = !text.empty() && text[0] == '-';
    // One leading sign is taken off here; a second, as in "--5", reaches Decimal and fails there.
    const std::string digits =
        !text.empty() && (text[0] == '-' || text[0] == '+') ? text.substr(1) : text;
    if (!Decimal(digits, value))
        return Fail(option + " '" + text + "': not a number; give " +
                    (whole ? "a whole number from " : "") + range);
    if (negative) value = -value;
    if (value < min || value > max || (whole && value != std::floor(value)))
        return Fail(option + " " + text + ": must be " + (whole ? "a whole number from " : "") +
                    range);
    return value;
}

std::string NumberText(double value) {
    // 15 significant digits without trailing zeros: 0.1 prints as 0.1 and 20 as 20, not 20.000.
    char text[32];
    std::snprintf(text, sizeof text, "%.15g", value);
    return text;
}

std::string SecondsText(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", seconds);
    return text;
}

Result<Size> ParseSize(const std::string& text, bool even) {
    const auto x = text.find('x');
    auto side = [](const std::string& s, int& out) {
        // Six digits at most keep atoi inside an int; the limit on the side itself is checked
        // below.
        if (s.empty() || s.size() > 6) return false;
        for (char c : s)
            if (c < '0' || c > '9') return false;
        out = std::atoi(s.c_str());
        return true;
    };
    // The split is at the first x, so in "10x20x30" the height is "20x30" and fails as not all
    // digits.
    Size size{};
    if (x == std::string::npos || !side(text.substr(0, x), size.width) ||
        !side(text.substr(x + 1), size.height))
        return Fail("--size '" + text + "': give width x height in pixels, as 1280x720");
    if (size.width < 2 || size.height < 2 || size.width > kMaxSide || size.height > kMaxSide)
        return Fail("--size '" + text + "': each side must be 2 to " + std::to_string(kMaxSide) +
                    " pixels");
    if (even && (size.width % 2 || size.height % 2))
        return Fail("--size '" + text + "': video needs even width and height");
    return size;
}

}  // namespace orvel
