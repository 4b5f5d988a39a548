// orvel: renders music to video, pictures or a live window with a visualisation module loaded
// as a plugin. This file reads the command line (the commands are one table, in main()), chooses
// how a render runs (one file, a batch, a manifest's entries) and reports the outcome; the
// commands' work is in their own files.

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/text.h"
#include "host/cli/batch.h"
#include "host/cli/command_line.h"
#include "host/cli/commands.h"
#include "host/cli/completions.h"
#include "host/cli/dry_run.h"
#include "host/cli/exit_codes.h"
#include "host/cli/manifest.h"
#include "host/cli/options.h"
#include "host/cli/report.h"
#include "engine/saved_looks.h"
#include "host/cli/stop_signals.h"
#include "host/io_failure.h"
#include "host/output/formats.h"
#include "host/output/output_file.h"

extern "C" {
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
}

#ifndef ORVEL_VERSION
// Must be a string literal: main joins it to the text beside it at compile time. The build may
// define the real one; this stands in otherwise.
#define ORVEL_VERSION "0"
#endif

namespace {

// The module and the look options, for every command that draws: the options, their values,
// defaults and help come from the engine's table, as the element's properties and the page's do.
void AddLook(CLI::App& cmd, orvel::LookOptions& look) {
    cmd.add_option("--module", look.module,
                   "Module file to load (default: $ORVEL_MODULE, else orvel.so beside orvel)")
        ->transform(orvel::NameCheck("--module"));
    // Read once the command line is parsed (WithSavedLook).
    cmd.add_option(
           "--look", look.saved,
           "A saved look: the options (" + orvel::LookSettingsText() +
               ") in the file NAME of ~/.config/orvel/looks ($XDG_CONFIG_HOME/orvel/looks), "
               "else the built-in look NAME (punchy, soft, night), or in the FILE a path names; "
               "options typed here win. orvel looks lists them")
        ->type_name("NAME|FILE")
        ->transform(orvel::NameCheck("--look"));
    for (int i = 0; i < orvel::LookOptionCount(); ++i) {
        const orvel_option& o = orvel::LookOption(i);
        const std::string name = o.name;
        cmd.add_option_function<std::string>(
               "--" + name, [&look, name](const std::string& text) { look.typed[name] = text; },
               orvel::LookHelp(o))
            ->type_name(orvel::LookValueName(o))
            ->transform(orvel::LookCheck(name));
    }
}

// --capture takes the source's name, or nothing for what the computer is playing.
CLI::Option* AddCapture(CLI::App& cmd, std::string& name) {
    // expected(0, 1) accepts a bare --capture, which leaves the name empty just as no --capture
    // does. Callers therefore keep the returned option and ask its count() whether a capture is
    // wanted.
    return cmd
        .add_option("--capture", name,
                    "Visualise a capture source of the sound server instead of AUDIO: without a "
                    "NAME what the computer is playing (the default output's monitor); orvel "
                    "sources lists the names")
        ->expected(0, 1)
        ->type_name("[=NAME]");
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
    cmd.add_option("--title-size", c.titleSize,
                   "The title's letters in percent of the picture's shorter side, 2.5 to 33 "
                   "(default: 6 on wide pictures, 7 on tall ones)")
        ->type_name("PERCENT");
    cmd.add_option("--title-color", c.titleColor,
                   "The title's colour: a name (gold), #RRGGBB or 0xRRGGBB, @0.5 for half of it "
                   "(default: white; the dark outline stays)")
        ->type_name("COLOR");
    cmd.add_option("--title-position", c.titlePosition,
                   "Where the title sits: top, center, bottom, left, right, top-left, top-right, "
                   "bottom-left, bottom-right (default: auto, at the bottom of wide pictures and "
                   "at three quarters of tall ones)")
        ->type_name("PLACE");
    cmd.add_option("--title-time", c.titleTime,
                   "When the title shows: FROM-TO of the output's time, as 0-8 or 1:00-1:30; "
                   "FROM- to the end (default: all the time)")
        ->type_name("FROM-TO");
    return title;
}

// --duration or --to, the end of the part (with --start, added by the caller).
void AddSpan(CLI::App& cmd, std::string& duration, std::string& to, const std::string& verb) {
    cmd.add_option("--duration", duration, "How much to " + verb + " (default: to the end)")
        ->type_name("TIME")
        ->transform(orvel::TimeCheck("--duration"));
    cmd.add_option("--to", to,
                   "Where to stop in the audio, instead of --duration (after --start; seconds or "
                   "[HH:]MM:SS)")
        ->type_name("TIME")
        ->transform(orvel::TimeCheck("--to"));
}

// Which of a file's audio streams: a film's other language, a commentary.
void AddAudioStream(CLI::App& cmd, int& stream) {
    cmd.add_option("--audio-stream", stream,
                   "The file's audio stream of that number, from 0, as ffmpeg's -map 0:a:N "
                   "(default: FFmpeg's choice of the best); one that is not there is refused with "
                   "the file's list")
        ->type_name("N")
        ->transform(orvel::NumberCheck("--audio-stream", 0, 1000, true));
}

// The render command: one file, a batch, or a capture, to any output of the format table.
struct RenderCommand {
    CLI::App* command = nullptr;
    orvel::RenderOptions options;
    std::vector<std::string> audio;
    orvel::BatchOptions batch;
    CLI::Option* capture = nullptr;
    CLI::Option* title = nullptr;
    std::string manifest;  // a manifest's tracks instead of AUDIO
    std::string index;     // the one entry to render; empty: all of them, as a batch
    std::string entries;   // --entries: these entries only; empty: all of them
    bool dryRun = false;   // --dry-run: what a run would do (dry_run.h)
    bool count = false;    // --count: the number of entries
    std::string report;    // "json": a record of each finished task
    std::string reportFile;
    std::vector<std::string> fromLook;  // the options that --look set and were not typed
};

// The picture's size and rate, and below the encoding's options: each default and range as the
// format table has it.
void AddPictureOptions(CLI::App& cmd, orvel::RenderOptions& render) {
    using orvel::OutputFormat;
    auto defaults = [](const std::function<std::string(const OutputFormat&)>& value) {
        return orvel::DefaultsHelp(value);
    };
    cmd.add_option("--size", render.size,
                   "Picture size WxH, or a name: " + orvel::SizeNamesText() +
                       " (default: " + defaults([](const OutputFormat& f) {
                           return std::to_string(f.width) + "x" + std::to_string(f.height);
                       }) +
                       ")")
        ->type_name("WxH|NAME");
    cmd.add_option("--fps", render.fps,
                   "Frames per second: 30, 29.97, 30000/1001, ... (default: " +
                       defaults([](const OutputFormat& f) { return std::string(f.fps); }) + ")")
        ->type_name("RATE");
}

// The encoder's own settings, and alpha.
void AddEncodingOptions(CLI::App& cmd, orvel::RenderOptions& render) {
    using orvel::OutputFormat;
    std::string crfs, codecs, pixels;
    for (const orvel::VideoCodec& c : orvel::VideoCodecs()) {
        codecs += std::string(codecs.empty() ? "" : ",") + c.name;
        if (c.crf.given())
            crfs += std::string(crfs.empty() ? "" : ", ") + std::to_string(c.crf.min) + " to " +
                    std::to_string(c.crf.max) + " for " + c.shown + " (default " +
                    std::to_string(c.crf.byDefault) + ")";
        for (AVPixelFormat p : c.pixels) {
            const std::string name = av_get_pix_fmt_name(p);
            if (pixels.find(name) == std::string::npos)
                pixels += (pixels.empty() ? "" : ",") + name;
        }
    }
    std::string audio;
    for (const orvel::AudioCodec& a : orvel::AudioCodecs()) audio += std::string(a.name) + ",";
    cmd.add_option("--codec", render.codec,
                   "Video codec: " + orvel::VideoCodecsHelp() + "; where the container holds it")
        ->type_name("CODEC:{" + codecs + "}");
    cmd.add_option("--pixel-format", render.pixelFormat,
                   "The video's pixels: yuv420p (the default), 4:2:2 or 4:4:4 colour, 10-bit, as "
                   "the codec takes them")
        ->type_name("FORMAT:{" + pixels + "}");
    cmd.add_option("--crf", render.crf, "Video quality, lower is better: " + crfs)
        ->type_name("N")
        ->transform(orvel::NumberCheck("--crf", 0, orvel::HighestCrf(), true));
    cmd.add_option("--bitrate", render.bitrate,
                   "The video's average bits a second (6M, 4500k) instead of a constant --crf; "
                   "a live stream's default: what streaming services ask at its size and rate "
                   "(4.5M at 1280x720 and 60 fps, 6M at 1920x1080)")
        ->type_name("RATE");
    cmd.add_option("--maxrate", render.maxrate,
                   "The video's most bits a second, over a second's buffer for a live stream and "
                   "two for a file (default: --bitrate for a live stream, else no bound)")
        ->type_name("RATE");
    cmd.add_option("--keyint", render.keyint,
                   "Seconds from key frame to key frame, fixed, none at scene cuts (default: 2 "
                   "for a live stream, else the encoder's choice)")
        ->type_name("SECONDS");
    cmd.add_option("--preset", render.preset,
                   "The encoder's speed against size, as FFmpeg's -preset: H.264's and H.265's "
                   "presets; VP9 and AV1 follow them (default: medium with motion searched for "
                   "whole macroblocks only and 2 reference frames: 30% less work for the same "
                   "quality and size on the flower; medium: the full search). The look is "
                   "--look's")
        ->check(CLI::IsMember(std::vector<std::string>(std::begin(orvel::kPresets),
                                                       std::end(orvel::kPresets))));
    cmd.add_option("--audio-codec", render.audioCodec,
                   "Audio codec: " + orvel::AudioCodecsHelp() +
                       ", or copy: the input's sound as it is, not encoded again")
        ->type_name("CODEC:{" + audio + "copy}");
    cmd.add_option("--metadata", render.metadata,
                   "A tag of the video, KEY=VALUE (title=\"Night Drive\"; KEY= leaves it out); "
                   "again for more. The input's title, artist and album are carried, and the "
                   "comment names orvel")
        ->type_name("KEY=VALUE");
    cmd.add_option("--audio-bitrate", render.audioBitrate,
                   "The sound's bits a second (default: " + orvel::AudioBitRatesHelp() + ")")
        ->type_name("RATE");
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
                   "A batch's renders at a time (default: half of --threads, at least 1)")
        ->type_name("N")
        ->transform(orvel::NumberCheck("--jobs", 1, 256, true));
    cmd.add_flag("--skip-existing", batch.skipExisting,
                 "A batch leaves out the inputs whose output exists");
}

