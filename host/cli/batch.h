// Many files at once: `orvel render A.flac B.mp3 music/ -o out/` renders every input to
// out/NAME.EXT, each in a child `orvel render` process of its own (the module keeps its state in
// the loaded library, so two renders in one process would share one animation), several at a
// time, with one progress display and a summary. A bad file never stops the others; the command
// fails if any file failed. Names from outside are only ever arguments, never a shell's text.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "engine/result.h"
#include "host/output/formats.h"

namespace orvel {

// Whether this render command is a batch: several AUDIO arguments, a folder as AUDIO, or one
// file with -o naming a folder by a trailing '/'. One file with any other -o stays a single
// render, as before (an existing folder there is still refused).
bool IsBatch(const std::vector<std::string>& audio, const std::string& out);

// Whether a folder's file `name` is taken as an input: media extensions are, names of obvious
// non-media (pictures, text, playlists, cue sheets, archives) are not, and other names are when
// FFmpeg opens `path` and finds an audio stream.
bool IsMediaFile(const std::string& path, const std::string& name);

// The outputs in `folder` for inputs named `relatives` (below their root, or the file's name):
// each the name with `format` as its extension, names that clash kept apart (see batch.cpp), in
// the inputs' order, so that the same inputs are always named alike.
std::vector<std::string> OutputNames(const std::vector<std::string>& relatives,
                                     const std::string& folder, const std::string& format,
                                     OutputKind kind);

// Whether `output` is there, finished (every output is renamed into place only when complete; a
// picture sequence by its first picture).
bool FinishedOutput(const std::string& output);

// One entry of a manifest, as a batch runs it: a child `orvel render ARGUMENTS...` (which reads
// the entry itself), shown as INPUT to OUTPUT.
struct BatchTrack {
    size_t index = 0;
    std::string input, output;
    std::vector<std::string> arguments;
};

struct BatchOptions {
    std::vector<std::string> inputs;  // files (rendered whatever their name) and folders
    std::string outFolder;            // empty: the current folder (files only)
    std::string format = "mp4";       // every output's extension: any kind of one file
    int jobs = 0;                     // renders at a time; 0: half the thread budget, at least 1
    int threads = 0;  // --threads: the budget the children share; 0: what the process is given
    bool skipExisting = false;
    bool quiet = false;  // failures and the final count only
    // A manifest's entries instead of inputs: every one is rendered whose output is not there.
    std::vector<BatchTrack> tracks;
    std::string manifest;    // its name, for the messages
    bool report = false;     // a JSON line for every file (report.h)...
    std::string reportFile;  // ...appended to this file; empty: on standard output
    std::string progress;    // --progress: the batch's records of all its files (progress.h)
    // The options every child gets, as arguments (an option and its value in one, as
    // "--size=640x360"): the render command's own, as they were given.
    std::vector<std::string> renderArguments;
    // Checks the shared options once, on a would-be output named OUTPUT for INPUT, before any
    // child starts: an option that is wrong for every file is one message, not one per file.
    std::function<Status(const std::string& input, const std::string& output)> check;
};

// The inputs and their outputs as a batch of `options` would render them (the folder walk and its
// rules), without making anything: what `orvel manifest` writes. A folder that cannot be read is
// an error.
Result<std::vector<BatchTrack>> ListBatch(const BatchOptions& options);

// Gathers the inputs, names the outputs, runs the children and prints the progress and the
// summary on standard error. `cancel` (Ctrl-C) stops every child, which removes its own partial
// output, and starts no more. An error: bad options, an output folder that cannot be written,
// a folder with no media in it, or "N of M files failed" after the summary.
Status RunBatch(const BatchOptions& options, const std::atomic<bool>& cancel);

}  // namespace orvel
