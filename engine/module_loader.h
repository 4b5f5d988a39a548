// The core of loading a visualisation module as a host does, header-only so that the small
// helpers built with other compilers (orvel-info-x86, the Windows test host) share it: open the
// library (dlopen on Linux, LoadLibrary on Windows), look up QueryModule, read the descriptor, and
// say which of the four operations a descriptor lacks. The handle owns the library; destroying it
// unloads the module and so resets its state. engine/module.h builds the engine's loader on it.
#pragma once

// Before windows.h, which defines `cdecl` as a macro of its own: the module's operation types
// must be read with their calling convention intact.
#include "module/module_info.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <memory>
#include <string>
#include <type_traits>
#include <utility>

namespace orvel {

#if defined(_WIN32)
using LibraryHandle = HMODULE;
struct LibraryCloser {
    void operator()(HMODULE handle) const { FreeLibrary(handle); }
};
inline HMODULE OpenLibrary(const std::string& path) {
    return LoadLibraryA(path.c_str());
}
inline void* FindSymbol(HMODULE handle, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(handle, name));
}
inline std::string LastLoadError(const std::string& path) {
    return path + ": LoadLibrary failed with error " + std::to_string(GetLastError());
}
#else
using LibraryHandle = void*;
struct LibraryCloser {
    void operator()(void* handle) const { dlclose(handle); }
};
inline void* OpenLibrary(const std::string& path) {
    return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}
inline void* FindSymbol(void* handle, const char* name) {
    return dlsym(handle, name);
}
inline std::string LastLoadError(const std::string&) {
    const char* why = dlerror();
    return why ? why : "unknown reason";
}
#endif

using LibraryPtr = std::unique_ptr<std::remove_pointer_t<LibraryHandle>, LibraryCloser>;

// Empty for a descriptor with all four operations; otherwise the message a host shows after the
// module's name ("the module's descriptor has no Render, reserved B operation").
inline std::string MissingOperations(bool initialize, bool render, bool reservedA, bool reservedB) {
    std::string missing;
    for (auto [present, name] : {std::pair{initialize, "Initialize"},
                                 {render, "Render"},
                                 {reservedA, "reserved A"},
                                 {reservedB, "reserved B"}})
        if (!present) missing += std::string(missing.empty() ? "" : ", ") + name;
    return missing.empty() ? missing : "the module's descriptor has no " + missing + " operation";
}

inline std::string MissingOperations(const ModuleInfo& info) {
    return MissingOperations(info.initialize != nullptr, info.render != nullptr,
                             info.reservedA != nullptr, info.reservedB != nullptr);
}

// A library opened and its descriptor read; nothing of it called.
class LoadedModule {
  public:
    // On failure, info() is null and error() says why.
    explicit LoadedModule(const std::string& path) {
        handle_.reset(OpenLibrary(path));
        if (!handle_) {
            error_ = LastLoadError(path);
            return;
        }
        QueryModuleFn query = this->query();
        if (!query) {
            error_ = path + ": no QueryModule entry";
            return;
        }
        info_ = query();
        if (!info_) error_ = path + ": QueryModule returned no descriptor";
    }

    const ModuleInfo* info() const { return info_; }
    const std::string& error() const { return error_; }
    QueryModuleFn query() const {
        return reinterpret_cast<QueryModuleFn>(FindSymbol(handle_.get(), "QueryModule"));
    }

  private:
    LibraryPtr handle_;
    const ModuleInfo* info_ = nullptr;
    std::string error_;
};

}  // namespace orvel
