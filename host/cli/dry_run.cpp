/*
 * Tells entry by entry what a run of a manifest would do, without rendering. PlanManifest turns
 * the request into a list of entry indices and either prints its length or hands it to
 * DryRunManifest. That runs Check on each index, prints the Verdict at once, and tallies it by
 * State for the summary, the list of entries still to do and the returned status. Check stops at
 * the first finding that settles an entry; its last step, Writable, makes and removes a probe
 * file.
 */
#include "host/cli/dry_run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "host/cli/batch.h"
#include "host/input/audio_source.h"
#include "host/io_failure.h"
#include "host/output/formats.h"
#include "host/output/output_file.h"
#include "host/output/sink.h"
#include "host/secrets.h"

namespace orvel {

namespace {

namespace fs = std::filesystem;

// The states, in the order the summary counts them.
enum class State { ToDo, Done, Missing, Unreadable, Bad, Unwritable };
// Indexed by State's integer value, as kCounted is, so a new state needs its place in the enum and
// in both tables.
constexpr const char* kStates[] = {"to do",      "done",      "missing input",
                                   "unreadable", "bad entry", "cannot write"};
// Singular, then plural: the summary takes the first for a count of 1 and the second otherwise, 0
// included.
constexpr const char* kCounted[][2] = {{"to do", "to do"},
                                       {"done", "done"},
                                       {"missing input", "missing inputs"},
                                       {"unreadable", "unreadable"},
                                       {"bad entry", "bad entries"},
                                       {"cannot write", "cannot write"}};

struct Verdict {
    State state = State::ToDo;
    std::string detail;
    // A missing input leaves this at its default, so it ends as a lasting failure.
    Failure kind = Failure::Lasting;  // for the states that fail
};

// Whether the task could write `output`: its folder takes a new file (an empty one is made and
// removed again, which tells what permissions alone do not: a read-only file system, a folder
// that refuses even root), and the name fits it; a folder that is not there yet is made by the
// task in the nearest one that is, which must take a new entry.
Status Writable(const std::string& output) {
    // A picture sequence's output is a pattern, not a file name, so the name of picture 1 stands
    // in for it.
    Result<OutputKind> kind = KindOfOutput(output);
    const std::string file =
        kind && *kind == OutputKind::PictureSequence ? ExpandPattern(output, 1) : output;
    fs::path folder = fs::path(file).parent_path();
    if (folder.empty()) folder = ".";
    std::error_code ignored;
    // Climbs to the nearest folder that exists: for "a/b/c.png" with only "a" there, it ends at
    // "a". A relative path with no existing part runs out empty and becomes the current folder.
    fs::path there = folder;
    while (!there.empty() && !fs::exists(there, ignored)) there = there.parent_path();
    if (there.empty()) there = ".";
    if (there == folder) {
        if (Status s = CheckWritable(file, output); !s) return s;
    } else if (!fs::is_directory(there, ignored)) {
        return Fail(output + ": cannot make its folder: " + there.string() + " is a file");
    }
    // A name of its own: not a render's temporary name (which another run could take for a
    // leftover), and not one a check in another container, where orvel has the same PID, makes.
    const std::string probe = (there / (std::string(".orvel-") + RunName() + "-dry-run")).string();
    // O_EXCL makes the open fail if the name is taken, so no existing file is opened here or
    // removed below.
    const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 || close(fd) != 0) {
        // Kept before unlink, which may change errno. After a failed open there is nothing of ours
        // to remove; after a failed close there is.
        const int error = errno;
        if (fd >= 0) unlink(probe.c_str());
        return Fail(output +
                        (there == folder ? ": cannot write in " : ": cannot make its folder in ") +
                        there.string() + ": " + std::strerror(error),
                    FailureOfErrno(error));
    }
    unlink(probe.c_str());
    return {};
}

// The order decides the state: an entry whose output is finished is done even if its options are
// wrong, and the output's folder is probed only once options and input have passed.
Verdict Check(const Manifest& m, const ManifestEntry& e, const ParseEntry& parse,
              const std::atomic<bool>& interrupted) {
    if (FinishedOutput(e.output)) return {State::Done, e.output + " is there"};
    const std::string where = m.path + " line " + std::to_string(e.line) + ": ";
    Result<RenderOptions> options = parse(e);
    if (!options) {
        // The checks of an entry's own paths name its line already.
        const std::string& why = options.message();
        // rfind at position 0 asks whether the message starts with `where`, so the manifest's line
        // is not named twice.
        return {State::Bad, why.rfind(where, 0) == 0 ? why : where + why, Failure::Usage};
    }
    // The check runs on a copy, so checkOnly is not set in the options used to open the input
    // below.
    RenderOptions checked = *options;
    checked.checkOnly = true;
    if (Status s = RunRender(checked, interrupted); !s)
        return {State::Bad, where + s.message(), Failure::Usage};
    if (!IsUrl(e.input)) {
        struct stat st {};
        // Other stat errors, such as a refused permission, go on to OpenInput and are reported by
        // how it fails.
        if (stat(e.input.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR))
            return {State::Missing, e.input + ": no such file"};
        Result<std::unique_ptr<AudioSource>> opened =
            OpenInput(options->audio, false, "", options->audioStream, options->timeout);
        if (!opened) {
            const Failure kind = opened.error().kind;
            // A usage failure here means the options do not suit this input, so the entry is bad
            // rather than unreadable.
            if (kind == Failure::Usage) return {State::Bad, where + opened.message(), kind};
            return {State::Unreadable, opened.message(), kind};
        }
    }
    if (Status s = Writable(e.output); !s) return {State::Unwritable, s.message(), s.error().kind};
    return {State::ToDo,
            e.input + " -> " + e.output + (IsUrl(e.input) ? " (a URL: not opened)" : "")};
}

}  // namespace

