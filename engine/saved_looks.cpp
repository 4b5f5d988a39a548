/*
 * Finds, reads and checks looks, and lists those there are. LoadLook picks a file or a built-in
 * text; a file passes through ReadLook and ReadText, and both kinds end in ParseLook, which turns
 * lines into settings and applies the look options as it goes. ListLooks runs the same reading and
 * parsing over a whole folder, so a file it lists is one that parsed. Problems come back as usage
 * errors, and the first bad line ends the parse.
 */
#include "engine/saved_looks.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <map>

#include "engine/text.h"

#if !defined(__EMSCRIPTEN__)
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#endif

namespace orvel {

namespace {

// The shipped looks, from engine/looks/ at build time: {name, text}.
struct Shipped {
    const char* name;
    const char* text;
};
const Shipped kShipped[] = {
#include "shipped_looks.inc"
};

// Settings that ParseLook accepts and stores without checking their values. The title styles stand
// apart because IsTitleStyle answers for them alone.
const char* const kCompositeSettings[] = {"background", "position"};
const char* const kTitleStyles[] = {"font", "title-size", "title-color", "title-position"};

// Strips the carriage return too, so a file with CRLF line ends reads the same as one with LF.
// Text that is all blanks gives "".
std::string Trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// Only the first line that is not blank counts: if it is a setting, the result is "", even when
// comments follow further down.
std::string FirstComment(const std::string& text) {
    size_t start = 0;
    while (start < text.size()) {
        // Without a final newline, find gives npos and the min makes the text's size the end;
        // start then passes the size and the loop stops.
        const size_t end = std::min(text.find('\n', start), text.size());
        const std::string line = Trimmed(text.substr(start, end - start));
        start = end + 1;
        if (line.empty()) continue;
        return line[0] == '#' ? Trimmed(line.substr(1)) : "";
    }
    return "";
}

#if !defined(__EMSCRIPTEN__)
namespace fs = std::filesystem;

// A look is a handful of lines; anything larger is not one (and /dev/zero never ends).
constexpr std::uintmax_t kLargestLook = 64 * 1024;

// "looks/punchy" gives "looks", "/punchy" gives "/" and a bare "punchy" gives ".".
std::string FolderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}


// The file's text, when it is a small text file (no NUL byte); else why not.
Result<std::string> ReadText(const std::string& path, const OptionNames& names) {
    const std::string shown = names("look") + " " + path;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return UsageError(shown + ": " + std::strerror(errno));
    const Error notALook = UsageError(shown + ": not a look (a small text file of options)");
    // Checked before the file is opened, since reading a pipe or a device could block or go on for
    // ever. A file of exactly 65536 bytes still passes.
    if (!S_ISREG(st.st_mode) || static_cast<std::uintmax_t>(st.st_size) > kLargestLook)
        return notALook;
    std::ifstream in(path, std::ios::binary);
    if (!in) return UsageError(shown + ": cannot read: " + std::strerror(errno));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return UsageError(shown + ": cannot read: " + std::strerror(errno));
    if (text.find('\0') != std::string::npos) return notALook;
    return text;
}
#endif

}  // namespace

bool IsTitleStyle(const std::string& name) {
    return std::find(std::begin(kTitleStyles), std::end(kTitleStyles), name) !=
           std::end(kTitleStyles);
}

bool IsExtraSetting(const std::string& name) {
    return IsTitleStyle(name) ||
           std::find(std::begin(kCompositeSettings), std::end(kCompositeSettings), name) !=
               std::end(kCompositeSettings);
}

bool IsLookSetting(const std::string& name) {
    return FindLookOption(name) || IsExtraSetting(name);
}

std::string LookSettingsText(const OptionNames& names) {
    std::string text;
    const auto add = [&](const std::string& name) {
        text += (text.empty() ? "" : ", ") + names(name);
    };
    for (int i = 0; i < LookOptionCount(); ++i) add(LookOption(i).name);
    for (const char* name : kCompositeSettings) add(name);
    for (const char* name : kTitleStyles) add(name);
    return text;
}