// Many tracks on a scheduler: a manifest, one entry of it, and what each task reports.
void AddManifestOptions(CLI::App& cmd, RenderCommand& r) {
    cmd.add_option("--manifest", r.manifest,
                   "Render the tracks a manifest lists (.csv or .jsonl with input, output and "
                   "options per track, or a text file of one input a line, rendered into -o "
                   "FOLDER); a finished output is skipped")
        ->transform(orvel::NameCheck("--manifest"));
    cmd.add_option("--index", r.index,
                   "With --manifest: the one entry to render, from 0; auto: the scheduler's "
                   "array index (SLURM_ARRAY_TASK_ID, JOB_COMPLETION_INDEX, "
                   "AWS_BATCH_JOB_ARRAY_INDEX)")
        ->type_name("N|auto");
    cmd.add_option("--entries", r.entries,
                   "With --manifest: these entries only, as 0-4,7,9 (what --dry-run's last line "
                   "gives); --index N then renders the Nth of them, for an array of their count")
        ->type_name("LIST");
    cmd.add_flag("--dry-run", r.dryRun,
                 "With --manifest: check every entry (or --index's) as its task would, its input "
                 "opened and its output's place, and print what each would do; render nothing. "
                 "The last line: the entries still to do, as 0-4,7,9 for sbatch --array");
    cmd.add_flag("--count", r.count,
                 "With --manifest: print the number of its entries (or --entries') and exit");
    cmd.add_option("--report", r.report,
                   "A record of each finished render (a batch's files too) as one JSON line on "
                   "standard output: input, output, status, exit, frames, seconds, warnings")
        ->check(CLI::IsMember({"json"}))
        ->type_name("json");
    cmd.add_option("--report-file", r.reportFile,
                   "The --report json lines appended to FILE instead of standard output")
        ->transform(orvel::NameCheck("--report-file"));
}

