// Loads a visualisation module from a file the way a host does: open the library, look up
// QueryModule, read the descriptor. The handle owns the library and closes it when destroyed,
// which unloads the module and so resets all of its state.
#pragma once

#include <dlfcn.h>

#include <memory>
#include <string>

#include "module/module_info.h"

namespace orvel {

struct LibraryCloser {
    void operator()(void* handle) const { dlclose(handle); }
};

class LoadedModule {
  public:
    // On failure, info() is null and error() says why.
    explicit LoadedModule(const std::string& path) {
        handle_.reset(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL));
        if (!handle_) {
            error_ = dlerror();
            return;
        }
        auto query = reinterpret_cast<QueryModuleFn>(dlsym(handle_.get(), "QueryModule"));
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
        return reinterpret_cast<QueryModuleFn>(dlsym(handle_.get(), "QueryModule"));
    }

  private:
    std::unique_ptr<void, LibraryCloser> handle_;
    const ModuleInfo* info_ = nullptr;
    std::string error_;
};

}  // namespace orvel
