/*
 * Turns the text typed for options into times, frame rates, sizes and bit rates, or into an error
 * that quotes it. No state is kept between calls but the constant table of size names, which
 * ParseSize searches and SizeNamesText lists, so the names accepted and the names offered agree.
 * ParseSpan builds on ParseTime and passes its errors on unchanged. ReadUrlFile is the one that
 * opens a file.
 */
#include "host/cli/options.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>

#include "engine/text.h"
#include "host/io_failure.h"

namespace orvel {

namespace {
constexpr int kMaxSide = 8192;
}  // namespace

Result<double> ParseTime(const std::string& option, const std::string& text) {
    auto bad = [&] {
        return UsageError(option + " '" + text +
                          "': not a time; give seconds (90, 12.5) or [HH:]MM:SS (1:30)");
    };
    if (!text.empty() && text[0] == '-')
        return UsageError(option + " '" + text + "': must not be negative");
    double total = 0;
    size_t from = 0;
    int parts = 0;
    for (;;) {
        const size_t colon = text.find(':', from);
        const std::string part =
            text.substr(from, colon == std::string::npos ? colon : colon - from);
        double value;
        if (!ReadDecimal(part, value)) return bad();
        const bool last = colon == std::string::npos;
        // Only the last field may have a fraction. The test for a point also refuses 1.0:30, whose
        // first value is whole.
        if (!last && (part.find('.') != std::string::npos || value != std::floor(value)))
            return bad();
        if (parts > 0 && value >= 60) return bad();
        total = total * 60 + value;
        ++parts;
        if (last) break;
        // Reached only when another colon follows, so a third field passes and a fourth is
        // refused.
        if (parts == 3) return bad();
        from = colon + 1;
    }
    return total;
}

Result<FrameRate> ParseFrameRate(const std::string& text) {
    auto bad = [&] {
        return UsageError("--fps '" + text +
                          "': give frames a second from 1 to 240, as 30, 29.97 or 30000/1001");
    };
    // Nine digits at most keep std::stoll from overflowing, and the scaled decimal below, under
    // 10^15, within int64_t.
    auto digits = [](const std::string& s) {
        return !s.empty() && s.size() <= 9 &&
               s.find_first_not_of("0123456789") == std::string::npos;
    };
    FrameRate rate;
    if (const auto slash = text.find('/'); slash != std::string::npos) {
        const std::string num = text.substr(0, slash), den = text.substr(slash + 1);
        if (!digits(num) || !digits(den)) return bad();
        rate = {std::stoll(num), std::stoll(den)};
    } else if (const auto dot = text.find('.'); dot != std::string::npos) {
        const std::string whole = text.substr(0, dot), part = text.substr(dot + 1);
        if (!digits(whole) || !digits(part) || part.size() > 6) return bad();
        // The NTSC rates are written rounded; they mean N x 1000/1001.
        for (int n : {24, 30, 48, 60, 120, 240}) {
            // 29.97 is within 0.006 of 30000/1001 (29.97003) and 0.03 away from 30, so it becomes
            // exactly 30000/1001. 30.00 is too far from that rate and stays a plain decimal.
            const double ntsc = n * 1000.0 / 1001.0;
            const double written = std::stod(text);
            if (std::abs(written - ntsc) < 0.006 && std::abs(written - n) > 0.01)
                return FrameRate{n * 1000LL, 1001};
        }
        // Scales by the number of decimals: 12.5 gives 125/10, reduced to 25/2 at the end.
        int64_t den = 1;
        for (size_t i = 0; i < part.size(); ++i) den *= 10;
        rate = {std::stoll(whole) * den + std::stoll(part), den};
    } else {
        if (!digits(text)) return bad();
        rate = {std::stoll(text), 1};
    }
    // The denominator is tested first, so 30/0 is refused before fps() is called.
    if (rate.den <= 0 || rate.num <= 0 || rate.fps() < 1 || rate.fps() > 240)
        return UsageError("--fps " + text + ": must be 1 to 240");
    const int64_t g = std::gcd(rate.num, rate.den);
    return FrameRate{rate.num / g, rate.den / g};
}

std::string SecondsText(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", seconds);
    return text;
}

const std::vector<SizeName>& SizeNames() {
    // Names must be lower case here, since ParseSize lowers the typed text before comparing. The
    // table is static, so the reference returned stays valid after the call.
    static const std::vector<SizeName> names = {
        {"360p", {640, 360}},    {"480p", {854, 480}},       {"720p", {1280, 720}},
        {"1080p", {1920, 1080}}, {"1440p", {2560, 1440}},    {"2160p", {3840, 2160}},
        {"4k", {3840, 2160}},    {"vertical", {1080, 1920}}, {"square", {1080, 1080}}};
    return names;
}

Result<Size> ParseSize(const std::string& text, bool even) {
    const std::string lower = Lowered(text);
    for (const SizeName& n : SizeNames())
        if (lower == n.name) return n.size;
    const auto x = text.find('x');
    // Digits only, so a sign fails, as does a second x (1x2x3 leaves 2x3 as the height). Six
    // digits at most keep atoi within int; the limits in pixels are tested later, with their own
    // message.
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
        return UsageError(
            "--size '" + text +
            "': give width x height in pixels, as 1280x720, or a name: " + SizeNamesText());
    if (size.width < 2 || size.height < 2 || size.width > kMaxSide || size.height > kMaxSide)
        return UsageError("--size '" + text + "': each side must be 2 to " +
                          std::to_string(kMaxSide) + " pixels");
    if (even && (size.width % 2 || size.height % 2))
        return UsageError("--size '" + text + "': video needs even width and height");
    return size;
}

std::string SizeNamesText() {
    std::string text;
    for (const SizeName& n : SizeNames())
        text += (text.empty() ? "" : ", ") + std::string(n.name) + " (" +
                std::to_string(n.size.width) + "x" + std::to_string(n.size.height) + ")";
    return text;
}

Result<TimeSpan> ParseSpan(const std::string& start, const std::string& duration,
                           const std::string& to) {
    // --start is read first because --to becomes a length by subtracting it: --start 1:00 --to
    // 1:30 gives start 60 and duration 30. With neither --duration nor --to, duration keeps its
    // default of -1.
    TimeSpan span;
    if (!start.empty()) {
        Result<double> t = ParseTime("--start", start);
        if (!t) return t.error();
        span.start = *t;
    }
    if (!duration.empty() && !to.empty())
        return UsageError("--to " + to + ": not with --duration " + duration +
                          "; give the end or the length");
    if (!duration.empty()) {
        Result<double> t = ParseTime("--duration", duration);
        if (!t) return t.error();
        if (*t <= 0) return UsageError("--duration '" + duration + "': must be more than zero");
        span.duration = *t;
    }
    if (!to.empty()) {
        Result<double> t = ParseTime("--to", to);
        if (!t) return t.error();
        if (*t <= span.start)
            return UsageError("--to " + to + ": must be after --start " +
                              (start.empty() ? std::string("(0)") : start));
        span.duration = *t - span.start;
    }
    return span;
}

Result<int64_t> ParseBitRate(const std::string& option, const std::string& text) {
    const std::string wanted =
        option + " '" + text + "': give bits a second, as 6M, 4500k or 6000000 (10k to 1000M)";
    std::string digits = text;
    double scale = 1;
    // Both tests see the same last character, which is removed only after them: 4500k becomes 4500
    // with a scale of 1000, so 4500000.
    if (!digits.empty() && (digits.back() == 'k' || digits.back() == 'K')) scale = 1e3;
    if (!digits.empty() && (digits.back() == 'm' || digits.back() == 'M')) scale = 1e6;
    if (scale > 1) digits.pop_back();
    // The bounds are wide because the suffix is not applied yet. The real range is tested on the
    // product, so 10k passes and 9k does not.
    Result<double> value = ParseNumber(option, digits, 0, 1e12);
    if (!value) return UsageError(wanted);
    const double bits = *value * scale;
    if (bits < 1e4 || bits > 1e9) return UsageError(wanted);
    return static_cast<int64_t>(std::llround(bits));
}

// The messages name the option and the path but do not quote the line, which may hold a secret.
Result<std::string> ReadUrlFile(const std::string& option, const std::string& path) {
    // A URL's line is short; more than this is no URL file.
    constexpr size_t kMaxLine = 64 * 1024;
    FILE* file = std::fopen(path.c_str(), "rbe");
    if (!file)
        return Fail(option + " " + path + ": cannot read: " + std::strerror(errno),
                    FailureOfErrno(errno));
    std::string line;
    int c = 0;
    // Stops at kMaxLine + 1 bytes, so the check below can tell an overlong line from one of
    // exactly 64 KB without reading a huge file whole.
    while (line.size() <= kMaxLine && (c = std::fgetc(file)) != EOF && c != '\n')
        line += static_cast<char>(c);
    const bool failed = std::ferror(file) != 0;
    // Saved before fclose, which may change errno.
    const int error = errno;
    std::fclose(file);
    if (failed)
        return Fail(option + " " + path + ": cannot read: " + std::strerror(error),
                    FailureOfErrno(error));
    if (line.size() > kMaxLine)
        return UsageError(option + " " + path +
                          ": its first line is over 64 KB; give a file "
                          "whose first line is the URL");
    // The set includes \r so that a file with CRLF line endings gives the same URL.
    const size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return UsageError(option + " " + path +
                          ": its first line is empty; give a file "
                          "whose first line is the URL");
    return line.substr(first, line.find_last_not_of(" \t\r") + 1 - first);
}

}  // namespace orvel