// Declares the render command and binds its options to r. main calls it for the real command line
// and ParseRender for a throwaway App, so a manifest entry's options go through the same
// declarations as typed ones. r must neither move nor go before the parsing is over, as CLI11
// holds the addresses of its fields.
void AddRenderCommand(CLI::App& app, RenderCommand& r) {
    orvel::RenderOptions& render = r.options;
    r.command = app.add_subcommand(
        "render", "Render AUDIO (default: the built-in demo track) to OUT. OUT's name chooses: " +
                      orvel::OutputsHelp() +
                      ". Several AUDIO files, a folder, or -o ending in / render a batch: each "
                      "input to OUT/NAME.mp4 (see --format), several at a time.");
    CLI::App& cmd = *r.command;
    // Bound to a vector, so one option takes several inputs; Render decides from it and from -o,
    // through IsBatch, whether this is one render or a batch.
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
    AddSpan(cmd, render.duration, render.to, "render");
    AddAudioStream(cmd, render.audioStream);
    cmd.add_option("--at", render.at, "For .png: the time of the frame (default: the middle)")
        ->type_name("TIME")
        ->transform(orvel::TimeCheck("--at"));
    AddEncodingOptions(cmd, render);
    cmd.add_flag("-q,--quiet", render.quiet, "No progress bar and no summary");
    cmd.add_option("--progress", render.progress,
                   "Progress for scripts and log collectors, every half second and at the end: "
                   "key=value lines (frame, frames, time, fps, speed, eta, progress=continue|end, "
                   "as ffmpeg -progress) into FILE or - (standard output); json: JSON lines on "
                   "standard error in place of the bar (json:FILE, json:- elsewhere). A batch's "
                   "count all its files")
        ->type_name("FILE|-|json|json:FILE");
    // In the order given, so that a script's -y after an -n (or the other way) has the last word.
    cmd.add_flag_callback(
           "-n,--no-overwrite", [&render] { render.noOverwrite = true; },
           "Refuse an OUT that exists, naming it, before any work (a batch leaves its existing "
           "outputs out, as --skip-existing); by default a finished render replaces it")
        ->trigger_on_parse();
    // With trigger_on_parse, -n -y ends with noOverwrite false and -y -n with it true. Without it
    // CLI11 would run both callbacks after the whole line, in the order they were added, and -y
    // would win either way.
    cmd.add_flag_callback(
           "-y,--overwrite", [&render] { render.noOverwrite = false; },
           "Replace an OUT that exists once the new one is finished (the default)")
        ->trigger_on_parse();
    cmd.add_option("--threads", render.threads,
                   "Threads to keep busy, shared by the encoder, the scaling and the PNG writers "
                   "(default: the CPUs orvel may use: its affinity and its cgroup's CPU quota); a "
                   "batch divides them among its renders")
        ->transform(orvel::NumberCheck("--threads", 1, 1024, true));
    AddBatchOptions(cmd, r.batch);
    AddManifestOptions(cmd, r);
    // The empty group keeps the option out of the help. It makes ReportTask write the record to
    // standard error behind the word orvel-report, for the parent process to pick up.
    cmd.add_flag("--report-progress", render.reportProgress)->group("");  // a batch's child
    AddLook(cmd, render.look);
    r.title = AddComposite(cmd, render.composite);
}

// Parses `before` and then `args` as orvel's command line (the program's name left out); an
// error as orvel says it.
orvel::Status ParseArguments(CLI::App& app, const std::vector<std::string>& before,
                             const std::vector<std::string>& args) {
    // CLI11 takes the first word for the program's name, so orvel fills that place. argv points
    // into the strings of this vector, which therefore must not change once the pointers are
    // taken.
    std::vector<std::string> all = {"orvel"};
    all.insert(all.end(), before.begin(), before.end());
    all.insert(all.end(), args.begin(), args.end());
    std::vector<const char*> argv;
    for (const std::string& a : all) argv.push_back(a.c_str());
    try {
        // An App may come through here for a second time, with a saved look's settings added.
        // CLI11 then forgets the counts and results of the first parse but leaves the bound
        // variables as they were, so the second list has to repeat what was typed the first time.
        app.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::ParseError& e) {
        return orvel::UsageError(orvel::ExplainParseError(e, app));
    }
    return {};
}

