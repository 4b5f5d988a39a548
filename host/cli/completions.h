// Shell completions (bash, zsh, fish) and the manual page, made from the command line's own table:
// the CLI11 app that main() builds, so every command and option it takes, with its help, is in
// them. A value's kind comes from the option's type name: one holding FILE, OUT or FOLDER
// completes file names, and "{a,b,c}" (a CLI11 IsMember check) its choices. Options without a
// group (a batch's private ones) are left out, as the help leaves them out.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

namespace orvel {

std::string BashCompletion(const CLI::App& app);
std::string ZshCompletion(const CLI::App& app);
std::string FishCompletion(const CLI::App& app);
// The page in roff's man macros; `sections` are more sections to add, already in roff.
std::string ManPage(const CLI::App& app, const std::string& version, const std::string& sections);

}  // namespace orvel
