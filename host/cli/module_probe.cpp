// orvel-info-x86, and orvel-info-x86.exe / orvel-info-x64.exe under Wine: read the descriptor of a
// module that `orvel info` cannot load itself, being built for another width or system. Loads
// MODULE as a host does, calls none of its operations, and prints one "key value" line a field
// (the name in hexadecimal, so that any bytes survive); on failure one line on standard error
// giving the cause, and exit status 1. Needs nothing beyond the C++ library.
#include <cstdio>
#include <string>

#include "engine/module_loader.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: orvel-info-x86 MODULE\n", stderr);
        return 2;
    }
    const std::string path = argv[1];
    const orvel::LoadedModule module(path);
    if (!module.info()) {
        // The loader's messages start with the path; orvel names the file itself.
        std::string cause = module.error();
        if (cause.compare(0, path.size() + 2, path + ": ") == 0) cause.erase(0, path.size() + 2);
        std::fprintf(stderr, "%s\n", cause.c_str());
        return 1;
    }
    const ModuleInfo& m = *module.info();
    std::printf("bits %d\nversion %d\nrequirements %u\nname ", static_cast<int>(sizeof(void*) * 8),
                static_cast<int>(m.version), static_cast<unsigned>(m.requirements));
    if (!m.name) std::printf("-");
    for (int i = 0; m.name && m.name[i] && i < 4096; ++i)
        std::printf("%02x", static_cast<unsigned char>(m.name[i]));
    std::printf("\ninitialize %d\nrender %d\nreservedA %d\nreservedB %d\n", m.initialize != nullptr,
                m.render != nullptr, m.reservedA != nullptr, m.reservedB != nullptr);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
