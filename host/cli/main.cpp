// orvel: renders music to video, pictures or a live window with a visualisation module loaded
// as a plugin. This file only reads the command line and reports the outcome.

#include <CLI/CLI.hpp>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "host/cli/batch.h"
#include "host/cli/command_line.h"
#include "host/cli/commands.h"
#include "host/cli/completions.h"
#include "host/cli/exit_codes.h"
#include "host/cli/stop_signals.h"
#include "host/io_failure.h"
#include "host/output/formats.h"
#include "host/output/output_file.h"

extern "C" {
#include <libavutil/log.h>
}

#ifndef ORVEL_VERSION
#define ORVEL_VERSION "0"
#endif

namespace {

// The look options, one block for every command that draws: its names, defaults, ranges and help
// are to come from the engine's table of look options, so that orvel, the element and the page
// cannot disagree. Keep it whole, and the one place that defines them here.
void AddLook(CLI::App& cmd, orvel::LookOptions& look) {
    cmd.add_option("--module", look.module,
                   "Module file to load (default: $ORVEL_MODULE, else orvel.so beside orvel)")
        ->transform(orvel::NameCheck("--module"));
    cmd.add_option("--zoom", look.zoom,
                   "Output pixels per module pixel (default: the flower fills ~80% of the height)")
        ->transform(orvel::NumberCheck("--zoom", 1, 64));
    cmd.add_option(
           "--fade", look.fade,
           "Trails, 0..1: a glow's trail halves every fade x 40 ms; 0: none, 1: the longest")
        ->transform(orvel::NumberCheck("--fade", 0, 1))
        ->capture_default_str();
    cmd.add_option("--scale", look.scale,
                   "Spectrum scale: adaptive (follows the music's own level), or the fixed "
                   "loudness, log or linear")
        ->capture_default_str();
    cmd.add_option("--gain", look.gain,
                   "Sensitivity in dB (+ makes petals larger); auto: the adaptive scale's own")
        ->transform(orvel::GainCheck())
        ->capture_default_str();
    cmd.add_option("--fall", look.fall,
                   "Levels a second a petal may fall (petals leap out, glide back); 0: off")
        ->transform(orvel::NumberCheck("--fall", 0, 10000))
        ->capture_default_str();
}

// --capture takes the source's name, or nothing for what the computer is playing.
CLI::Option* AddCapture(CLI::App& cmd, std::string& name) {
    return cmd
        .add_option("--capture", name,
                    "Visualise a capture source of the sound server instead of AUDIO: without a "
                    "NAME what the computer is playing (the default output's monitor); orvel "
                    "sources lists the names")
        ->expected(0, 1)
        ->type_name("[=NAME]");
}

// One file (or none: the demo track), or a batch of them (batch.h), each rendered by a child
// process given the options as they were parsed here.
orvel::Status Render(const CLI::App& command, orvel::RenderOptions& render,
                     const std::vector<std::string>& audio, orvel::BatchOptions& batch,
                     const std::atomic<bool>& interrupted) {
    if (!orvel::IsBatch(audio, render.out)) {
        for (const char* option : {"--format", "--jobs", "--skip-existing"})
            if (command.get_option(option)->count() > 0)
                return orvel::UsageError(std::string(option) +
                                         ": for a batch only (several AUDIO files, a folder, or -o "
                                         "ending in /)");
        render.audio = audio.empty() ? "" : audio.front();
        return orvel::RunRender(render, interrupted);
    }
    if (render.capture)
        return orvel::UsageError("--capture: one source at a time, not with a batch of files");
    batch.inputs = audio;
    batch.outFolder = render.out;
    batch.quiet = render.quiet;
    batch.renderArguments = orvel::GivenArguments(
        command, {"output", "format", "jobs", "skip-existing", "quiet", "report-progress"});
    batch.check = [&](const std::string& input, const std::string& output) {
        orvel::RenderOptions check = render;
        check.audio = input;
        check.out = output;
        check.checkOnly = true;
        return orvel::RunRender(check, interrupted);
    };
    return orvel::RunBatch(batch, interrupted);
}

// The background, the flower's place and a title; returns --title, whose count tells an empty
// title from none.
CLI::Option* AddComposite(CLI::App& cmd, orvel::CompositeOptions& c) {
    cmd.add_option("--background", c.background,
                   "Behind the flower, which is added to it (lighter only): a colour (navy, "
                   "#203040, 0x203040), a picture or a video file (scaled to cover; a video "
                   "loops), or input: AUDIO's own pictures (a music video)")
        ->type_name("COLOR|IMAGE|VIDEO|input")
        ->transform(orvel::NameCheck("--background"));
    cmd.add_option("--position", c.position,
                   "Where the flower sits: center, top, bottom, left, right, top-left, "
                   "top-right, bottom-left, bottom-right, or X,Y fractions of the picture")
        ->capture_default_str();
    CLI::Option* title = cmd.add_option(
        "--title", c.title, "A title over the picture; tags: the input's title and artist");
    cmd.add_option("--title-file", c.titleFile,
                   "The title read from a text file (UTF-8; its line breaks kept)")
        ->type_name("FILE")
        ->transform(orvel::NameCheck("--title-file"));
    cmd.add_option("--font", c.font,
                   "The title's font as a fontconfig pattern, e.g. 'DejaVu Serif:italic' "
                   "(default: DejaVu Sans bold)")
        ->type_name("PATTERN")
        ->transform(orvel::NameCheck("--font"));
    return title;
}

// The render command: one file, a batch, or a capture, to any output of the format table.
struct RenderCommand {
    CLI::App* command = nullptr;
    orvel::RenderOptions options;
    std::vector<std::string> audio;
    orvel::BatchOptions batch;
    CLI::Option* capture = nullptr;
    CLI::Option* title = nullptr;
};

// The picture's size and rate, and below the encoding's options: each default and range as the
// format table has it.
void AddPictureOptions(CLI::App& cmd, orvel::RenderOptions& render) {
    using orvel::OutputFormat;
    auto defaults = [](const std::function<std::string(const OutputFormat&)>& value) {
        return orvel::DefaultsHelp(value);
    };
    cmd.add_option("--size", render.size,
                   "Picture size WxH (default: " + defaults([](const OutputFormat& f) {
                       return std::to_string(f.width) + "x" + std::to_string(f.height);
                   }) + ")")
        ->type_name("WxH");
    cmd.add_option("--fps", render.fps,
                   "Frames per second: 30, 29.97, 30000/1001, ... (default: " +
                       defaults([](const OutputFormat& f) { return std::string(f.fps); }) + ")")
        ->type_name("RATE");
}

// The encoder's own settings, and alpha.
void AddEncodingOptions(CLI::App& cmd, orvel::RenderOptions& render) {
    using orvel::OutputFormat;
    cmd.add_option(
           "--crf", render.crf,
           "Video quality, lower is better: " +
               orvel::ListFormats([](const OutputFormat& f) { return f.opaque.crf.given(); },
                                  [](const OutputFormat& f) {
                                      const orvel::CrfRange& c = f.opaque.crf;
                                      return std::to_string(c.min) + " to " +
                                             std::to_string(c.max) + " for " + f.opaque.codec +
                                             " (default " + std::to_string(c.byDefault) + ")";
                                  },
                                  nullptr))
        ->type_name("N")
        ->transform(orvel::NumberCheck("--crf", 0, orvel::HighestCrf(), true));
    cmd.add_option("--preset", render.preset,
                   "Encoder speed against size (H.264 presets; VP9 follows them; default: "
                   "medium with motion searched for whole macroblocks only and 2 reference "
                   "frames: 30% less work for the same quality and size on the flower; "
                   "medium: the full search)")
        ->check(CLI::IsMember({"ultrafast", "superfast", "veryfast", "faster", "fast", "medium",
                               "slow", "slower", "veryslow"}));
    cmd.add_flag("--transparent", render.transparent,
                 "Output with alpha, the flower's brightness as its opacity, to lay over "
                 "anything: " +
                     orvel::ListFormats([](const OutputFormat& f) { return f.carriesAlpha; },
                                        [](const OutputFormat& f) {
                                            return std::string(f.name) + " (" + f.alpha.help + ")";
                                        },
                                        nullptr));
}

void AddBatchOptions(CLI::App& cmd, orvel::BatchOptions& batch) {
    cmd.add_option("--format", batch.format,
                   "A batch's outputs: the extension of each, as " +
                       orvel::ListFormats([](const orvel::OutputFormat& f) { return f.batch; },
                                          [](const orvel::OutputFormat& f) {
                                              return std::string(f.name).substr(1);
                                          }))
        ->type_name("EXT")
        ->capture_default_str();
    cmd.add_option("-j,--jobs", batch.jobs,
                   "A batch's renders at a time (default: half the cores, at least 1)")
        ->type_name("N")
        ->transform(orvel::NumberCheck("--jobs", 1, 256, true));
    cmd.add_flag("--skip-existing", batch.skipExisting,
                 "A batch leaves out the inputs whose output exists");
}

void AddRenderCommand(CLI::App& app, RenderCommand& r) {
    orvel::RenderOptions& render = r.options;
    r.command = app.add_subcommand(
        "render", "Render AUDIO (default: the built-in demo track) to OUT. OUT's name chooses: " +
                      orvel::OutputsHelp() +
                      ". Several AUDIO files, a folder, or -o ending in / render a batch: each "
                      "input to OUT/NAME.mp4 (see --format), several at a time.");
    CLI::App& cmd = *r.command;
    cmd.add_option("AUDIO", r.audio,
                   "Audio or video file to visualise; - for standard input, or a URL; several "
                   "files or folders (their media files, subfolders too) for a batch")
        ->type_name("FILE")
        ->transform(orvel::NameCheck("AUDIO"));
    r.capture = AddCapture(cmd, render.captureName);
    cmd.add_option("-o,--output", render.out,
                   "Output file or live-stream URL (default: AUDIO's name with .mp4, in this "
                   "folder); for a batch, the folder")
        ->type_name("OUT")
        ->transform(orvel::NameCheck("-o"));
    AddPictureOptions(cmd, render);
    cmd.add_option("--start", render.start, "Start time in the audio (seconds or [HH:]MM:SS)")
        ->type_name("TIME")
        ->transform(orvel::TimeCheck("--start"));
    cmd.add_option("--duration", render.duration, "How much to render (default: to the end)")
        ->type_name("TIME")
        ->transform(orvel::TimeCheck("--duration"));
    cmd.add_option("--at", render.at, "For .png: the time of the frame (default: the middle)")
        ->type_name("TIME")
        ->transform(orvel::TimeCheck("--at"));
    AddEncodingOptions(cmd, render);
    cmd.add_flag("-q,--quiet", render.quiet, "No progress bar and no summary");
    AddBatchOptions(cmd, r.batch);
    cmd.add_flag("--report-progress", render.reportProgress)->group("");  // a batch's child
    AddLook(cmd, render.look);
    r.title = AddComposite(cmd, render.composite);
}

struct PlayCommand {
    CLI::App* command = nullptr;
    orvel::PlayOptions options;
    CLI::Option* capture = nullptr;
    CLI::Option* title = nullptr;
};

void AddPlayCommand(CLI::App& app, PlayCommand& p) {
    p.command = app.add_subcommand(
        "play",
        "Play AUDIO (default: the demo track) in a window. Keys: space pause, left/right seek 5 s, "
        "f fullscreen, q or Esc quit.");
    CLI::App& cmd = *p.command;
    cmd.add_option("AUDIO", p.options.audio, "Audio or video file to play; - or a URL")
        ->type_name("FILE")
        ->transform(orvel::NameCheck("AUDIO"));
    p.capture = AddCapture(cmd, p.options.captureName);
    cmd.add_option("--size", p.options.size, "Window size WxH")
        ->type_name("WxH")
        ->capture_default_str();
    cmd.add_option("--start", p.options.start, "Start time in the audio")
        ->type_name("TIME")
        ->transform(orvel::TimeCheck("--start"));
    AddLook(cmd, p.options.look);
    p.title = AddComposite(cmd, p.options.composite);
}

CLI::App* AddAnalyseCommand(CLI::App& app, orvel::AnalyseOptions& analyse) {
    CLI::App* cmd = app.add_subcommand(
        "analyse",
        "Print the figures of the look for AUDIO (default: the demo track): how often the flower "
        "is a closed ring, collapsed or quiet, how its petals spread and move. With -o, also a "
        "heat map of the 24 petal levels (bass at the bottom) and the quiet frames (blue).");
    cmd->add_option("AUDIO", analyse.audio, "Audio or video file")
        ->type_name("FILE")
        ->transform(orvel::NameCheck("AUDIO"));
    cmd->add_option("-o,--output", analyse.output, "Heat map picture (.png)")
        ->type_name("FILE")
        ->transform(orvel::NameCheck("-o"));
    AddLook(*cmd, analyse.look);
    return cmd;
}

struct InfoCommand {
    CLI::App* command = nullptr;
    std::string module;
    bool json = false;
};

void AddInfoCommand(CLI::App& app, InfoCommand& i) {
    i.command = app.add_subcommand(
        "info", "Load MODULE (default: orvel.so beside orvel) and print its descriptor");
    i.command->add_option("MODULE", i.module, "Module file")
        ->type_name("FILE")
        ->transform(orvel::NameCheck("MODULE"));
    i.command->add_flag("--json", i.json, "Print the descriptor as one JSON object, for scripts");
}

// The commands, each with a line of what it does, for the short help.
std::string ShortHelp() {
    std::string text = "Usage: orvel COMMAND [OPTIONS]\n\nCommands:\n";
    const std::pair<const char*, const char*> kLines[] = {
        {"render", "music to video, pictures, raw frames or a live stream"},
        {"play", "music in a window, with its sound"},
        {"analyse", "the figures of the look for a track"},
        {"sources", "the sound server's capture sources"},
        {"info", "a module's descriptor"},
        {"help", "the options of a command: orvel help COMMAND"}};
    for (const auto& [name, line] : kLines) {
        char row[160];
        std::snprintf(row, sizeof row, "  %-9s%s\n", name, line);
        text += row;
    }
    return text +
           "\norvel COMMAND --help tells a command's options, orvel --help-all every command's.\n";
}

// `orvel help [COMMAND]`: the help of the program or of one command, on standard output.
int Help(CLI::App& app, int argc, char** argv) {
    if (argc == 2) {
        std::fputs(app.help().c_str(), stdout);
        return orvel::kExitDone;
    }
    CLI::App* command = nullptr;
    try {
        command = app.get_subcommand(argv[2]);
    } catch (const CLI::OptionNotFound&) {
    }
    if (!command || argc > 3) {
        std::fprintf(stderr,
                     "orvel: help: no command '%s'; use render, play, analyse, sources or "
                     "info\n",
                     argc > 3 && command ? argv[3] : argv[2]);
        return orvel::kExitUsage;
    }
    std::fputs(command->help("orvel").c_str(), stdout);
    return orvel::kExitDone;
}

// The manual's sections beyond the options: the exit codes, the environment and the files.
std::string ManSections() {
    auto code = [](int value, const char* meaning) {
        return ".TP\n.B " + std::to_string(value) + "\n" + meaning + "\n";
    };
    return ".SH EXIT STATUS\n" + code(orvel::kExitDone, "Done.") +
           code(orvel::kExitFailed,
                "Failed, and would fail again alike: bad input, a module that cannot be loaded, "
                "no permission.") +
           code(orvel::kExitUsage,
                "The command line is wrong: an unknown option, a value out of range, options "
                "that do not go together.") +
           code(orvel::kExitTemporary,
                "Failed for a reason that may pass: a full disk, an I/O error, a lost "
                "connection, a stream that stalled. Worth running again.") +
           code(orvel::kExitInterrupted,
                "Interrupted by SIGINT, SIGTERM, SIGHUP or SIGQUIT, with nothing written.") +
           ".SH ENVIRONMENT\n.TP\n.B ORVEL_MODULE\nThe module to load when --module is not "
           "given.\n.TP\n.B PULSE_SERVER\nThe sound server to capture from.\n"
           ".SH SEE ALSO\n.BR ffmpeg (1),\n.BR gst\\-launch\\-1.0 (1)\n";
}

// `orvel generate bash|zsh|fish|man [FILE]`: the completions and the manual, from the same table
// as the help, on standard output or into FILE (the build makes them for the package).
int Generate(const CLI::App& app, int argc, char** argv) {
    const std::string what = argc == 3 || argc == 4 ? argv[2] : "";
    std::string text;
    if (what == "bash")
        text = orvel::BashCompletion(app);
    else if (what == "zsh")
        text = orvel::ZshCompletion(app);
    else if (what == "fish")
        text = orvel::FishCompletion(app);
    else if (what == "man")
        text = orvel::ManPage(app, ORVEL_VERSION, ManSections());
    else {
        std::fputs("orvel: generate: give bash, zsh, fish or man, and a file if wanted\n", stderr);
        return orvel::kExitUsage;
    }
    if (argc == 4) {
        orvel::OutputFile file(argv[3]);
        orvel::Status s = file.Write(text.data(), text.size());
        if (s) s = file.Commit();
        if (s) return orvel::kExitDone;
        std::fprintf(stderr, "orvel: %s\n", s.message().c_str());
        return orvel::ExitCode(s.error().kind);
    }
    std::fputs(text.c_str(), stdout);
    return std::fflush(stdout) == 0 ? orvel::kExitDone : orvel::kExitFailed;
}

// Parses the command line: -1 when a command is to run, else the exit code (help, the version,
// or a usage error, already reported). orvel alone is a usage error that shows the commands.
int Parse(CLI::App& app, int argc, char** argv) {
    if (argc == 1) {
        std::fputs(ShortHelp().c_str(), stderr);
        return orvel::kExitUsage;
    }
    const std::string first = argv[1];
    if (first == "help") return Help(app, argc, argv);
    if (first == "generate") return Generate(app, argc, argv);
    if (!first.empty() && first[0] != '-' && first != "render" && first != "play" &&
        first != "info" && first != "analyse" && first != "sources") {
        std::fprintf(stderr,
                     "orvel: unknown command '%s'; use render, play, analyse, sources or info (see "
                     "orvel --help)\n",
                     first.c_str());
        return orvel::kExitUsage;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        const std::vector<CLI::App*> commands = app.get_subcommands();
        std::fprintf(stderr, "orvel: %s (see orvel%s%s --help)\n",
                     orvel::ExplainParseError(e, app).c_str(), commands.empty() ? "" : " ",
                     commands.empty() ? "" : commands[0]->get_name().c_str());
        return orvel::kExitUsage;
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"orvel " ORVEL_VERSION
                 ": music to video, pictures or a live window, drawn by a visualisation module",
                 "orvel"};
    app.set_version_flag("-V,--version", "orvel " ORVEL_VERSION);
    app.set_help_all_flag("--help-all", "Print the help of every command and exit");
    app.require_subcommand(1);
    // An option given twice takes its last value, as most tools do: scripts append overrides.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    RenderCommand render;
    AddRenderCommand(app, render);
    PlayCommand play;
    AddPlayCommand(app, play);
    orvel::AnalyseOptions analyse;
    CLI::App* analyseCmd = AddAnalyseCommand(app, analyse);
    CLI::App* sourcesCmd = app.add_subcommand(
        "sources",
        "List the sound server's capture sources for --capture: monitors (what an output plays) "
        "and microphones, with the defaults marked");
    InfoCommand info;
    AddInfoCommand(app, info);
    if (const int code = Parse(app, argc, argv); code >= 0) return code;

    av_log_set_level(AV_LOG_QUIET);  // failures come back as values and are reported once
    const std::atomic<bool>& interrupted = orvel::InstallStopSignals();
    render.options.capture = render.capture->count() > 0;
    render.options.composite.titleGiven = render.title->count() > 0;
    play.options.composite.titleGiven = play.title->count() > 0;
    play.options.capture = play.capture->count() > 0;
    orvel::Status status;
    if (*sourcesCmd)
        status = orvel::RunSources();
    else if (*render.command)
        status = Render(*render.command, render.options, render.audio, render.batch, interrupted);
    else if (*play.command)
        status = orvel::RunPlay(play.options, interrupted);
    else if (*analyseCmd)
        status = orvel::RunAnalyse(analyse, interrupted);
    else if (*info.command)
        status = orvel::RunInfo(info.module, info.json);
    // What info and analyse print is their output: a full disk or a closed pipe is a failure.
    if (status && (std::fflush(stdout) != 0 || std::ferror(stdout)))
        status = orvel::Fail(std::string("standard output: cannot write: ") + std::strerror(errno),
                             orvel::FailureOfErrno(errno));
    if (!status) {
        std::fprintf(stderr, "orvel: %s\n", status.message().c_str());
        return orvel::ExitCode(status.error().kind);
    }
    return orvel::kExitDone;
}
