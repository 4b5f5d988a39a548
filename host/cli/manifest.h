// A manifest: the tracks of a run, one entry each, that `orvel render --manifest FILE` renders
// (all of them as a batch, or the one at --index, as a scheduler's array task does). Three forms,
// chosen by the file's extension: .csv (a header row naming the columns: input, output, and
// render options by their long names), .jsonl/.ndjson/.json (one JSON object a line, the same
// names as keys) and any other name plain text (one input a line; blank lines and lines starting
// with '#' left out). Entries count from 0, as the schedulers' indices do. Nothing here checks an
// option's value: the command line's own parser does, for the entry that is rendered.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/result.h"

namespace orvel {

enum class ManifestForm { Text, Csv, JsonLines };

struct ManifestEntry {
    int line = 0;        // where the entry starts in the file, from 1, for messages
    std::string input;   // as written: a file name (relative to the current folder) or a URL
    std::string output;  // empty: named in the -o folder by the batch's rules
    // Render options for this track alone: the long name without dashes, and the value as text
    // ("true" or "false" for a flag), in the order written.
    std::vector<std::pair<std::string, std::string>> options;
};

struct Manifest {
    std::string path;
    ManifestForm form = ManifestForm::Text;
    std::vector<ManifestEntry> entries;
};

ManifestForm ManifestFormOf(const std::string& path);

// Reads the entries of `text` in `form`; an error names `path`, the line and the cause. A
// malformed line fails the whole manifest, since the entries after it could not be counted.
Result<Manifest> ParseManifest(const std::string& text, ManifestForm form, const std::string& path);
// Reads the file (standard input is no manifest: every task must read the same entries).
Result<Manifest> ReadManifest(const std::string& path);

// Names the outputs: an entry without one gets `folder`/NAME.`format` by the batch's rules (NAME
// from the input's file name, clashes kept apart in the entries' order, so every task names
// alike). Refuses `format` when it is not one file's extension, an output that is a live stream,
// and two entries writing one output.
Status NameManifestOutputs(Manifest& manifest, const std::string& folder,
                           const std::string& format);

// What a manifest's entry may reach, checked before it is rendered (a manifest may be written by
// someone other than whoever runs it): its output stays inside `folder` (the -o folder; empty:
// the current one), neither climbing out with "..", nor absolute elsewhere, nor through a symlink;
// a title file is a file inside the manifest's own folder (symlinks followed); a background is a
// colour, "input" or a local file, and a URL (or any other FFmpeg protocol) only when
// `allowUrls`; a title holds at most the most a title may. Relative names are taken from the
// current folder, as everywhere. An error names the manifest's line and the entry's value.
Status CheckManifestEntry(const Manifest& manifest, const ManifestEntry& entry,
                          const std::string& folder, bool allowUrls);

// Whether FFmpeg would open `value` through a protocol ("scheme:rest": http:, concat:, pipe:,
// file:...) rather than as a local file's name.
bool NamesAProtocol(const std::string& value);

// Why the render option `name` (long, without dashes) cannot be given for one track (it belongs to
// the whole run, or has a column of its own), or empty when it can.
std::string WhyNotPerTrack(const std::string& name);

// The entries an --entries value names, as an array range list: numbers and ranges from 0
// ("0-4,7,9", what --dry-run's last line gives), each below `entries`; in order, each once.
// Empty: every entry.
Result<std::vector<size_t>> ParseEntryList(const std::string& text, size_t entries);
// Indices in order as an array range list, runs joined: {0,1,2,3,4,7,9} gives "0-4,7,9".
std::string EntryList(const std::vector<size_t>& indices);

// The entry an --index value names: a number from 0, or "auto" for the array index the scheduler
// gives the task (SLURM_ARRAY_TASK_ID, JOB_COMPLETION_INDEX or AWS_BATCH_JOB_ARRAY_INDEX, the
// first that is set). With `only` (an --entries list) the index counts among those entries: task
// N renders the Nth of them, so that an array of their count renders them (a Kubernetes Job's
// completions, an array past Slurm's MaxArraySize). `getenv` reads the environment.
Result<size_t> ManifestIndex(const std::string& text, size_t entries,
                             const std::function<const char*(const char*)>& getenv,
                             const std::string& only = "");

// A manifest written out: each entry's input and output, as JSON lines or CSV (every option name
// used becomes a column).
std::string WriteManifest(const std::vector<ManifestEntry>& entries, ManifestForm form);

}  // namespace orvel
