// A visualisation module loaded for one user alone. The module keeps its animation in static
// storage, so two elements that shared one load would step one flower twice as fast; each
// PrivateModule therefore loads its own copy of the file (an anonymous in-memory copy, opened
// with dlopen), with its own statics and thread-local state. Load() checks what a player relies
// on (the file opens, exports QueryModule, has a descriptor with all four operations) and calls
// Initialize once; on failure it returns null and says why, naming the file. Destroying the
// object unloads the copy.
#pragma once

#include <memory>
#include <string>

#include "module/module_info.h"

namespace orvel {

class PrivateModule {
  public:
    static std::unique_ptr<PrivateModule> Load(const std::string& path, std::string& error);
    ~PrivateModule();
    PrivateModule(const PrivateModule&) = delete;
    PrivateModule& operator=(const PrivateModule&) = delete;

    RenderOp render() const { return info_->render; }
    const char* name() const { return info_->name ? info_->name : "(none)"; }

  private:
    PrivateModule() = default;
    void* handle_ = nullptr;
    int copy_ = -1;  // the in-memory copy
    const ModuleInfo* info_ = nullptr;
};

}  // namespace orvel
