/*
 * Opens a module file in stages, each failing with a message that starts with the path: find the
 * file, dlopen it, look up QueryModule, call it, then copy the descriptor's fields into a report.
 * Load() goes on from there, refusing a report that is not usable() before it calls Initialize.
 * info_ points at what QueryModule returned, so it is used only while handle_ keeps the library
 * open.
 */
#include "host/module_host.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "engine/module_checks.h"

namespace orvel {

void Module::Closer::operator()(void* handle) const {
    dlclose(handle);
}

Result<Module> Module::Open(const std::string& path) {
    if (path.empty()) return Fail("--module: empty path");
    // dlopen searches the library path for a bare name; a module is always a file we name.
    const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    if (access(file.c_str(), F_OK) != 0) return Fail(path + ": no such module file");
    if (access(file.c_str(), R_OK) != 0) return Fail(path + ": module file is not readable");
    Module module;
    module.path_ = path;
    // Clears any earlier error, so the text read after a failed dlopen belongs to this call.
    dlerror();
    // RTLD_NOW makes a missing function fail here and not at its first call during a render;
    // RTLD_LOCAL keeps the module's symbols away from libraries loaded later.
    module.handle_.reset(dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL));
    if (!module.handle_) {
        const char* why = dlerror();
        std::string cause = why ? why : "unknown reason";
        // dlerror repeats the file name; keep only the cause after it.
        if (const auto at = cause.rfind(": "); at != std::string::npos)
            cause = cause.substr(at + 2);
        return Fail(path + ": not a loadable module (" + cause + ")");
    }
    auto query = reinterpret_cast<QueryModuleFn>(dlsym(module.handle_.get(), "QueryModule"));
    if (!query) return Fail(path + ": not a visualisation module (no QueryModule entry)");
    module.info_ = query();
    if (!module.info_) return Fail(path + ": QueryModule returned no descriptor");
    ModuleReport& r = module.report_;
    r.name = module.info_->name ? module.info_->name : "(none)";
    r.version = module.info_->version;
    r.requirements = module.info_->requirements;
    r.initialize = module.info_->initialize != nullptr;
    r.render = module.info_->render != nullptr;
    r.reservedA = module.info_->reservedA != nullptr;
    r.reservedB = module.info_->reservedB != nullptr;
    return module;
}

Result<Module> Module::Load(const std::string& path) {
    Result<Module> module = Open(path);
    if (!module) return module;
    const ModuleReport& r = module->report();
    if (!r.usable()) return Fail(path + ": " + MissingOperations(r));
    module->Initialize();
    return module;
}

std::string MissingOperations(const ModuleReport& r) {
    return MissingOperations(r.initialize, r.render, r.reservedA, r.reservedB);
}

std::string DefaultModulePath() {
    if (const char* env = std::getenv("ORVEL_MODULE"); env && *env) return env;
    // readlink writes no terminator, so the string is built from the n bytes it reports. Cutting
    // after the last '/' turns /opt/a/orvel into /opt/a/orvel.so.
    std::vector<char> self(4096);
    const ssize_t n = readlink("/proc/self/exe", self.data(), self.size() - 1);
    if (n <= 0) return "orvel.so";
    std::string path(self.data(), static_cast<size_t>(n));
    return path.substr(0, path.rfind('/') + 1) + "orvel.so";
}

}  // namespace orvel
