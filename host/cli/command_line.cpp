#include "host/cli/command_line.h"

#include <cstdlib>

#include "engine/look_options.h"
#include "host/cli/options.h"
#include "engine/saved_looks.h"

namespace orvel {

// Checks of the typed text, before CLI11 converts it, so that "nan", "0x10" or "" is refused
// with the option's name and range rather than read as something else. A number's text is
// handed on in plain form (CLI11 would read "010" as octal).
CLI::Validator NumberCheck(const std::string& option, double min, double max, bool whole) {
    return CLI::Validator(
        [=](std::string& text) -> std::string {
            Result<double> value = ParseNumber(option, text, min, max, whole);
            if (!value) return value.message();
            text = NumberText(*value);
            return {};
        },
        "", "");
}

CLI::Validator LookCheck(const std::string& name) {
    return CLI::Validator(
        [=](std::string& text) -> std::string {
            // Alone; LookFor checks it again with the others (gain's auto against the scale).
            Look look;
            const Status s = SetLookText(look, name, text, OptionNames{"--"});
            return s ? std::string() : s.message();
        },
        "", "");
}

std::string LookValueName(const orvel_option& o) {
    if (o.kind == ORVEL_OPTION_NUMBER) return std::string(o.unit) == "dB" ? "DB" : "N";
    // With its choices (a text's named values), as CLI11 writes them, for the completions to
    // offer.
    std::string choices;
    for (int i = 0; i < o.choice_count; ++i) choices += std::string(i ? "," : "") + o.choices[i];
    return "S:{" + choices + "}";
}

std::string LookHelp(const orvel_option& o) {
    // A choice's names are in its value's name; a number's range goes with the help.
    std::string values;
    if (o.kind == ORVEL_OPTION_NUMBER)
        values = std::string(*o.unit ? std::string(o.unit) + ", " : "") + NumberText(o.min) +
                 " to " + NumberText(o.max) +
                 (o.has_special ? std::string(", or ") + o.special_name : "") + "; ";
    return std::string(o.help) + " (" + values + "default: " + o.default_text + ")";
}

CLI::Validator TimeCheck(const std::string& option) {
    return CLI::Validator(
        [=](std::string& text) -> std::string {
            Result<double> value = ParseTime(option, text);
            return value ? std::string() : value.message();
        },
        "", "");
}

CLI::Validator NameCheck(const std::string& what) {
    return CLI::Validator(
        [=](std::string& text) -> std::string {
            return text.empty() ? what + " '': an empty name; give a file name" : std::string();
        },
        "", "");
}

std::vector<std::string> GivenArguments(const CLI::App& command,
                                        const std::vector<std::string>& leaveOut) {
    std::vector<std::string> arguments;
    for (const CLI::Option* option : command.get_options()) {
        if (option->count() == 0 || !option->nonpositional()) continue;
        const std::string name = option->get_lnames().empty() ? "-" + option->get_snames().front()
                                                              : "--" + option->get_lnames().front();
        if (std::find(leaveOut.begin(), leaveOut.end(), name.substr(name.find_first_not_of('-'))) !=
            leaveOut.end())
            continue;
        // A flag's results are "true" or the value given ("--flag=false"), which says it again.
        const bool flag = option->get_type_size_max() == 0;
        if (option->results().empty() || (flag && !name.starts_with("--"))) {
            for (size_t i = 0; i < option->count(); ++i) arguments.push_back(name);
        } else {
            for (const std::string& value : option->results())
                arguments.push_back(name + (name.starts_with("--") ? "=" : "") + value);
        }
    }
    return arguments;
}

// CLI11's own messages, said the way orvel says the rest: the one argument that is wrong.
std::string ExplainParseError(const CLI::ParseError& e, CLI::App& app) {
    const std::string what = e.what();
    const auto colon = what.find(": ");
    const std::string name = colon == std::string::npos ? "" : what.substr(0, colon);
    const std::string rest = colon == std::string::npos ? what : what.substr(colon + 2);
    // Our validators' messages already start with the option's name.
    if (dynamic_cast<const CLI::ValidationError*>(&e) && !name.empty() &&
        (rest.compare(0, name.size(), name) == 0 ||
         (name == "--output" && rest.starts_with("-o "))))
        return rest;
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) &&
        rest.find(" required ") != std::string::npos)
        return name + ": needs a value";
    if (dynamic_cast<const CLI::ExtrasError*>(&e)) {
        std::vector<CLI::App*> commands = app.get_subcommands();
        CLI::App* command = commands.empty() ? &app : commands.front();
        const std::vector<std::string> extra = command->remaining();
        if (extra.empty()) return what;
        const std::string& first = extra.front();
        const std::string where = command == &app ? "orvel" : command->get_name();
        if (first.size() > 1 && first[0] == '-') {
            const std::string option = first.substr(0, first.find('='));
            for (CLI::App* other : app.get_subcommands([](CLI::App*) { return true; }))
                if (other != command && other->get_option_no_throw(option))
                    return where + ": no option " + option + "; it is an option of orvel " +
                           other->get_name();
            return where + ": no option " + option;
        }
        return where + ": unexpected argument '" + first + "'";
    }
    return what;
}

Result<std::vector<std::string>> WithSavedLook(CLI::App& app, CLI::App& command,
                                               const std::vector<std::string>& args,
                                               std::vector<std::string>* fromLook) {
    const CLI::Option* option = command.get_option_no_throw("--look");
    if (!option || option->count() == 0) return args;
    Result<SavedLook> look =
        LoadLook(option->as<std::string>(), UserLookFolder(std::getenv), OptionNames{"--"});
    if (!look) return look.error();
    // A look's title style waits for a title: without one it is left out, not refused.
    auto count = [&](const char* name) {
        const CLI::Option* o = command.get_option_no_throw(name);
        return o ? o->count() : 0;
    };
    const bool titled = count("--title") + count("--title-file") > 0;
    std::vector<std::string> given;
    std::vector<int> lines;
    for (const LookSetting& setting : look->settings) {
        const CLI::Option* set = command.get_option_no_throw("--" + setting.name);
        if (!set || (IsTitleStyle(setting.name) && !titled)) continue;
        if (fromLook && set->count() == 0) fromLook->push_back(setting.name);
        given.push_back("--" + setting.name + "=" + setting.value);
        lines.push_back(setting.line);
    }
    for (size_t i = 0; i < given.size(); ++i) {
        std::vector<std::string> alone = {given[i], command.get_name()};  // CLI11's reversed order
        try {
            app.parse(alone);
        } catch (const CLI::ParseError& e) {
            return UsageError(look->Where() + " line " + std::to_string(lines[i]) + ": " +
                              ExplainParseError(e, app));
        }
    }
    given.insert(given.end(), args.begin(), args.end());
    return given;
}

}  // namespace orvel
