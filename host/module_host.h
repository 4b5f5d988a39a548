// The render stage's plugin: a visualisation module loaded from a file with dlopen, exactly as
// a media player loads one. Load() checks everything a host relies on (the library opens, it
// exports QueryModule, the descriptor is there and all four operations are non-null) and fails
// with a message naming the file otherwise. The object owns the library; destroying it unloads
// the module.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "host/result.h"
#include "module/module_info.h"

namespace orvel {

struct ModuleReport {
    std::string name;  // as published, or "(none)"
    int32_t version = 0;
    uint32_t requirements = 0;
    bool initialize = false, render = false, reservedA = false, reservedB = false;
    bool usable() const { return initialize && render && reservedA && reservedB; }
};

class Module {
  public:
    // Opens the library and reads its descriptor; an error when it is not a module at all.
    static Result<Module> Open(const std::string& path);
    // Open(), insists that the module is usable, and calls its Initialize once.
    static Result<Module> Load(const std::string& path);

    const ModuleReport& report() const { return report_; }
    const std::string& path() const { return path_; }

    void Initialize() const { info_->initialize(); }
    RenderOp renderOp() const { return info_->render; }
    void Render(uint32_t* pixels, int width, int height, int pitch, const uint8_t* snapshot) const {
        info_->render(pixels, width, height, pitch, snapshot);
    }

  private:
    struct Closer {
        void operator()(void* handle) const;
    };
    std::unique_ptr<void, Closer> handle_;
    const ModuleInfo* info_ = nullptr;
    ModuleReport report_;
    std::string path_;
};

// "the module's descriptor has no Render operation" for a report that is not usable.
std::string MissingOperations(const ModuleReport& report);

// orvel.so beside the running program, or ORVEL_MODULE when that is set.
std::string DefaultModulePath();

}  // namespace orvel