// What main reports of a render when it ends: one task's record (a batch writes its own).
struct Outcome {
    orvel::TaskReport task;
    bool single = false;
};

// The render command's options parsed from `args` as the command line would be: a manifest
// entry's options go through the command line's own parser and checks, never a shell.
orvel::Result<orvel::RenderOptions> ParseRender(const std::vector<std::string>& args) {
    // A fresh App and RenderCommand, so that nothing typed on the run's own command line gets into
    // the entry unless EntryArguments passed it. Both end with this function, which is why the
    // options go back as a copy.
    CLI::App app{"orvel", "orvel"};
    RenderCommand r;
    AddRenderCommand(app, r);
    if (orvel::Status s = ParseArguments(app, {"render"}, args); !s) return s.error();
    // A saved look takes two parses: the first finds the name after --look, WithSavedLook turns
    // that look into options put with the typed ones, and the second reads the lot.
    if (r.command->get_option("--look")->count() > 0) {
        orvel::Result<std::vector<std::string>> looked =
            orvel::WithSavedLook(app, *r.command, args);
        if (!looked) return looked.error();
        if (orvel::Status s = ParseArguments(app, {"render"}, *looked); !s) return s.error();
    }
    // No option is bound to these three, so they are filled in by hand after the last parse, when
    // the counts are final. Render and main do the same for a typed command; a field added here
    // needs its counterpart there.
    r.options.audio = r.audio.empty() ? "" : r.audio.front();
    r.options.capture = r.capture->count() > 0;
    r.options.composite.titleGiven = r.title->count() > 0;
    return r.options;
}

// An entry's arguments: the run's options, less those the entry gives itself (and those of the
// run's look, when the entry has a look of its own), then the entry's, each joined to its value so
// that no value is ever taken for an option.
std::vector<std::string> EntryArguments(const std::vector<std::string>& shared,
                                        const std::vector<std::string>& fromLook,
                                        const orvel::ManifestEntry& entry) {
    auto gives = [&](const std::string& name) {
        return std::any_of(entry.options.begin(), entry.options.end(),
                           [&](const auto& option) { return option.first == name; });
    };
    std::vector<std::string> args;
    for (const std::string& a : shared) {
        // For --size=640x360 the equals sign is at 6, so four characters from position 2 give
        // size. A flag such as --transparent has none; the length is then huge and substr stops at
        // the end. An argument without leading dashes gets an empty name.
        const std::string name = a.starts_with("--") ? a.substr(2, a.find('=') - 2) : "";
        // When the entry names a look, the settings of the run's look go with it: handed on as
        // arguments they would count as typed and win over the entry's look. An option typed for
        // the run itself is not in fromLook and stays.
        const bool looks =
            gives("look") && std::find(fromLook.begin(), fromLook.end(), name) != fromLook.end();
        if (!gives(name) && !looks) args.push_back(a);
    }
    for (const auto& [name, value] : entry.options) args.push_back("--" + name + "=" + value);
    // After the bare -- the input is read as a file name even when it begins with a dash.
    args.insert(args.end(), {"--output=" + entry.output, "--", entry.input});
    return args;
}

// One entry of the manifest, in this process: skipped when its output is there.
orvel::Status RenderEntry(RenderCommand& r, const orvel::Manifest& manifest, Outcome& outcome,
                          const std::atomic<bool>& interrupted) {
    const size_t count = manifest.entries.size();
    orvel::Result<size_t> index = orvel::ManifestIndex(r.index, count, std::getenv, r.entries);
    if (!index) return orvel::AsKind(index.error(), orvel::Failure::Usage);
    const orvel::ManifestEntry& entry = manifest.entries[*index];
    orvel::TaskReport& task = outcome.task;
    outcome.single = true;
    task.index = *index;
    task.input = entry.input;
    task.output = entry.output;
    if (orvel::FinishedOutput(entry.output)) {
        task.status = "skipped";
        if (!r.options.quiet)
            std::fprintf(stderr, "orvel: %s is there already; skipped\n", entry.output.c_str());
        return {};
    }
    const std::string where = manifest.path + " line " + std::to_string(entry.line) + ": ";
    const std::vector<std::string> shared =
        orvel::GivenArguments(*r.command, {"output", "format", "jobs", "skip-existing", "manifest",
                                           "index", "report", "report-file"});
    orvel::Result<orvel::RenderOptions> parsed =
        ParseRender(EntryArguments(shared, r.fromLook, entry));
    if (!parsed) return orvel::UsageError(where + parsed.message());
    // As a batch makes the folders of its outputs.
    std::error_code made;
    if (const std::filesystem::path parent = std::filesystem::path(entry.output).parent_path();
        !parent.empty())
        std::filesystem::create_directories(parent, made);
    if (made)
        return orvel::Fail(entry.output + ": cannot make its folder: " + made.message(),
                           orvel::FailureOfErrno(made.value()));
    orvel::RenderSummary summary;
    orvel::Status status = orvel::RunRender(*parsed, interrupted, &summary);
    task.frames = summary.frames;
    task.seconds = summary.seconds;
    task.warnings = summary.warnings;
    task.threads = summary.threads;
    return status;
}