// True for an option the look's text names, even if the value given equals the default.
bool SavedLook::Sets(const std::string& option) const {
    return std::any_of(settings.begin(), settings.end(),
                       [&](const LookSetting& s) { return s.name == option; });
}

std::string UserLookFolder(const std::function<const char*(const char*)>& env) {
#if defined(__EMSCRIPTEN__)
    (void)env;
    return "";
#else
    const char* config = env("XDG_CONFIG_HOME");
    const char* home = env("HOME");
    // As the XDG rules say: a relative XDG_CONFIG_HOME is to be ignored.
    if (config && config[0] == '/') return std::string(config) + "/orvel/looks";
    // An empty HOME counts as none; otherwise the folder would become "/.config/orvel/looks".
    if (home && *home) return std::string(home) + "/.config/orvel/looks";
#if defined(_WIN32)
    if (const char* appData = env("APPDATA"); appData && *appData)
        return std::string(appData) + "/orvel/looks";
#endif
    return "";
#endif
}

Result<SavedLook> ParseLook(const std::string& text, const std::string& name,
                            const std::string& path, const OptionNames& names) {
    SavedLook look;
    look.name = name;
    look.path = path;
    look.about = FirstComment(text);
    const std::string where = look.Where();
    size_t start = 0;
    // The number goes up for blank and comment lines too, so that messages match what an editor
    // shows.
    for (int number = 1; start < text.size(); ++number) {
        const size_t end = std::min(text.find('\n', start), text.size());
        const std::string line = Trimmed(text.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line[0] == '#') continue;
        auto at = [&](const std::string& why) {
            return UsageError(where + " line " + std::to_string(number) + ": " + why);
        };
        const std::string body = line.starts_with("--") ? line.substr(2) : line;
        // The name ends at the first blank or '='. "--fade 0.8" gives "fade" and "0.8";
        // "palette=#0b1026" gives "palette" and "#0b1026", as '#' starts a comment only at the
        // head of a line.
        const auto split = body.find_first_of(" \t=");
        LookSetting setting;
        setting.line = number;
        setting.name = body.substr(0, split);
        // The value is trimmed before its quotes come off, so blanks inside the quotes survive.
        setting.value = split == std::string::npos ? "" : Trimmed(body.substr(split + 1));
        // As a shell would have taken it from the command line it was copied from.
        if (setting.value.size() >= 2 && (setting.value[0] == '"' || setting.value[0] == '\'') &&
            setting.value.back() == setting.value[0])
            setting.value = setting.value.substr(1, setting.value.size() - 2);
        // One leading "--" is already gone, so a dash still here means a form such as "-zoom" or
        // "---zoom".
        if (setting.name.empty() || setting.name.starts_with('-'))
            return at("'" + line + "': give an option and its value, as zoom 3 or --zoom 3");
        if (!IsLookSetting(setting.name))
            return at(names(setting.name) + " is not for a look, which sets " +
                      LookSettingsText(names));
        // Only a bare name is refused here. "zoom=" has a separator, so its empty value goes on to
        // SetLookText, while an extra with an empty value is kept.
        if (split == std::string::npos) return at(names(setting.name) + ": needs a value");
        if (FindLookOption(setting.name)) {
            if (Status s = SetLookText(look.look, setting.name, setting.value, names); !s)
                return at(s.message());
        }
#if !defined(__EMSCRIPTEN__)
        // A picture kept with the look is named from the look's folder.
        if (!path.empty() && setting.name == "background" && !setting.value.empty() &&
            setting.value[0] != '/') {
            // For the look "looks/punchy", "sky.png" becomes "looks/sky.png" if that is a regular
            // file; if not, the value stays as written and no error is raised.
            const fs::path beside = fs::path(FolderOf(path)) / setting.value;
            std::error_code ignored;
            if (fs::is_regular_file(beside, ignored)) setting.value = beside.string();
        }
#endif
        // An option given twice is stored twice, in the file's order.
        look.settings.push_back(std::move(setting));
    }
    return look;
}

