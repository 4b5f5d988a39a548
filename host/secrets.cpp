#include "host/secrets.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

namespace orvel {

namespace {

constexpr std::string_view kMask = "***";
// A remembered secret shorter than this would mask ordinary words and numbers.
constexpr size_t kShortestRemembered = 4;

// Keys whose values are secret wherever they appear, in a query or a line of text.
constexpr std::array<std::string_view, 15> kSecretKeys = {
    "passphrase", "password",     "passwd",  "pwd",       "secret",
    "token",      "access_token", "api_key", "apikey",    "streamkey",
    "stream_key", "playpath",     "fname",   "signature", "credential"};
// Keys of a query whose values are secret too, but which ordinary text uses for other things
// ("key=value lines", "pass 2"): their values are remembered, not looked for in text.
constexpr std::array<std::string_view, 5> kQuerySecretKeys = {"key", "pass", "sig", "auth",
                                                              "streamid"};
// Keys whose values run to the end of the line ("Authorization: Basic dXNlcjpwYXNz").
constexpr std::array<std::string_view, 3> kHeaderKeys = {"authorization", "proxy-authorization",
                                                         "cookie"};

bool Lower(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == y;
           });
}

bool SchemeChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}
bool KeyChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
}
// Where a URL or a value ends in a line of text: a space, a quote, an angle bracket.
bool EndsToken(char c) {
    return std::isspace(static_cast<unsigned char>(c)) || c == '"' || c == '\'' || c == '<' ||
           c == '>' || c == '`';
}

bool IsSecretKey(std::string_view key) {
    return std::any_of(kSecretKeys.begin(), kSecretKeys.end(),
                       [&](std::string_view k) { return Lower(key, k); });
}
bool IsHeaderKey(std::string_view key) {
    return std::any_of(kHeaderKeys.begin(), kHeaderKeys.end(),
                       [&](std::string_view k) { return Lower(key, k); });
}

// RTMP and its variants (rtmps, rtmpt, rtmpe, rtmpte, rtmpts): the path after the application
// is the stream key.
bool IsRtmpScheme(std::string_view scheme) {
    if (scheme.size() < 4) return false;
    std::string lower(scheme);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower.starts_with("rtmp");
}

std::string PercentDecoded(std::string_view text) {
    auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) && hex(text[i + 2])) {
            out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The parts of one URL (from its scheme to its end in the text).
struct UrlParts {
    std::string_view scheme, user, password, host, path, query, fragment;
    bool hasUser = false, hasPassword = false, hasQuery = false, hasFragment = false;
};

UrlParts Split(std::string_view url) {
    UrlParts p;
    const size_t colon = url.find("://");
    p.scheme = url.substr(0, colon);
    std::string_view rest = url.substr(colon + 3);
    if (const size_t hash = rest.find('#'); hash != std::string_view::npos) {
        p.hasFragment = true;
        p.fragment = rest.substr(hash + 1);
        rest = rest.substr(0, hash);
    }
    if (const size_t question = rest.find('?'); question != std::string_view::npos) {
        p.hasQuery = true;
        p.query = rest.substr(question + 1);
        rest = rest.substr(0, question);
    }
    const size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    p.path = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
        p.hasUser = true;
        std::string_view info = authority.substr(0, at);
        if (const size_t c = info.find(':'); c != std::string_view::npos) {
            p.hasPassword = true;
            p.user = info.substr(0, c);
            p.password = info.substr(c + 1);
        } else {
            p.user = info;
        }
        authority = authority.substr(at + 1);
    }
    p.host = authority;
    return p;
}

// An RTMP path "/app/key..." split after the application: the key, or nothing.
std::string_view RtmpKey(std::string_view path) {
    if (path.size() < 2) return {};
    const size_t app = path.find('/', 1);
    if (app == std::string_view::npos || app + 1 >= path.size()) return {};
    return path.substr(app + 1);
}

std::string MaskedQuery(std::string_view query) {
    std::string out;
    size_t from = 0;
    for (;;) {
        const size_t amp = query.find('&', from);
        const std::string_view part = query.substr(from, amp - from);
        if (const size_t eq = part.find('='); eq != std::string_view::npos)
            out.append(part.substr(0, eq + 1)).append(eq + 1 < part.size() ? kMask : "");
        else if (!part.empty())
            out.append(kMask);
        if (amp == std::string_view::npos) break;
        out += '&';
        from = amp + 1;
    }
    return out;
}

std::string MaskedUrl(std::string_view url) {
    const UrlParts p = Split(url);
    std::string out(p.scheme);
    out += "://";
    if (p.hasUser) {
        if (p.hasPassword)
            out.append(p.user).append(":").append(kMask);
        else
            out.append(kMask);
        out += '@';
    }
    out.append(p.host);
    if (IsRtmpScheme(p.scheme) && !RtmpKey(p.path).empty())
        out.append(p.path.substr(0, p.path.size() - RtmpKey(p.path).size())).append(kMask);
    else
        out.append(p.path);
    if (p.hasQuery) out.append("?").append(MaskedQuery(p.query));
    if (p.hasFragment) out.append("#").append(p.fragment.empty() ? "" : kMask);
    return out;
}

