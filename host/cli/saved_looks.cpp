/*
 * Finds, reads and lists small option files. LookFolders gives the search order, LoadLook turns a
 * name into a path by it, and ReadLook splits that file into settings, accepting just the names
 * IsLookSetting knows. ListLooks walks the same kind of folder list but reads no further than each
 * file's first non-blank line, so a listed look can still fail to load.
 */
#include "host/cli/saved_looks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "engine/look_options.h"

namespace orvel {

namespace fs = std::filesystem;

namespace {

// A look is a handful of lines; anything larger is not one (and /dev/zero never ends).
constexpr std::uintmax_t kLargestLook = 64 * 1024;
const char* const kCompositeSettings[] = {"background", "position"};
// Apart from the composite settings because IsTitleStyle asks about these alone.
const char* const kTitleStyles[] = {"font", "title-size", "title-color", "title-position"};

// Strips carriage returns too, so a file with CRLF line ends reads the same.
std::string Trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return "";
    // For "  a b " the first kept character is at 2 and the last at 4, so the length is 4 - 2 + 1
    // = 3.
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// The folder the running program is in, where the shipped looks are.
std::string ProgramFolder() {
    // On Linux this link points at the running executable, whatever the current folder. A failure
    // gives an empty string, which LookFolders leaves out.
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    return error ? std::string() : self.parent_path().string();
}

}  // namespace

bool IsTitleStyle(const std::string& name) {
    return std::find(std::begin(kTitleStyles), std::end(kTitleStyles), name) !=
           std::end(kTitleStyles);
}

bool IsLookSetting(const std::string& name) {
    if (FindLookOption(name) || IsTitleStyle(name)) return true;
    return std::find(std::begin(kCompositeSettings), std::end(kCompositeSettings), name) !=
           std::end(kCompositeSettings);
}

std::string LookSettingsText() {
    std::string text;
    // Just this loop can omit the comma; the two below always put one, so they count on the table
    // having given at least one name.
    for (int i = 0; i < LookOptionCount(); ++i)
        text += std::string(text.empty() ? "" : ", ") + "--" + LookOption(i).name;
    for (const char* name : kCompositeSettings) text += std::string(", --") + name;
    for (const char* name : kTitleStyles) text += std::string(", --") + name;
    return text;
}

std::vector<std::string> LookFolders(const std::function<const char*(const char*)>& env) {
    std::vector<std::string> folders;
    const char* config = env("XDG_CONFIG_HOME");
    const char* home = env("HOME");
    // As the XDG rules say: a relative XDG_CONFIG_HOME is to be ignored.
    if (config && config[0] == '/')
        folders.push_back(std::string(config) + "/orvel/looks");
    else if (home && *home)
        folders.push_back(std::string(home) + "/.config/orvel/looks");
    // Added last, so a user's look hides a shipped one of the same name.
    if (const std::string program = ProgramFolder(); !program.empty())
        folders.push_back(program + "/looks");
    return folders;
}

// Stops at the first bad line and returns its error, never a partly read look.
Result<SavedLook> ReadLook(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return UsageError("--look " + path + ": " + std::strerror(errno));
    // Checked before opening, since st_size bounds the reading just for a regular file.
    if (!S_ISREG(st.st_mode) || static_cast<std::uintmax_t>(st.st_size) > kLargestLook)
        return UsageError("--look " + path + ": not a look (a small text file of options)");
    std::ifstream in(path, std::ios::binary);
    if (!in) return UsageError("--look " + path + ": cannot read: " + std::strerror(errno));
    SavedLook look;
    look.path = path;
    const fs::path folder = fs::path(path).parent_path();
    std::string text;
    // The number goes up for blank and comment lines too, so messages match what an editor shows.
    for (int number = 1; std::getline(in, text); ++number) {
        const std::string line = Trimmed(text);
        if (line.empty() || line[0] == '#') continue;
        auto at = [&](const std::string& why) {
            return UsageError(path + " line " + std::to_string(number) + ": " + why);
        };
        const std::string body = line.starts_with("--") ? line.substr(2) : line;
        // The first blank or '=' ends the name: "background=#0b1026" splits at 10 into
        // "background" and "#0b1026". A '#' starts a comment just at the start of a line, so the
        // colour survives.
        const auto end = body.find_first_of(" \t=");
        LookSetting setting;
        setting.line = number;
        setting.name = body.substr(0, end);
        setting.value = end == std::string::npos ? "" : Trimmed(body.substr(end + 1));
        // As a shell would have taken it from the command line it was copied from.
        if (setting.value.size() >= 2 && (setting.value[0] == '"' || setting.value[0] == '\'') &&
            setting.value.back() == setting.value[0])
            setting.value = setting.value.substr(1, setting.value.size() - 2);
        // Catches "=3", which has no name, and "-zoom 3" or "---zoom 3", which still have a dash
        // once a leading "--" is gone.
        if (setting.name.empty() || setting.name.starts_with('-'))
            return at("'" + line + "': give an option and its value, as zoom 3 or --zoom 3");
        if (!IsLookSetting(setting.name))
            return at("--" + setting.name + " is not for a look, which sets " + LookSettingsText());
        // What is required is the separator: "zoom" fails here, while "zoom=" passes with an empty
        // value.
        if (end == std::string::npos) return at("--" + setting.name + ": needs a value");
        // A picture kept with the look is named from the look's folder.
        std::error_code ignored;
        // Runs after the quotes are off, so a quoted file name is found too. A value that names no
        // regular file there, such as a colour, stays as written.
        if (setting.name == "background" && !setting.value.empty() && setting.value[0] != '/' &&
            fs::is_regular_file(folder / setting.value, ignored))
            setting.value = (folder / setting.value).string();
        look.settings.push_back(std::move(setting));
    }
    // The loop ends both at the end of the file and on a read error; bad() tells the second apart.
    if (in.bad()) return UsageError("--look " + path + ": cannot read: " + std::strerror(errno));
    return look;
}

Result<SavedLook> LoadLook(const std::string& name, const std::vector<std::string>& folders) {
    if (name.find('/') != std::string::npos) return ReadLook(name);
    // An empty name would match the folder itself, and names with a leading dot are the ones
    // ListLooks hides.
    if (!name.empty() && name[0] != '.')
        for (const std::string& folder : folders) {
            const std::string path = folder + "/" + name;
            std::error_code ignored;
            // The first folder that has the name decides: if that file is faulty its error is
            // returned, and later folders are not tried.
            if (fs::exists(path, ignored)) return ReadLook(path);
        }
    std::string where;
    for (const std::string& folder : folders) where += (where.empty() ? "" : " or ") + folder;
    return UsageError("--look " + name + ": no such look in " + where +
                      " (orvel looks lists them; ./" + name + " for a file here)");
}

std::vector<LookEntry> ListLooks(const std::vector<std::string>& folders) {
    // The map gives both the order by name and the test for names already taken by an earlier
    // folder.
    std::map<std::string, LookEntry> found;
    for (const std::string& folder : folders) {
        std::error_code error;
        // With an error code, a folder that is missing or cannot be opened gives an empty range
        // instead of throwing.
        for (const fs::directory_entry& file : fs::directory_iterator(folder, error)) {
            const std::string name = file.path().filename().string();
            std::error_code ignored;
            if (name.starts_with('.') || !file.is_regular_file(ignored) || found.count(name))
                continue;
            LookEntry entry{name, file.path().string(), ""};
            std::ifstream in(entry.path);
            for (std::string line; std::getline(in, line);) {
                line = Trimmed(line);
                if (line.empty()) continue;
                if (line[0] == '#') entry.about = Trimmed(line.substr(1));
                // The first non-blank line settles it: if it is an option, about stays empty even
                // when a comment follows.
                break;
            }
            found.emplace(name, std::move(entry));
        }
    }
    std::vector<LookEntry> entries;
    for (auto& [name, entry] : found) entries.push_back(std::move(entry));
    return entries;
}

}  // namespace orvel