// The options a batch leaves out of its children's arguments: `names`, and those its look set,
// which each child takes from --look itself (a manifest's entry may have a look of its own).
std::vector<std::string> Besides(const std::vector<std::string>& fromLook,
                                 std::vector<std::string> names) {
    names.insert(names.end(), fromLook.begin(), fromLook.end());
    return names;
}

// The tracks of a manifest: all of them as a batch, or the one --index names.
orvel::Status RenderManifest(RenderCommand& r, Outcome& outcome,
                             const std::atomic<bool>& interrupted) {
    // One entry is a scheduler's task: it reports, even when it fails before it knows its entry.
    outcome.single = !r.index.empty();
    if (!r.audio.empty())
        return orvel::UsageError("AUDIO " + r.audio.front() +
                                 ": not with --manifest, which lists the inputs");
    if (r.options.capture)
        return orvel::UsageError("--capture: not with --manifest; a manifest's tracks are files");
    if (!r.index.empty() && r.command->get_option("--jobs")->count() > 0)
        return orvel::UsageError("--jobs: not with --index, which renders one entry");
    orvel::Result<orvel::Manifest> manifest = orvel::ReadManifest(r.manifest);
    if (!manifest) return manifest.error();
    for (const orvel::ManifestEntry& entry : manifest->entries)
        for (const auto& option : entry.options)
            if (!r.command->get_option_no_throw("--" + option.first))
                return orvel::UsageError(manifest->path + " line " + std::to_string(entry.line) +
                                         ": no option --" + option.first + " for orvel render");
    if (orvel::Status s = orvel::NameManifestOutputs(*manifest, r.options.out, r.batch.format); !s)
        return s;
    orvel::Result<std::vector<size_t>> chosen =
        orvel::ParseEntryList(r.entries, manifest->entries.size());
    if (!chosen) return orvel::AsKind(chosen.error(), orvel::Failure::Usage);
    if (r.count || r.dryRun) {
        outcome.single = false;  // no task runs: no record
        return orvel::PlanManifest(
            *manifest, {r.entries, r.index, r.count},
            [&](const orvel::ManifestEntry& e) {
                return ParseRender(
                    EntryArguments(orvel::GivenArguments(
                                       *r.command, {"output", "format", "jobs", "skip-existing",
                                                    "manifest", "index", "report", "report-file"}),
                                   r.fromLook, e));
            },
            interrupted);
    }
    if (!r.index.empty()) return RenderEntry(r, *manifest, outcome, interrupted);
    orvel::BatchOptions& batch = r.batch;
    batch.manifest = manifest->path;
    batch.quiet = r.options.quiet;
    batch.threads = r.options.threads;
    batch.report = !r.report.empty() || !r.reportFile.empty();
    batch.reportFile = r.reportFile;
    // Each child reads the manifest and its entry itself, as a scheduler's task does.
    batch.progress = r.options.progress;
    batch.renderArguments = orvel::GivenArguments(
        *r.command, Besides(r.fromLook, {"jobs", "skip-existing", "quiet", "report-progress",
                                         "index", "report", "report-file", "threads", "progress"}));
    for (const size_t i : *chosen) {
        const orvel::ManifestEntry& e = manifest->entries[i];
        batch.tracks.push_back({i, e.input, e.output, {"--index=" + std::to_string(i)}});
    }
    return orvel::RunBatch(batch, interrupted);
}

// One file (or none: the demo track), a batch of them (batch.h), each rendered by a child
// process given the options as they were parsed here, or a manifest's tracks.
orvel::Status Render(RenderCommand& r, Outcome& outcome, const std::atomic<bool>& interrupted) {
    orvel::RenderOptions& render = r.options;
    const bool reporting = !r.report.empty() || !r.reportFile.empty();
    if (reporting && r.reportFile.empty() && render.out == "-")
        return orvel::UsageError(
            "--report json: standard output carries the frames; give --report-file FILE");
    if (!r.manifest.empty()) return RenderManifest(r, outcome, interrupted);
    if (!r.index.empty())
        return orvel::UsageError("--index: with --manifest only, to choose one of its entries");
    for (const char* option : {"--entries", "--dry-run", "--count"})
        if (r.command->get_option(option)->count() > 0)
            return orvel::UsageError(std::string(option) + ": with --manifest only");
    if (!orvel::IsBatch(r.audio, render.out)) {
        for (const char* option : {"--format", "--jobs", "--skip-existing"})
            if (r.command->get_option(option)->count() > 0)
                return orvel::UsageError(std::string(option) +
                                         ": for a batch only (several AUDIO files, a folder, or -o "
                                         "ending in /)");
        render.audio = r.audio.empty() ? "" : r.audio.front();
        outcome.single = true;
        outcome.task.input = render.audio.empty() ? "demo" : render.audio;
        orvel::RenderSummary summary;
        orvel::Status status = orvel::RunRender(render, interrupted, &summary);
        outcome.task.output = summary.output;
        outcome.task.frames = summary.frames;
        outcome.task.seconds = summary.seconds;
        outcome.task.warnings = summary.warnings;
        outcome.task.threads = summary.threads;
        return status;
    }
    if (render.capture)
        return orvel::UsageError("--capture: one source at a time, not with a batch of files");
    orvel::BatchOptions& batch = r.batch;
    batch.skipExisting = batch.skipExisting || render.noOverwrite;
    batch.inputs = r.audio;
    batch.outFolder = render.out;
    batch.quiet = render.quiet;
    batch.threads = render.threads;
    batch.report = reporting;
    batch.reportFile = r.reportFile;
    batch.progress = render.progress;
    batch.renderArguments = orvel::GivenArguments(
        *r.command,
        Besides(r.fromLook, {"output", "format", "jobs", "skip-existing", "quiet",
                             "report-progress", "report", "report-file", "threads", "progress"}));
    batch.check = [&](const std::string& input, const std::string& output) {
        orvel::RenderOptions check = render;
        check.audio = input;
        check.out = output;
        check.checkOnly = true;
        return orvel::RunRender(check, interrupted);
    };
    return orvel::RunBatch(batch, interrupted);
}