// Plain text (no URL in it) with the values after secret keys masked: "passphrase=...",
// "password: ...", "fname = ...", and a header's whole value.
std::string MaskedPairs(std::string_view text) {
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        // A key starts a word: "passwd" in "/etc/passwd: ..." is a file's name.
        if (!KeyChar(text[i]) ||
            (i > 0 && (KeyChar(text[i - 1]) || text[i - 1] == '/' || text[i - 1] == '\\' ||
                       text[i - 1] == '.'))) {
            out += text[i++];
            continue;
        }
        size_t end = i;
        while (end < text.size() && KeyChar(text[end])) ++end;
        const std::string_view key = text.substr(i, end - i);
        out.append(key);
        i = end;
        const bool header = IsHeaderKey(key);
        if (!header && !IsSecretKey(key)) continue;
        // The separator: '=' or ':' with spaces around it, as lines write them.
        size_t at = i;
        while (at < text.size() && text[at] == ' ') ++at;
        if (at >= text.size() || (text[at] != '=' && text[at] != ':')) continue;
        ++at;
        while (at < text.size() && text[at] == ' ') ++at;
        size_t valueEnd = at;
        if (header)
            while (valueEnd < text.size() && text[valueEnd] != '\n' && text[valueEnd] != '\r')
                ++valueEnd;
        else
            while (valueEnd < text.size() && !EndsToken(text[valueEnd]) && text[valueEnd] != '&' &&
                   text[valueEnd] != ',' && text[valueEnd] != ';')
                ++valueEnd;
        // The sentence's punctuation after it is not the value's.
        while (!header && valueEnd > at &&
               std::string_view(":.)!?").find(text[valueEnd - 1]) != std::string_view::npos)
            --valueEnd;
        if (valueEnd == at) continue;
        out.append(text.substr(i, at - i)).append(kMask);
        i = valueEnd;
    }
    return out;
}

// The secrets remembered from the URLs of this run, the longest first.
struct Remembered {
    std::mutex mutex;
    std::vector<std::string> secrets;
};
Remembered& RememberedSecrets() {
    static Remembered remembered;
    return remembered;
}

std::string WithoutRemembered(std::string_view text) {
    Remembered& r = RememberedSecrets();
    std::lock_guard lock(r.mutex);
    std::string out(text);
    for (const std::string& secret : r.secrets)
        for (size_t at = out.find(secret); at != std::string::npos;
             at = out.find(secret, at + kMask.size()))
            out.replace(at, secret.size(), kMask);
    return out;
}

void Remember(std::string_view secret) {
    for (const std::string& s : {std::string(secret), PercentDecoded(secret)}) {
        if (s.size() < kShortestRemembered) continue;
        Remembered& r = RememberedSecrets();
        std::lock_guard lock(r.mutex);
        if (std::find(r.secrets.begin(), r.secrets.end(), s) != r.secrets.end()) continue;
        r.secrets.push_back(s);
        std::stable_sort(
            r.secrets.begin(), r.secrets.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    }
}

void LogMasked(void* context, int level, const char* format, va_list args) {
    if (level > av_log_get_level()) return;
    static std::mutex mutex;
    static int printPrefix = 1;  // FFmpeg's own: a context's name starts each new line
    std::lock_guard lock(mutex);
    char line[4096];
    va_list copy;
    va_copy(copy, args);
    av_log_format_line2(context, level, format, copy, line, sizeof line, &printPrefix);
    va_end(copy);
    std::string masked = MaskSecrets(line);
    // As FFmpeg's own printer does: a file's tags quoted in a line send no control codes to the
    // terminal.
    for (char& c : masked)
        if (const auto u = static_cast<unsigned char>(c); u < 0x08 || (u > 0x0D && u < 0x20))
            c = '?';
    std::fputs(masked.c_str(), stderr);
}

}  // namespace

std::string MaskSecrets(std::string_view text) {
    const std::string known = WithoutRemembered(text);
    const std::string_view t = known;
    std::string out;
    size_t from = 0;
    while (from < t.size()) {
        const size_t mark = t.find("://", from);
        if (mark == std::string_view::npos) break;
        size_t start = mark;
        while (start > from && SchemeChar(t[start - 1])) --start;
        if (start == mark || !std::isalpha(static_cast<unsigned char>(t[start]))) {
            out += MaskedPairs(t.substr(from, mark + 3 - from));
            from = mark + 3;
            continue;
        }
        size_t end = mark + 3;
        while (end < t.size() && !EndsToken(t[end])) ++end;
        // The sentence's punctuation after it ("URL: cannot open", "URL.") is not the URL's.
        while (end > mark + 3 &&
               std::string_view(":,.;)!?").find(t[end - 1]) != std::string_view::npos)
            --end;
        out += MaskedPairs(t.substr(from, start - from));
        out += MaskedUrl(t.substr(start, end - start));
        from = end;
    }
    out += MaskedPairs(t.substr(std::min(from, t.size())));
    return out;
}

void RememberSecretsOf(std::string_view url) {
    const size_t colon = url.find("://");
    if (colon == std::string_view::npos) return;
    const UrlParts p = Split(url);
    if (p.hasPassword) Remember(p.password);
    if (p.hasUser && !p.hasPassword) Remember(p.user);
    if (IsRtmpScheme(p.scheme)) Remember(RtmpKey(p.path));
    size_t from = 0;
    while (p.hasQuery && from <= p.query.size()) {
        const size_t amp = std::min(p.query.find('&', from), p.query.size());
        const std::string_view part = p.query.substr(from, amp - from);
        const size_t eq = part.find('=');
        const std::string_view key = part.substr(0, std::min(eq, part.size()));
        if (eq != std::string_view::npos &&
            (IsSecretKey(key) || std::any_of(kQuerySecretKeys.begin(), kQuerySecretKeys.end(),
                                             [&](std::string_view k) { return Lower(key, k); })))
            Remember(part.substr(eq + 1));
        from = amp + 1;
    }
}

void MaskFfmpegLog() {
    av_log_set_callback(&LogMasked);
}

bool IsUrl(const std::string& input) {
    const auto colon = input.find("://");
    return colon != std::string::npos && colon > 0 && input.compare(0, colon, "file") != 0;
}

}  // namespace orvel
