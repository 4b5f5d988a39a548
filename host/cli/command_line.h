// The command line's checks as CLI11 validators, run on the text as typed before CLI11 converts
// it, so that "nan", "0x10" or "" is refused with the option's name and range rather than read
// as something else; and CLI11's own parse errors said the way orvel says the rest, naming the
// one argument that is wrong. Used by main() alone (the host library does not link CLI11).
#pragma once

#include <CLI/CLI.hpp>
#include <string>

#include "engine/orvel_engine.h"
#include "engine/result.h"

namespace orvel {

// A number from min to max (whole: no fraction), handed on to CLI11 in plain form.
CLI::Validator NumberCheck(const std::string& option, double min, double max, bool whole = false);
// A look option of the engine's table (engine/look_options.h), by name: checked as the table
// checks it; and its help, with its values and default.
CLI::Validator LookCheck(const std::string& name);
std::string LookHelp(const orvel_option& option);
// Its value's name in the help and the completions ("N", "DB", "S:{adaptive,...}").
std::string LookValueName(const orvel_option& option);
// A time as ParseTime reads it.
CLI::Validator TimeCheck(const std::string& option);
// A file name, which may not be empty (it would mean the default).
CLI::Validator NameCheck(const std::string& what);

// The options given to `command`, as arguments that give them again alike ("--size=640x360",
// "--quiet=true"), leaving out positionals and the options named
// (by their long name without dashes). A value, and a flag's "true" or "false", is joined to its
// option, so that it is never taken for an option itself.
std::vector<std::string> GivenArguments(const CLI::App& command,
                                        const std::vector<std::string>& leaveOut);

// One line for a parse error of `app`: the option or argument at fault, and why.
std::string ExplainParseError(const CLI::ParseError& e, CLI::App& app);

// `--look NAME` as `command` (of `app`, just parsed) was given it, `args` being the arguments
// after the command's name: the arguments again with the look's settings before them, so that
// what was typed wins (an option's last value counts); each setting is first parsed alone by the
// command's own table, and a bad one is refused naming the look's file and line. A setting of an
// option the command lacks is left out (analyse draws no background), as is a title's style when
// no title is given. `fromLook`, when given,
// gets the names of the options the look set that were not typed. `app` is left parsed as
// whatever it last parsed: parse the result again.
Result<std::vector<std::string>> WithSavedLook(CLI::App& app, CLI::App& command,
                                               const std::vector<std::string>& args,
                                               std::vector<std::string>* fromLook = nullptr);

}  // namespace orvel
