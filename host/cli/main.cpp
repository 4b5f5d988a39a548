// orvel: renders music to video, pictures or a live window with a visualisation module loaded
// as a plugin. This file only reads the command line and reports the outcome.

#include <CLI/CLI.hpp>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/cli/batch.h"
#include "host/cli/command_line.h"
#include "host/cli/commands.h"
#include "host/cli/stop_signals.h"

extern "C" {
#include <libavutil/log.h>
}

#ifndef ORVEL_VERSION
#define ORVEL_VERSION "0"
#endif

namespace {

void AddLook(CLI::App& cmd, orvel::LookOptions& look) {
    cmd.add_option("--module", look.module,
                   "Module file to load (default: $ORVEL_MODULE, else orvel.so beside orvel)")
        ->transform(orvel::NameCheck("--module"));
    cmd.add_option("--zoom", look.zoom,
                   "Output pixels per module pixel (default: the flower fills ~80% of the height)")
        ->transform(orvel::NumberCheck("--zoom", 1, 64));
    cmd.add_option("--fade", look.fade,
                   "Trails: share of the picture kept every 1/60 s, 0..1; 0 clears it")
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
                return orvel::Fail(std::string(option) +
                                   ": for a batch only (several AUDIO files, a folder, or -o "
                                   "ending in /)");
        render.audio = audio.empty() ? "" : audio.front();
        return orvel::RunRender(render, interrupted);
    }
    if (render.capture)
        return orvel::Fail("--capture: one source at a time, not with a batch of files");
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
        ->transform(orvel::NameCheck("--title-file"));
    cmd.add_option("--font", c.font,
                   "The title's font as a fontconfig pattern, e.g. 'DejaVu Serif:italic' "
                   "(default: DejaVu Sans bold)")
        ->transform(orvel::NameCheck("--font"));
    return title;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"orvel " ORVEL_VERSION
                 ": music to video, pictures or a live window, drawn by a visualisation module",
                 "orvel"};
    app.set_version_flag("--version", "orvel " ORVEL_VERSION);
    app.require_subcommand(1);

    orvel::RenderOptions render;
    std::vector<std::string> renderAudio;
    orvel::BatchOptions batch;
    CLI::App* renderCmd = app.add_subcommand(
        "render",
        "Render AUDIO (default: the built-in demo track) to OUT. OUT's extension chooses: .mp4 "
        ".mkv .mov (H.264 + AAC), .webm (VP9 + Opus), .png (one frame, at --at), a name with %d "
        "ending in .png (one picture per frame), .gif (an animated GIF that loops, with a "
        "palette made for the clip; no sound), - (raw BGRA frames on standard output), or a "
        "live stream: rtmp:// (FLV), srt://, udp://, tcp:// (MPEG-TS), sent in real time. Several "
        "AUDIO files, a folder, or -o ending in / render a batch: each input to OUT/NAME.mp4 (see "
        "--format), several at a time.");
    renderCmd
        ->add_option("AUDIO", renderAudio,
                     "Audio or video file to visualise; - for standard input, or a URL; several "
                     "files or folders (their media files, subfolders too) for a batch")
        ->transform(orvel::NameCheck("AUDIO"));
    CLI::Option* renderCapture = AddCapture(*renderCmd, render.captureName);
    renderCmd
        ->add_option("-o,--output", render.out,
                     "Output file or live-stream URL (default: AUDIO's name with .mp4, in this "
                     "folder); for a batch, the folder")
        ->transform(orvel::NameCheck("-o"));
    renderCmd->add_option("--size", render.size,
                          "Picture size WxH (default: 1280x720; 480x270 for .gif)");
    renderCmd->add_option("--fps", render.fps,
                          "Frames per second: 30, 29.97, 30000/1001, ... (default: 60; 20 for "
                          ".gif)");
    renderCmd
        ->add_option("--start", render.start, "Start time in the audio (seconds or [HH:]MM:SS)")
        ->transform(orvel::TimeCheck("--start"));
    renderCmd->add_option("--duration", render.duration, "How much to render (default: to the end)")
        ->transform(orvel::TimeCheck("--duration"));
    renderCmd
        ->add_option("--at", render.at, "For .png: the time of the frame (default: the middle)")
        ->transform(orvel::TimeCheck("--at"));
    renderCmd
        ->add_option("--crf", render.crf,
                     "Video quality, lower is better: 0 to 51 for H.264 (default 20), 0 to 63 for "
                     "VP9 (default 32)")
        ->transform(orvel::NumberCheck("--crf", 0, 63, true));
    renderCmd
        ->add_option("--preset", render.preset,
                     "Encoder speed against size (H.264 presets; VP9 follows them; default: "
                     "medium with motion searched for whole macroblocks only and 2 reference "
                     "frames: 30% less work for the same quality and size on the flower; "
                     "medium: the full search)")
        ->check(CLI::IsMember({"ultrafast", "superfast", "veryfast", "faster", "fast", "medium",
                               "slow", "slower", "veryslow"}));
    renderCmd->add_flag("--transparent", render.transparent,
                        "Output with alpha, the flower's brightness as its opacity, to lay over "
                        "anything: .mov (ProRes 4444 + PCM), .webm (VP9 with alpha + Opus), .png "
                        "(RGBA)");
    renderCmd->add_flag("-q,--quiet", render.quiet, "No progress bar and no summary");
    renderCmd
        ->add_option("--format", batch.format,
                     "A batch's outputs: the extension of each, as mp4, mkv, mov, webm, png or gif")
        ->capture_default_str();
    renderCmd
        ->add_option("-j,--jobs", batch.jobs,
                     "A batch's renders at a time (default: half the cores, at least 1)")
        ->transform(orvel::NumberCheck("--jobs", 1, 256, true));
    renderCmd->add_flag("--skip-existing", batch.skipExisting,
                        "A batch leaves out the inputs whose output exists");
    renderCmd->add_flag("--report-progress", render.reportProgress)->group("");  // a batch's child
    AddLook(*renderCmd, render.look);
    CLI::Option* renderTitle = AddComposite(*renderCmd, render.composite);

    orvel::PlayOptions play;
    CLI::App* playCmd = app.add_subcommand(
        "play",
        "Play AUDIO (default: the demo track) in a window. Keys: space pause, left/right seek 5 s, "
        "f fullscreen, q or Esc quit.");
    playCmd->add_option("AUDIO", play.audio, "Audio or video file to play; - or a URL")
        ->transform(orvel::NameCheck("AUDIO"));
    CLI::Option* playCapture = AddCapture(*playCmd, play.captureName);
    playCmd->add_option("--size", play.size, "Window size WxH")->capture_default_str();
    playCmd->add_option("--start", play.start, "Start time in the audio")
        ->transform(orvel::TimeCheck("--start"));
    AddLook(*playCmd, play.look);
    CLI::Option* playTitle = AddComposite(*playCmd, play.composite);

    orvel::AnalyseOptions analyse;
    CLI::App* analyseCmd = app.add_subcommand(
        "analyse",
        "Print the figures of the look for AUDIO (default: the demo track): how often the flower "
        "is a closed ring, collapsed or quiet, how its petals spread and move. With -o, also a "
        "heat map of the 24 petal levels (bass at the bottom) and the quiet frames (blue).");
    analyseCmd->add_option("AUDIO", analyse.audio, "Audio or video file")
        ->transform(orvel::NameCheck("AUDIO"));
    analyseCmd->add_option("-o,--output", analyse.output, "Heat map picture (.png)")
        ->transform(orvel::NameCheck("-o"));
    AddLook(*analyseCmd, analyse.look);

    CLI::App* sourcesCmd = app.add_subcommand(
        "sources",
        "List the sound server's capture sources for --capture: monitors (what an output plays) "
        "and microphones, with the defaults marked");

    std::string infoModule;
    CLI::App* infoCmd = app.add_subcommand(
        "info", "Load MODULE (default: orvel.so beside orvel) and print its descriptor");
    infoCmd->add_option("MODULE", infoModule, "Module file")->transform(orvel::NameCheck("MODULE"));
    bool infoJson = false;
    infoCmd->add_flag("--json", infoJson, "Print the descriptor as one JSON object, for scripts");

    if (argc == 1) {
        std::fputs(app.help().c_str(), stdout);
        return 0;
    }
    if (const std::string first = argv[1]; !first.empty() && first[0] != '-' && first != "render" &&
                                           first != "play" && first != "info" &&
                                           first != "analyse" && first != "sources") {
        std::fprintf(stderr,
                     "orvel: unknown command '%s'; use render, play, analyse, sources or info (see "
                     "orvel --help)\n",
                     first.c_str());
        return 2;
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
        return 2;
    }

    av_log_set_level(AV_LOG_QUIET);  // failures come back as values and are reported once
    const std::atomic<bool>& interrupted = orvel::InstallStopSignals();

    render.capture = renderCapture->count() > 0;
    render.composite.titleGiven = renderTitle->count() > 0;
    play.composite.titleGiven = playTitle->count() > 0;
    play.capture = playCapture->count() > 0;
    orvel::Status status;
    if (*sourcesCmd)
        status = orvel::RunSources();
    else if (*renderCmd)
        status = Render(*renderCmd, render, renderAudio, batch, interrupted);
    else if (*playCmd)
        status = orvel::RunPlay(play, interrupted);
    else if (*analyseCmd)
        status = orvel::RunAnalyse(analyse, interrupted);
    else if (*infoCmd)
        status = orvel::RunInfo(infoModule, infoJson);
    // What info and analyse print is their output: a full disk or a closed pipe is a failure.
    if (status && (std::fflush(stdout) != 0 || std::ferror(stdout)))
        status = orvel::Fail(std::string("standard output: cannot write: ") + std::strerror(errno));
    if (!status) {
        std::fprintf(stderr, "orvel: %s\n", status.message().c_str());
        return 1;
    }
    return 0;
}
