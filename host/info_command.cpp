/*
 * Prints what a module reports about itself, one labelled line per fact, and fails when the module
 * cannot be opened or its report is not usable.
 */
#include <cstdio>

#include "host/commands.h"
#include "host/module_host.h"

namespace orvel {

Status RunInfo(const std::string& modulePath) {
    const std::string path = modulePath.empty() ? DefaultModulePath() : modulePath;
    Result<Module> module = Module::Open(path);
    if (!module) return module.error();
    const ModuleReport& r = module->report();
    auto flag = [](bool present) { return present ? "present" : "MISSING"; };
    std::printf("module        %s\n", path.c_str());
    std::printf("name          %s\n", r.name.c_str());
    std::printf("version       %d\n", r.version);
    std::printf("requirements  %u (0x%x)\n", r.requirements, r.requirements);
    std::printf("initialize    %s\n", flag(r.initialize));
    std::printf("render        %s\n", flag(r.render));
    std::printf("reserved A    %s\n", flag(r.reservedA));
    std::printf("reserved B    %s\n", flag(r.reservedB));
    std::fflush(stdout);
    // The facts are printed and flushed first, so they are seen even for an unusable module. Load
    // is called here just for its error.
    if (!r.usable()) return Module::Load(path).error();
    return {};
}

}  // namespace orvel
