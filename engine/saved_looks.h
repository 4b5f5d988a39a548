// Saved looks, the same in every front end: a look is a small text file of settings, one option
// and its value a line ("zoom 3", "--fade 0.8", "palette=#0b1026"; '#' starts a comment, the
// first one says what the look is for; quotes as a shell's are taken off). The shipped looks
// (engine/looks/) are built in; the user's own are the files of one folder
// ($XDG_CONFIG_HOME/orvel/looks, else ~/.config/orvel/looks), where one of a shipped look's name
// takes its place; a name with a '/' is a file's path. A look's options are checked by the look
// table as it is read; the settings only orvel knows (background, position, a title's style) are
// kept as written, for orvel to apply. Every failure names the file (or the built-in look) and,
// for a line, its number. The WebAssembly build has no folder: the built-in looks alone.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "engine/look_options.h"
#include "engine/result.h"

namespace orvel {

// The settings a look may hold besides the look options, by their long names without dashes:
// where the flower sits over what (background, position) and how a title is drawn (font,
// title-size, title-color, title-position), which applies only where there is a title.
bool IsTitleStyle(const std::string& name);
bool IsExtraSetting(const std::string& name);
bool IsLookSetting(const std::string& name);  // a look option or an extra
// "--zoom, --fade, ..., --font" with `names`' prefix, for messages and help.
std::string LookSettingsText(const OptionNames& names = {"--"});

struct LookSetting {
    int line = 0;
    std::string name;   // without dashes
    std::string value;  // a background named beside the look file has the file's folder put in
};

struct SavedLook {
    std::string name;   // the file's name, or the built-in look's
    std::string path;   // the file; "" for a built-in look
    std::string about;  // the first comment, or ""
    std::vector<LookSetting> settings;  // look options and extras, in the file's order
    Look look;  // the defaults with the look's options over them, in the file's order

    // How messages name it: the file, or "punchy (built in)".
    std::string Where() const { return path.empty() ? name + " (built in)" : path; }
    bool Sets(const std::string& option) const;
};

// The user's folder, from the environment (`env` reads it, as std::getenv): "" where there is
// none (no XDG_CONFIG_HOME that is absolute, no HOME, or the WebAssembly build).
std::string UserLookFolder(const std::function<const char*(const char*)>& env);

// A look from its text; `name` and `path` as SavedLook's, and the file's folder for a picture
// named beside it. Messages name options with `names`' prefix.
Result<SavedLook> ParseLook(const std::string& text, const std::string& name,
                            const std::string& path, const OptionNames& names);
// A look's file.
Result<SavedLook> ReadLook(const std::string& path, const OptionNames& names);
// NAME in `folder` (the user's; "" for none), else among the built-in looks; or a file's path.
Result<SavedLook> LoadLook(const std::string& name, const std::string& folder,
                           const OptionNames& names);

struct LookEntry {
    std::string name, path, about;  // path: "" for a built-in look
};
struct LookListing {
    std::vector<LookEntry> looks;  // each name once (the folder's wins), by name
    // Text files in the folder that are not looks, each "FILE line N: why"; files that are not
    // text at all (a picture kept beside the looks) are left out without a word.
    std::vector<std::string> refused;
};
LookListing ListLooks(const std::string& folder);

}  // namespace orvel
