// Loads a visualisation module from a file the way a host does: open the library, look up
// QueryModule, read the descriptor. The handle owns the library and closes it when destroyed,
// which unloads the module and so resets all of its state. dlopen on Linux, LoadLibrary on
// Windows.
#pragma once

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <memory>
#include <string>
#include <type_traits>

#include "module/module_info.h"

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
    return dlerror();
}
#endif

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
    std::unique_ptr<std::remove_pointer_t<LibraryHandle>, LibraryCloser> handle_;
    const ModuleInfo* info_ = nullptr;
    std::string error_;
};

}  // namespace orvel
