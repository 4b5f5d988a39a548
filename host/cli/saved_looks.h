// Saved looks: `--look NAME` takes its options from a small file, one option and its value a line
// ("zoom 3", "--fade 0.8", "background=#0b1026"; '#' starts a comment, the first one says what the
// look is for). NAME is found in the user's folder ($XDG_CONFIG_HOME/orvel/looks, else
// ~/.config/orvel/looks), then among the looks shipped beside orvel (looks/); a NAME with a '/' is
// a file's path. The file's lines are only split here; their values are checked by the command
// line's own table. Every failure names the file and, for a line, its number.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "engine/result.h"

namespace orvel {

// The options a look may set, by their long names without dashes: the look table's, where the
// flower sits over what (background, position), and how a title is drawn (font, title-size,
// title-color, title-position), which applies only where there is a title.
bool IsLookSetting(const std::string& name);
bool IsTitleStyle(const std::string& name);
std::string LookSettingsText();  // "--zoom, --fade, ..., --font", for messages and help

struct LookSetting {
    int line = 0;
    std::string name;   // without dashes
    std::string value;  // a background named beside the look file has the file's folder put in
};

struct SavedLook {
    std::string path;
    std::vector<LookSetting> settings;  // in the file's order
};

// The folders looked in, in order: the user's, then the shipped ones beside the program. `env`
// reads the environment (std::getenv).
std::vector<std::string> LookFolders(const std::function<const char*(const char*)>& env);

// Finds NAME in `folders` (or takes it as a path) and reads it.
Result<SavedLook> LoadLook(const std::string& name, const std::vector<std::string>& folders);
Result<SavedLook> ReadLook(const std::string& path);

// The looks in `folders`, each name once (the first folder's wins), by name.
struct LookEntry {
    std::string name, path, about;  // about: the file's first comment
};
std::vector<LookEntry> ListLooks(const std::vector<std::string>& folders);

}  // namespace orvel
