// orvel-regress: checks a build of the module against the table of frame checksums.
//   orvel-regress MODULE            compare every scenario; exit 1 on the first difference
//   orvel-regress MODULE --write F  record the table from MODULE into source file F
// Each scenario runs in a fresh load of the module, so every one starts from the load state.
#include <cstdio>
#include <string>

#include "engine/module_loader.h"
#include "tests/regression/scenarios.h"

using namespace orvel::regression;

namespace {

bool RunFresh(const std::string& path, int index, uint32_t crcs[kFramesPerScenario]) {
    orvel::LoadedModule module(path);
    if (!module.info()) {
        std::fprintf(stderr, "orvel-regress: %s\n", module.error().c_str());
        return false;
    }
    RunScenario(*module.info(), kScenarios[index], crcs);
    return true;
}

bool WriteTable(const std::string& path, const uint32_t crcs[][kFramesPerScenario]) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return false;
    std::fprintf(f,
                 "// Recorded by orvel-regress --write from the reference build. Do not edit.\n"
                 "#include \"tests/regression/scenarios.h\"\n\n"
                 "namespace orvel::regression {\n\n"
                 "const uint32_t kExpected[kScenarioCount][kFramesPerScenario] = {\n");
    for (int s = 0; s < kScenarioCount; ++s) {
        std::fprintf(f, "    {  // %s\n", kScenarios[s].name);
        for (int frame = 0; frame < kFramesPerScenario; ++frame) {
            std::fprintf(f, "%s0x%08X,%s", frame % 6 == 0 ? "        " : " ",
                         static_cast<unsigned>(crcs[s][frame]), frame % 6 == 5 ? "\n" : "");
        }
        std::fprintf(f, "    },\n");
    }
    std::fprintf(f, "};\n\n}  // namespace orvel::regression\n");
    return std::fclose(f) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && !(argc == 4 && std::string(argv[2]) == "--write")) {
        std::fprintf(stderr, "usage: orvel-regress MODULE [--write TABLE.cpp]\n");
        return 2;
    }
    static uint32_t crcs[kScenarioCount][kFramesPerScenario];
    for (int s = 0; s < kScenarioCount; ++s) {
        if (!RunFresh(argv[1], s, crcs[s])) return 1;
    }
    if (argc == 4) {
        if (!WriteTable(argv[3], crcs)) {
            std::fprintf(stderr, "orvel-regress: cannot write %s\n", argv[3]);
            return 1;
        }
        return 0;
    }
    int failed = 0;
    for (int s = 0; s < kScenarioCount; ++s) {
        const std::string diff = CompareWithTable(s, crcs[s]);
        std::printf("%-14s %s\n", kScenarios[s].name, diff.empty() ? "ok" : diff.c_str());
        failed += !diff.empty();
    }
    std::printf("%d passed, %d failed\n", kScenarioCount - failed, failed);
    return failed ? 1 : 0;
}
