/*
 * Flattens a CLI11 app into a list of CommandModel values and writes that list out as bash, zsh or
 * fish code or as a roff page. Model gathers the list through the two ModelOf functions, which
 * settle once what kind of value an option takes, and the writers work from the result. Entry 0 is
 * the program itself and the commands follow, so loops over commands start at 1. Help text is
 * escaped inside the zsh, fish and roff writers, as their rules differ. The app is read through
 * const references and nothing is kept between calls.
 */
#include "host/cli/completions.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace orvel {

namespace {

// What the scripts need of one option or positional argument.
struct OptionModel {
    std::vector<std::string> names;  // "-o", "--output"; a positional's own name
    std::string value;               // the value's name ("WxH"), empty for a flag
    bool optional = false;           // the value may be left out (--capture[=NAME])
    bool files = false;              // the value is a file name
    bool many = false;               // a positional that takes several
    std::vector<std::string> choices;
    std::string help;
};

struct CommandModel {
    std::string name, help;
    std::vector<OptionModel> options, positionals;
};

// Keeps empty pieces: "a,,b" gives "a", "" and "b", and an empty text gives one empty piece.
std::vector<std::string> Split(const std::string& text, char by) {
    std::vector<std::string> parts;
    size_t at = 0;
    for (size_t next; (next = text.find(by, at)) != std::string::npos; at = next + 1)
        parts.push_back(text.substr(at, next - at));
    parts.push_back(text.substr(at));
    return parts;
}

OptionModel ModelOf(const CLI::Option& o) {
    OptionModel m;
    // CLI11 stores names without their dashes, so they are put back here; the writers tell short
    // from long names by them.
    for (const std::string& s : o.get_snames()) m.names.push_back("-" + s);
    for (const std::string& l : o.get_lnames()) m.names.push_back("--" + l);
    if (m.names.empty()) m.names.push_back(o.get_name());
    m.help = o.get_description();
    m.many = o.get_items_expected_max() > 1;
    // Returning here leaves `value` empty, which is how the writers know a flag.
    if (o.get_expected_max() == 0) return m;  // a flag
    std::string type = o.get_type_name();
    // "MODE:{a,b}" has ":{" at 4 and "}" at 9, so the 3 characters from 6, "a,b", become the
    // choices and the type is cut to "MODE".
    if (const auto open = type.find(":{"); open != std::string::npos) {
        const auto close = type.find('}', open);
        m.choices = Split(type.substr(open + 2, close - open - 2), ',');
        type.resize(open);
    }
    m.optional = o.get_expected_min() == 0;
    // "[=NAME]" is the help's way to show an optional value.
    std::erase_if(type, [](char c) { return c == '[' || c == ']' || c == '='; });
    m.value = type;
    // The word may stand anywhere in the type name, in capitals.
    for (const char* word : {"FILE", "OUT", "FOLDER"})
        m.files = m.files || type.find(word) != std::string::npos;
    return m;
}

CommandModel ModelOf(const CLI::App& app, const std::string& name) {
    CommandModel c{name, app.get_description(), {}, {}};
    for (const CLI::Option* o : app.get_options()) {
        if (o->get_group().empty()) continue;  // hidden, as in the help
        (o->nonpositional() ? c.options : c.positionals).push_back(ModelOf(*o));
    }
    return c;
}

// The program's own options first (as "orvel"), then each command that the help lists.
std::vector<CommandModel> Model(const CLI::App& app) {
    std::vector<CommandModel> model = {ModelOf(app, "orvel")};
    // The filter that accepts everything is needed: without one, CLI11 returns the subcommands
    // found by the last parse, not those defined.
    for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; }))
        if (!sub->get_group().empty()) model.push_back(ModelOf(*sub, sub->get_name()));
    return model;
}

// The help's first sentence, short enough for a completion menu.
std::string Brief(const std::string& help) {
    // A sentence ends at ". " before a capital, so "Sizes, e.g. 640x360. The default" is cut after
    // "640x360" and not at "e.g.". With no such place `end` becomes npos and the whole help is
    // kept.
    size_t end = 0;
    while ((end = help.find(". ", end)) != std::string::npos &&
           !(end + 2 < help.size() && std::isupper(static_cast<unsigned char>(help[end + 2]))))
        end += 2;
    std::string text = help.substr(0, end);
    // 87 bytes and three dots make the limit of 90.
    if (text.size() > 90) text = text.substr(0, 87) + "...";
    return text;
}

