#include "host/options.h"

#include <cmath>
#include <cstdlib>

namespace orvel {

namespace {
constexpr int kMaxSide = 8192;

bool ParseNumber(const std::string& s, double& out) {
    if (s.empty() || s[0] == '+' || s[0] == '-' || std::isspace(static_cast<unsigned char>(s[0])))
        return false;
    char* end = nullptr;
    out = std::strtod(s.c_str(), &end);
    return end == s.c_str() + s.size() && std::isfinite(out);
}
}  // namespace

Result<double> ParseTime(const std::string& option, const std::string& text) {
    auto bad = [&] {
        return Fail(option + " '" + text +
                    "': not a time; give seconds (90, 12.5) or [HH:]MM:SS (1:30)");
    };
    if (!text.empty() && text[0] == '-')
        return Fail(option + " '" + text + "': must not be negative");
    double total = 0;
    size_t from = 0;
    int parts = 0;
    for (;;) {
        const size_t colon = text.find(':', from);
        const std::string part =
            text.substr(from, colon == std::string::npos ? colon : colon - from);
        double value;
        if (!ParseNumber(part, value)) return bad();
        const bool last = colon == std::string::npos;
        if (!last && (part.find('.') != std::string::npos || value != std::floor(value)))
            return bad();
        if (parts > 0 && value >= 60) return bad();
        total = total * 60 + value;
        ++parts;
        if (last) break;
        if (parts == 3) return bad();
        from = colon + 1;
    }
    return total;
}

Result<Size> ParseSize(const std::string& text, bool even) {
    const auto x = text.find('x');
    auto side = [](const std::string& s, int& out) {
        if (s.empty() || s.size() > 6) return false;
        for (char c : s)
            if (c < '0' || c > '9') return false;
        out = std::atoi(s.c_str());
        return true;
    };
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
