// `orvel sources`: the sound server's capture sources, as --capture names them.
#include <algorithm>
#include <cstdio>

#include "host/cli/commands.h"
#include "host/input/capture.h"

namespace orvel {

// `orvel sources`: one line per source, monitors and microphones marked, the default input and
// the default output's monitor flagged.
Status RunSources() {
    Result<std::vector<CaptureSource>> sources = ListCaptureSources();
    if (!sources) return sources.error();
    if (sources->empty()) {
        std::puts("The sound server offers no capture sources.");
        return {};
    }
    size_t width = 4;
    for (const CaptureSource& s : *sources) width = std::max(width, s.name.size());
    for (const CaptureSource& s : *sources) {
        std::string flags;
        if (s.defaultOutput) flags += "  [default output: what --capture takes]";
        if (s.isDefault) flags += "  [default input]";
        std::printf("%-10s  %-*s  %s%s\n", s.monitor ? "monitor" : "microphone",
                    static_cast<int>(width), s.name.c_str(), s.description.c_str(), flags.c_str());
    }
    return {};
}

}  // namespace orvel