Result<SavedLook> ReadLook(const std::string& path, const OptionNames& names) {
#if defined(__EMSCRIPTEN__)
    return UsageError(names("look") + " " + path + ": this build reads no files; the built-in looks are " +
                      [] {
                          std::string list;
                          for (const Shipped& s : kShipped) list += (list.empty() ? "" : ", ") + std::string(s.name);
                          return list;
                      }());
#else
    Result<std::string> text = ReadText(path, names);
    if (!text) return text.error();
    return ParseLook(*text, fs::path(path).filename().string(), path, names);
#endif
}

// A '/' anywhere makes the name a path, so "./punchy" reads a file in the current directory and
// never the built-in look. Other names try the folder first, then the built-in looks; an empty
// name or one starting with a dot matches neither and gets the error that lists the known names.
Result<SavedLook> LoadLook(const std::string& name, const std::string& folder,
                           const OptionNames& names) {
    if (name.find('/') != std::string::npos) return ReadLook(name, names);
    if (!name.empty() && name[0] != '.') {
#if !defined(__EMSCRIPTEN__)
        if (!folder.empty()) {
            const std::string path = folder + "/" + name;
            std::error_code ignored;
            // Whatever exists under this name is final: if it fails to read or parse, its error is
            // returned and the built-in look of the same name is not tried.
            if (fs::exists(path, ignored)) return ReadLook(path, names);
        }
#endif
        for (const Shipped& shipped : kShipped)
            if (name == shipped.name) return ParseLook(shipped.text, shipped.name, "", names);
    }
    std::vector<std::string> known;
    for (const LookEntry& entry : ListLooks(folder).looks) known.push_back(entry.name);
    return UsageError(names("look") + " " + name + ": no such look" +
                      (folder.empty() ? std::string() : " in " + folder + " or built in") + " (" +
                      (known.empty() ? std::string("none") : JoinedList(known)) +
                      (folder.empty() ? std::string(")") : "; ./" + name + " for a file here)"));
}

LookListing ListLooks(const std::string& folder) {
    std::map<std::string, LookEntry> found;
#if !defined(__EMSCRIPTEN__)
    LookListing listing;
    std::error_code error;
    // A folder that is missing or cannot be opened sets `error` and gives an empty range, which
    // leaves the built-in looks alone.
    if (!folder.empty())
        for (const fs::directory_entry& file : fs::directory_iterator(folder, error)) {
            const std::string name = file.path().filename().string();
            std::error_code ignored;
            if (name.starts_with('.') || !file.is_regular_file(ignored)) continue;
            const OptionNames names{""};
            Result<std::string> text = ReadText(file.path().string(), names);
            if (!text) continue;  // not a text file: a picture, say
            Result<SavedLook> look = ParseLook(*text, name, file.path().string(), names);
            // A refused file adds no entry, so a built-in look of its name is still listed,
            // although LoadLook would return the file's error.
            if (!look) {
                listing.refused.push_back(look.message());
                continue;
            }
            found.emplace(name, LookEntry{name, look->path, look->about});
        }
    // Directory order is unspecified; sorting keeps the listing the same from run to run.
    std::sort(listing.refused.begin(), listing.refused.end());
#else
    (void)folder;
    LookListing listing;
#endif
    // emplace leaves an existing key alone, so this must come after the folder's files for theirs
    // to win. The map also gives the order by name.
    for (const Shipped& shipped : kShipped)
        found.emplace(shipped.name, LookEntry{shipped.name, "", FirstComment(shipped.text)});
    for (auto& [name, entry] : found) listing.looks.push_back(std::move(entry));
    return listing;
}

}  // namespace orvel