std::string Joined(const std::vector<std::string>& words, const std::string& by = " ") {
    std::string text;
    for (const std::string& w : words) text += (text.empty() ? "" : by) + w;
    return text;
}

// Text inside single quotes in a shell script.
std::string SingleQuoted(const std::string& text) {
    std::string out;
    // A quote cannot be escaped inside single quotes, so the string is closed, an escaped quote
    // added and the string opened again: it's becomes it'\''s.
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out;
}

std::vector<std::string> OptionNames(const CommandModel& c) {
    std::vector<std::string> names;
    for (const OptionModel& o : c.options)
        names.insert(names.end(), o.names.begin(), o.names.end());
    return names;
}

// Skips entry 0, which holds the program's own options and is no command to type.
std::vector<std::string> CommandNames(const std::vector<CommandModel>& model) {
    std::vector<std::string> names;
    for (size_t i = 1; i < model.size(); ++i) names.push_back(model[i].name);
    return names;
}

}  // namespace

// The script offers commands and the program's own options for the first word, then picks a branch
// by that word. In a branch the previous word is looked at first, since an option awaiting its
// value decides what may come next.
std::string BashCompletion(const CLI::App& app) {
    const std::vector<CommandModel> model = Model(app);
    const std::vector<std::string> commands = CommandNames(model);
    std::string s =
        "# bash completion for orvel, made by orvel itself (orvel generate bash)\n"
        "_orvel() {\n"
        "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
        "    if [ \"$COMP_CWORD\" -eq 1 ]; then\n"
        "        COMPREPLY=($(compgen -W \"" +
        Joined(commands) + " help " + Joined(OptionNames(model[0])) +
        "\" -- \"$cur\"))\n"
        "        return\n"
        "    fi\n"
        "    case ${COMP_WORDS[1]} in\n"
        "    help)\n"
        "        COMPREPLY=($(compgen -W \"" +
        Joined(commands) +
        "\" -- \"$cur\"))\n"
        "        ;;\n";
    for (size_t i = 1; i < model.size(); ++i) {
        const CommandModel& c = model[i];
        s += "    " + c.name + ")\n        case $prev in\n";
        std::vector<std::string> files, free;  // options whose value is a file, or anything
        for (const OptionModel& o : c.options) {
            // An optional value is joined to its option with "=", so the word after such an
            // option, as after a flag, is completed like any other.
            if (o.value.empty() || o.optional) continue;
            if (!o.choices.empty())
                s += "        " + Joined(o.names, "|") +
                     ")\n            COMPREPLY=($(compgen -W \"" + Joined(o.choices) +
                     "\" -- \"$cur\"))\n            return\n            ;;\n";
            else
                (o.files ? files : free)
                    .insert((o.files ? files : free).end(), o.names.begin(), o.names.end());
        }
        // Written when there are names to match, because a shell `case` branch with an empty
        // pattern is a syntax error.
        if (!files.empty())
            s += "        " + Joined(files, "|") +
                 ")\n            COMPREPLY=($(compgen -f -- \"$cur\"))\n            return\n"
                 "            ;;\n";
        // An empty reply and a return keep option names and files from being offered where free
        // text such as a size is due.
        if (!free.empty())
            s += "        " + Joined(free, "|") +
                 ")\n            COMPREPLY=()\n            return\n            ;;\n";
        const bool fileArguments = std::any_of(c.positionals.begin(), c.positionals.end(),
                                               [](const OptionModel& p) { return p.files; });
        // Reached in the script when the previous word wants no value: a word starting with "-"
        // gets option names, another gets files if the command takes them.
        s += "        esac\n        if [[ $cur == -* ]]; then\n"
             "            COMPREPLY=($(compgen -W \"" +
             Joined(OptionNames(c)) + "\" -- \"$cur\"))\n" +
             (fileArguments ? "        else\n            COMPREPLY=($(compgen -f -- \"$cur\"))\n"
                            : "") +
             "        fi\n        ;;\n";
    }
    // `-o filenames` has bash treat replies as file names, adding a slash to folders and quoting
    // special characters.
    s += "    esac\n}\ncomplete -o filenames -F _orvel orvel\n";
    return s;
}

