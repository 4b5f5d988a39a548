// `orvel render --manifest FILE --dry-run`: what a run of the manifest would do, before it is
// submitted. Each entry is read as its task reads it (its options through the command line's own
// parser and checks), its input opened as the task opens it (a URL is not fetched: what a server
// answers now says little of what it answers a task later) and the place of its output checked,
// and nothing is rendered or written. One line an entry on standard output, "INDEX STATE: ...",
// the states
//   to do          the task would render it
//   done           its output is there: the task would skip it
//   missing input  no such file
//   unreadable     the input cannot be read, or is no audio FFmpeg reads
//   bad entry      an option wrong for the track (the task would exit 2)
//   cannot write   the output's folder cannot be made or written
// then a summary, and last the entries still to do as an array range list ("0-4,7,9"; an
// empty line when there are none), which `sbatch --array`, `--entries` and a Kubernetes Job take.
#pragma once

#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "engine/result.h"
#include "host/cli/commands.h"
#include "host/cli/manifest.h"

namespace orvel {

// The render options of one entry, as its task would parse them (a usage error when they are
// wrong for it).
using ParseEntry = std::function<Result<RenderOptions>(const ManifestEntry&)>;

// Checks the entries at `indices` of `manifest` (its outputs named). Fine when none of them
// would fail; else the failure a batch of them would end with: of the kind of the one entry when
// there is one (2 for a bad entry, 1 for a missing input, ...), else temporary when any failure
// may pass, else lasting.
Status DryRunManifest(const Manifest& manifest, const std::vector<size_t>& indices,
                      const ParseEntry& parse, const std::atomic<bool>& interrupted,
                      std::FILE* out = stdout);

// What --count and --dry-run were given: --entries and --index as typed, and which of the two.
struct PlanRequest {
    std::string entries, index;
    bool count = false;  // else the dry run
};

// --count (the number of entries --entries names, or --index's one) or --dry-run of them, on
// standard output.
Status PlanManifest(const Manifest& manifest, const PlanRequest& request, const ParseEntry& parse,
                    const std::atomic<bool>& interrupted);

}  // namespace orvel