// Writes the record of a single render (or manifest entry) that ended with `code`, where it was
// asked for, and to a batch that runs this process, on standard error. A record that cannot be
// written is a failure of the run.
int ReportTask(const RenderCommand& r, Outcome& outcome, const orvel::Status& status, int code,
               double elapsed) {
    orvel::TaskReport& task = outcome.task;
    task.exit = code;
    // Only a failure changes the status here, so "skipped" from RenderEntry stays, as does the
    // value TaskReport starts with after a finished render.
    if (!status) {
        task.status = code == orvel::kExitInterrupted ? "interrupted" : "failed";
        task.error = status.message();
    }
    task.elapsed = elapsed;
    const std::string line = orvel::ReportLine(task);
    // A batch leaves --report out of its children's arguments, so this line is written whatever
    // r.report says, before the test that returns early.
    if (r.options.reportProgress) {
        std::fprintf(stderr, "orvel-report %s", line.c_str());
        std::fflush(stderr);
    }
    if (r.report.empty() && r.reportFile.empty()) return code;
    if (orvel::Status s = orvel::WriteReportLine(line, r.reportFile); !s) {
        std::fprintf(stderr, "orvel: %s\n", s.message().c_str());
        return code == orvel::kExitDone ? orvel::ExitCode(s.error().kind) : code;
    }
    return code;
}

struct PlayCommand {
    CLI::App* command = nullptr;
    orvel::PlayOptions options;
    CLI::Option* capture = nullptr;
    CLI::Option* title = nullptr;
};

// Fills p the way AddRenderCommand fills its struct, and the same rule holds: p stays put until
// the parse is over. capture and title are kept so that main can ask their counts.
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
    cmd.add_option("--size", p.options.size, "Window size WxH, or a name as render's --size")
        ->type_name("WxH|NAME")
        ->capture_default_str();
    cmd.add_option("--start", p.options.start, "Start time in the audio")
        ->type_name("TIME")
        ->transform(orvel::TimeCheck("--start"));
    AddAudioStream(cmd, p.options.audioStream);
    cmd.add_flag("--silent", p.options.silent,
                 "No sound device: the pictures at the sound's own pace, nothing heard (where "
                 "there is no device, or to watch without listening)");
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
    cmd->add_option("--start", analyse.start, "Start time in the audio (seconds or [HH:]MM:SS)")
        ->type_name("TIME")
        ->transform(orvel::TimeCheck("--start"));
    AddSpan(*cmd, analyse.duration, analyse.to, "analyse");
    AddAudioStream(*cmd, analyse.audioStream);
    cmd->add_flag("--json", analyse.json,
                  "The figures as one JSON object on standard output, for scripts");
    cmd->add_flag("-q,--quiet", analyse.quiet, "No progress");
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
        "info",
        "Load MODULE (default: orvel.so beside orvel) and print its descriptor; given an audio "
        "or video file instead, print its audio streams, the numbers --audio-stream takes");
    i.command->add_option("MODULE", i.module, "Module file, or a media file")
        ->type_name("FILE")
        ->transform(orvel::NameCheck("MODULE"));
    i.command->add_flag("--json", i.json, "Print the descriptor as one JSON object, for scripts");
}

// One command of orvel: its name, the line the short help gives it, its parser, and what runs
// it. The names, the short help, the refusals of an unknown command and the dispatch are all
// made from the one table in main(); the completions and the manual from the parsers.
struct Command {
    const char* name;
    const char* line;
    CLI::App* parser;
    std::function<orvel::Status()> run;
};

// "render, play, ..., manifest or looks"
std::string CommandNames(const std::vector<Command>& commands) {
    std::vector<std::string> names;
    for (const Command& c : commands) names.push_back(c.name);
    return orvel::JoinedList(names, "or");
}

// The commands, each with a line of what it does, for the short help.
std::string ShortHelp(const std::vector<Command>& commands) {
    std::string text = "Usage: orvel COMMAND [OPTIONS]\n\nCommands:\n";
    std::vector<std::pair<const char*, const char*>> lines;
    for (const Command& c : commands) lines.emplace_back(c.name, c.line);
    lines.emplace_back("help", "the options of a command: orvel help COMMAND");
    for (const auto& [name, line] : lines) {
        char row[160];
        std::snprintf(row, sizeof row, "  %-9s%s\n", name, line);
        text += row;
    }
    return text +
           "\norvel COMMAND --help tells a command's options, orvel --help-all every command's.\n";
}

// `orvel help [COMMAND]`: the help of the program or of one command, on standard output.
int Help(CLI::App& app, int argc, char** argv, const std::vector<Command>& commands) {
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
        std::fprintf(stderr, "orvel: help: no command '%s'; use %s\n",
                     argc > 3 && command ? argv[3] : argv[2], CommandNames(commands).c_str());
        return orvel::kExitUsage;
    }
    std::fputs(command->help("orvel").c_str(), stdout);
    return orvel::kExitDone;
}