std::string ZshCompletion(const CLI::App& app) {
    const std::vector<CommandModel> model = Model(app);
    // A description inside _arguments' brackets, itself in single quotes.
    auto described = [](const std::string& help) {
        // Brackets, colons and backslashes are escaped for _arguments first and the shell quoting
        // comes last; the other way round, the backslash in '\'' would be doubled and the quoting
        // broken.
        std::string out;
        for (char c : Brief(help)) {
            if (c == '[' || c == ']' || c == ':' || c == '\\') out += '\\';
            out += c;
        }
        return SingleQuoted(out);
    };
    std::string s =
        "#compdef orvel\n# zsh completion for orvel, made by orvel itself (orvel generate zsh)\n"
        "_orvel() {\n    local -a commands\n    commands=(\n";
    for (size_t i = 1; i < model.size(); ++i) {
        std::string help = Brief(model[i].help);
        // _describe splits an entry into name and description at a colon, so those in the help
        // become spaces.
        std::replace(help.begin(), help.end(), ':', ' ');
        s += "        '" + model[i].name + ":" + SingleQuoted(help) + "'\n";
    }
    // The command is saved before `shift words` drops the program's name; CURRENT goes down with
    // it, so that _arguments sees the command as the program and counts from there.
    s += "        'help:the options of a command'\n    )\n"
         "    if (( CURRENT == 2 )); then\n        _describe command commands\n"
         "        return\n    fi\n    local command=$words[2]\n"
         "    shift words\n    (( CURRENT-- ))\n    case $command in\n"
         "    help)\n        _describe command commands\n        ;;\n";
    for (size_t i = 1; i < model.size(); ++i) {
        const CommandModel& c = model[i];
        s += "    " + c.name + ")\n        _arguments -s";
        for (const OptionModel& o : c.options) {
            // Builds the part after the description: ":MODE:(a b)" for choices, ":FILE:_files" for
            // files, and a lone space where nothing can be suggested. A double colon marks the
            // value as optional. A flag gets no action.
            std::string action;
            if (!o.value.empty())
                action = (o.optional ? "::" : ":") + SingleQuoted(o.value) + ":" +
                         (!o.choices.empty() ? "(" + Joined(o.choices) + ")"
                          : o.files          ? std::string("_files")
                                             : std::string(" "));
            // An optional value is joined to its option (--capture=NAME).
            for (const std::string& name : o.names)
                s += " \\\n            '" + name + (o.optional ? "=-" : "") + "[" +
                     described(o.help) + "]" + action + "'";
        }
        for (const OptionModel& p : c.positionals)
            s += " \\\n            '*:" + SingleQuoted(p.names.front()) + ":" +
                 (p.files ? "_files" : " ") + "'";
        s += "\n        ;;\n";
    }
    // zsh loads this file as the body of _orvel on first use, so the closing call makes that first
    // completion work too.
    s += "    esac\n}\n_orvel \"$@\"\n";
    return s;
}