// Each index must lie within m.entries; it is not checked here.
Status DryRunManifest(const Manifest& m, const std::vector<size_t>& indices,
                      const ParseEntry& parse, const std::atomic<bool>& interrupted,
                      std::FILE* out) {
    size_t counts[std::size(kStates)] = {};
    std::vector<size_t> left;
    std::optional<Error> only;  // the one entry's failure
    bool temporary = false;
    for (const size_t i : indices) {
        if (interrupted) return Fail("interrupted: the dry run stopped", Failure::Interrupted);
        const Verdict v = Check(m, m.entries[i], parse, interrupted);
        std::fprintf(out, "%zu %s: %s\n", i, kStates[static_cast<int>(v.state)],
                     MaskSecrets(v.detail).c_str());
        // Flushed line by line, so a pipe or log shows each verdict as soon as it is known.
        std::fflush(out);
        ++counts[static_cast<int>(v.state)];
        if (v.state == State::ToDo) left.push_back(i);
        if (v.state != State::ToDo && v.state != State::Done) {
            // Later failures overwrite earlier ones; it is read only when a single entry was
            // checked.
            only = Fail(v.detail, v.kind);
            temporary = temporary || v.kind == Failure::Temporary;
        }
    }
    std::string summary;
    size_t failing = 0;
    for (size_t s = 0; s < std::size(kStates); ++s) {
        if (s >= 2) failing += counts[s];
        // States with no entries are skipped except "to do", so a finished manifest of three reads
        // "0 to do, 3 done".
        if (counts[s] == 0 && s != 0) continue;
        summary += (summary.empty() ? "" : ", ") + std::to_string(counts[s]) + " " +
                   kCounted[s][counts[s] == 1 ? 0 : 1];
    }
    const size_t all = m.entries.size();
    const std::string checked =
        indices.size() == all
            ? std::to_string(all) + (all == 1 ? " entry" : " entries")
            : std::to_string(indices.size()) + " of " + std::to_string(all) + " entries";
    std::fprintf(out, "%s, %s: %s\n%s\n", m.path.c_str(), checked.c_str(), summary.c_str(),
                 EntryList(left).c_str());
    // ferror also catches a write that failed earlier in the loop, which the last flush alone
    // might not report.
    if (std::fflush(out) != 0 || std::ferror(out))
        return Fail(std::string("standard output: cannot write: ") + std::strerror(errno),
                    FailureOfErrno(errno));
    if (failing == 0) return {};
    if (indices.size() == 1) return *only;
    // One failure that may pass makes the whole result temporary, since running again could get
    // further.
    return Fail(std::to_string(failing) + " of the " + std::to_string(indices.size()) +
                    " entries checked would fail (listed above)",
                temporary ? Failure::Temporary : Failure::Lasting);
}

Status PlanManifest(const Manifest& manifest, const PlanRequest& request, const ParseEntry& parse,
                    const std::atomic<bool>& interrupted) {
    const size_t all = manifest.entries.size();
    Result<std::vector<size_t>> chosen = ParseEntryList(request.entries, all);
    // Whatever its own kind, a bad list or index ends as a usage error.
    if (!chosen) return AsKind(chosen.error(), Failure::Usage);
    if (!request.index.empty()) {
        // The index found replaces the whole list with that one entry.
        Result<size_t> index = ManifestIndex(request.index, all, std::getenv, request.entries);
        if (!index) return AsKind(index.error(), Failure::Usage);
        *chosen = {*index};
    }
    // Comes after both selections are parsed, so a wrong one fails without printing a number, and
    // no entry is checked for a count.
    if (request.count) {
        std::printf("%zu\n", chosen->size());
        return {};
    }
    return DryRunManifest(manifest, *chosen, parse, interrupted);
}

}  // namespace orvel