// FFmpeg's levels by name, the quietest first.
constexpr std::pair<const char*, int> kLogLevels[] = {
    {"quiet", AV_LOG_QUIET}, {"error", AV_LOG_ERROR},     {"warning", AV_LOG_WARNING},
    {"info", AV_LOG_INFO},   {"verbose", AV_LOG_VERBOSE}, {"debug", AV_LOG_DEBUG}};

// Names that reach this from the command line have passed the IsMember check built from the same
// table, so the fallback only keeps an unlisted name quiet.
int LogLevelOf(const std::string& name) {
    for (const auto& [level, value] : kLogLevels)
        if (name == level) return value;
    return AV_LOG_QUIET;
}

// -v and --log-level: FFmpeg's own diagnostics (the demuxers', decoders', encoders' and
// protocols' lines), which orvel keeps quiet by default as it says every failure itself.
void AddLogOptions(CLI::App& cmd, std::string& level) {
    // Both options write the same string. CLI11 runs their callbacks after the parse in the order
    // they were added, so with -v --log-level debug, or the two the other way round, the level is
    // debug.
    cmd.add_flag_callback(
        "-v,--verbose", [&level] { level = "warning"; },
        "Show FFmpeg's own warnings and errors as they come (as --log-level warning)");
    std::vector<std::string> names;
    for (const auto& [name, value] : kLogLevels) names.emplace_back(name);
    cmd.add_option("--log-level", level,
                   "How much of FFmpeg's own diagnostics to show on standard error, as FFmpeg's "
                   "-loglevel (default: quiet; orvel says every failure itself)")
        ->type_name("LEVEL")
        ->check(CLI::IsMember(names));
}

// The manual's sections beyond the options: the exit codes, the environment and the files.
std::string ManSections() {
    // One tagged paragraph: .TP, the code in bold as its tag, then the meaning. Each part ends
    // with a line break because roff reads a request only at the start of a line.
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
    // With any other number of words this stays empty and falls through to the usage message, so
    // argv[2] and argv[3] are read only when they exist.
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
    // fputs may only have filled the buffer, so the flush is what finds a full disk or a closed
    // pipe. The program ends after this without reaching main's own test of standard output.
    return std::fflush(stdout) == 0 ? orvel::kExitDone : orvel::kExitFailed;
}

// orvel manifest: the tracks a batch of FOLDER... would render, written out for a scheduler.
struct ManifestCommand {
    CLI::App* command = nullptr;
    // Only inputs, outFolder and format can be set from this command line; the rest of the batch
    // keeps its defaults.
    orvel::BatchOptions batch;
    bool csv = false;
};

void AddManifestCommand(CLI::App& app, ManifestCommand& m) {
    m.command = app.add_subcommand(
        "manifest",
        "Print a manifest of the tracks below FOLDER... (and the files named), with the output "
        "each gets in -o FOLDER, by a batch's rules: one JSON object a line (or CSV), for orvel "
        "render --manifest FILE [--index N|auto]");
    CLI::App& cmd = *m.command;
    cmd.add_option("FOLDER", m.batch.inputs, "Folders to walk (subfolders too) and files")
        ->required()
        ->transform(orvel::NameCheck("FOLDER"));
    cmd.add_option("-o,--output", m.batch.outFolder,
                   "The folder the outputs go to (default: the current folder)")
        ->transform(orvel::NameCheck("-o"));
    cmd.add_option("--format", m.batch.format, "Every output's extension, as mp4, webm or png")
        ->capture_default_str();
    cmd.add_flag("--csv", m.csv,
                 "CSV with a header row (input,output), to add columns of options to");
}

orvel::Status RunManifestCommand(const ManifestCommand& m) {
    orvel::Result<std::vector<orvel::BatchTrack>> tracks = orvel::ListBatch(m.batch);
    if (!tracks) return tracks.error();
    std::vector<orvel::ManifestEntry> entries;
    for (const orvel::BatchTrack& t : *tracks) {
        // An entry gets its input and output and no options, so every other render setting is left
        // to the run that reads the manifest or to columns added later.
        orvel::ManifestEntry e;
        e.input = t.input;
        e.output = t.output;
        entries.push_back(std::move(e));
    }
    const std::string text = orvel::WriteManifest(
        entries, m.csv ? orvel::ManifestForm::Csv : orvel::ManifestForm::JsonLines);
    // The result is not tested here: main flushes standard output after the command and turns a
    // write error into a failure. The count below goes to standard error so that the manifest can
    // be redirected to a file as it is.
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fprintf(stderr, "orvel: %zu tracks\n", entries.size());
    return {};
}

// A command given --look NAME: parsed again with the look's settings before what was typed
// (WithSavedLook). -1 when the command is to run, else the exit code of an error said here.
int ParseWithLook(CLI::App& app, int argc, char** argv, std::vector<std::string>* fromLook) {
    // After a parse, get_subcommands gives the commands that were typed, not those declared. main
    // requires one, so the first in the list is the command that is to run.
    const std::vector<CLI::App*> commands = app.get_subcommands();
    if (commands.empty()) return -1;
    CLI::App& command = *commands.front();
    const CLI::Option* look = command.get_option_no_throw("--look");
    if (!look || look->count() == 0) return -1;
    // The program's own options cannot come before a command that runs: it is the first word.
    const std::vector<std::string> args(argv + 2, argv + argc);
    if (command.get_name() != argv[1]) return -1;
    // fromLook is passed for render alone, since EntryArguments and Besides, which serve that
    // command, are what use the list.
    orvel::Result<std::vector<std::string>> looked = orvel::WithSavedLook(
        app, command, args, command.get_name() == "render" ? fromLook : nullptr);
    orvel::Status parsed =
        looked ? ParseArguments(app, {command.get_name()}, *looked) : orvel::Status(looked.error());
    if (parsed) return -1;
    std::fprintf(stderr, "orvel: %s\n", parsed.message().c_str());
    return orvel::kExitUsage;
}