std::string FishCompletion(const CLI::App& app) {
    const std::vector<CommandModel> model = Model(app);
    auto quoted = [](const std::string& text) {
        std::string out = "'";
        for (char c : text) {
            if (c == '\'' || c == '\\') out += '\\';
            out += c;
        }
        return out + "'";
    };
    // `-f` turns file names off for orvel as a whole; the lines with -F below turn them on again
    // where a file fits.
    std::string s =
        "# fish completion for orvel, made by orvel itself (orvel generate fish)\n"
        "complete -c orvel -f\n";
    const std::string commands = Joined(CommandNames(model));
    for (size_t i = 1; i < model.size(); ++i)
        s += "complete -c orvel -n '__fish_use_subcommand' -a " + model[i].name + " -d " +
             quoted(Brief(model[i].help)) + "\n";
    s += "complete -c orvel -n '__fish_use_subcommand' -a help -d 'the options of a command'\n"
         "complete -c orvel -n '__fish_seen_subcommand_from help' -a '" +
         commands + "'\n";
    // Entry 0 is included here: the program's own options are offered until a command has been
    // typed, a command's own after it.
    for (const CommandModel& c : model) {
        const std::string when = c.name == "orvel" ? "'__fish_use_subcommand'"
                                                   : "'__fish_seen_subcommand_from " + c.name + "'";
        for (const OptionModel& o : c.options) {
            s += "complete -c orvel -n " + when;
            for (const std::string& name : o.names)
                s += name.rfind("--", 0) == 0 ? " -l " + name.substr(2) : " -s " + name.substr(1);
            // -r demands a value and -F offers files; -x demands one and offers no files. An
            // optional value gets neither, as both would make it required.
            if (!o.value.empty() && !o.optional) s += o.files ? " -r -F" : " -x";
            if (!o.choices.empty()) s += " -a " + quoted(Joined(o.choices));
            s += " -d " + quoted(Brief(o.help)) + "\n";
        }
        for (const OptionModel& p : c.positionals)
            if (p.files) s += "complete -c orvel -n " + when + " -F\n";
    }
    return s;
}

std::string ManPage(const CLI::App& app, const std::string& version, const std::string& sections) {
    const std::vector<CommandModel> model = Model(app);
    // Text as roff reads it: backslashes and hyphens escaped, no line opening with a dot or quote.
    auto roff = [](const std::string& text) {
        // A hyphen becomes \- so that it prints as a plain minus and options can be copied from
        // the page; the \& put before a leading dot or quote has no width.
        std::string out;
        for (char c : text) {
            if (c == '\\')
                out += "\\e";
            else if (c == '-')
                out += "\\-";
            else
                out += c;
        }
        return (!out.empty() && (out[0] == '.' || out[0] == '\'')) ? "\\&" + out : out;
    };
    // The NAME line takes the description from after its first ": ", so "orvel: draws flowers"
    // gives "draws flowers"; the app's description has to keep that form.
    std::string s = ".TH ORVEL 1 \"\" \"orvel " + version +
                    "\" \"User Commands\"\n"
                    ".SH NAME\norvel \\- " +
                    roff(app.get_description().substr(app.get_description().find(": ") + 2)) +
                    "\n.SH SYNOPSIS\n";
    for (size_t i = 1; i < model.size(); ++i) {
        s += ".B orvel " + model[i].name + "\n[\\fIOPTIONS\\fR]";
        for (const OptionModel& p : model[i].positionals)
            s += " [\\fI" + roff(p.names.front()) + "\\fR" + (p.many ? " ...]" : "]");
        s += "\n.br\n";
    }
    s += ".B orvel help\n[\\fICOMMAND\\fR]\n";
    // After .TP the next line is the tag and the one below it the indented text. The font codes
    // are added outside roff(), which would escape their backslashes.
    auto options = [&](const CommandModel& c) {
        std::string text;
        for (const OptionModel& o : c.positionals)
            text += ".TP\n.I " + roff(o.names.front()) + "\n" + roff(o.help) + "\n";
        for (const OptionModel& o : c.options) {
            std::string names;
            for (const std::string& n : o.names)
                names += (names.empty() ? "" : ", ") + std::string("\\fB") + roff(n) + "\\fR";
            if (!o.value.empty())
                names += o.optional ? "[=\\fI" + roff(o.value) + "\\fR]"
                                    : " \\fI" + roff(o.value) + "\\fR";
            if (!o.choices.empty()) names += " (" + roff(Joined(o.choices, ", ")) + ")";
            text += ".TP\n" + names + "\n" + roff(o.help) + "\n";
        }
        return text;
    };
    s += ".SH DESCRIPTION\n" + roff(app.get_description()) + "\n.PP\nOptions of orvel itself:\n" +
         options(model[0]) + ".SH COMMANDS\n";
    for (size_t i = 1; i < model.size(); ++i)
        s += ".SS orvel " + model[i].name + "\n" + roff(model[i].help) + "\n" + options(model[i]);
    // `sections` goes in as it is, so its author does the escaping.
    return s + sections;
}

}  // namespace orvel