// orvel looks: the saved looks, the user's and the built-in ones, with what each is for. Files in
// the user's folder that are not looks are said on the error stream; pictures kept there are not.
orvel::Status RunLooks() {
    const std::string folder = orvel::UserLookFolder(std::getenv);
    const orvel::LookListing listing = orvel::ListLooks(folder);
    size_t width = 0;
    for (const orvel::LookEntry& look : listing.looks) width = std::max(width, look.name.size());
    for (const orvel::LookEntry& look : listing.looks)
        std::printf("%-*s  %s  (%s)\n", static_cast<int>(width), look.name.c_str(),
                    look.about.c_str(), look.path.empty() ? "built in" : look.path.c_str());
    for (const std::string& refused : listing.refused)
        std::fprintf(stderr, "orvel: not a look: %s\n", refused.c_str());
    const size_t count = listing.looks.size();
    std::fprintf(stderr, "orvel: %zu look%s, built in%s%s\n", count, count == 1 ? "" : "s",
                 folder.empty() ? "" : " and in ", folder.c_str());
    return {};
}

// Parses the command line: -1 when a command is to run, else the exit code (help, the version,
// or a usage error, already reported). orvel alone is a usage error that shows the commands.
int Parse(CLI::App& app, int argc, char** argv, const std::vector<Command>& commands,
          std::vector<std::string>* fromLook) {
    if (argc == 1) {
        std::fputs(ShortHelp(commands).c_str(), stderr);
        return orvel::kExitUsage;
    }
    const std::string first = argv[1];
    if (first == "help") return Help(app, argc, argv, commands);
    if (first == "generate") return Generate(app, argc, argv);
    const bool known = std::any_of(commands.begin(), commands.end(),
                                   [&](const Command& c) { return first == c.name; });
    if (!first.empty() && first[0] != '-' && !known) {
        std::fprintf(stderr, "orvel: unknown command '%s'; use %s (see orvel --help)\n",
                     first.c_str(), CommandNames(commands).c_str());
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
    return ParseWithLook(app, argc, argv, fromLook);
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
    ManifestCommand manifest;
    AddManifestCommand(app, manifest);
    CLI::App* looksCmd = app.add_subcommand(
        "looks",
        "List the saved looks that --look takes: yours (in ~/.config/orvel/looks, or "
        "$XDG_CONFIG_HOME/orvel/looks) and those shipped with orvel, with what each is for");
    std::string logLevel = "quiet";
    for (CLI::App* command : {render.command, play.command, analyseCmd})
        AddLogOptions(*command, logLevel);
    Outcome outcome;
    const std::atomic<bool>* interrupted = nullptr;  // once the command line is read
    const std::vector<Command> commands = {
        {"render", "music to video, pictures, raw frames or a live stream", render.command,
         [&] { return Render(render, outcome, *interrupted); }},
        {"play", "music in a window, with its sound", play.command,
         [&] { return orvel::RunPlay(play.options, *interrupted); }},
        {"analyse", "the figures of the look for a track", analyseCmd,
         [&] { return orvel::RunAnalyse(analyse, *interrupted); }},
        {"sources", "the sound server's capture sources", sourcesCmd,
         [] { return orvel::RunSources(); }},
        {"info", "a module's descriptor", info.command,
         [&] { return orvel::RunInfo(info.module, info.json); }},
        {"manifest", "a manifest of the tracks below folders, for a scheduler", manifest.command,
         [&] { return RunManifestCommand(manifest); }},
        {"looks", "the saved looks --look takes", looksCmd, [] { return RunLooks(); }},
    };
    if (const int code = Parse(app, argc, argv, commands, &render.fromLook); code >= 0)
        return code;

    // Failures come back as values and are said once; FFmpeg's own lines only when asked for.
    av_log_set_level(LogLevelOf(logLevel));
    // SVT-AV1 prints a page of its own unless its environment says otherwise (before any thread
    // starts, as setenv must be).
    if (logLevel == "quiet") setenv("SVT_LOG", "1", 0);
    interrupted = &orvel::InstallStopSignals();
    render.options.capture = render.capture->count() > 0;
    render.options.composite.titleGiven = render.title->count() > 0;
    play.options.composite.titleGiven = play.title->count() > 0;
    play.options.capture = play.capture->count() > 0;
    orvel::Status status;
    const auto started = std::chrono::steady_clock::now();
    for (const Command& c : commands)
        if (*c.parser) status = c.run();
    // What info and analyse print is their output: a full disk or a closed pipe is a failure.
    if (status && (std::fflush(stdout) != 0 || std::ferror(stdout)))
        status = orvel::Fail(std::string("standard output: cannot write: ") + std::strerror(errno),
                             orvel::FailureOfErrno(errno));
    int code = orvel::kExitDone;
    if (!status) {
        std::fprintf(stderr, "orvel: %s\n", status.message().c_str());
        code = orvel::ExitCode(status.error().kind);
    }
    if (outcome.single)
        code = ReportTask(
            render, outcome, status, code,
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    return code;
}
