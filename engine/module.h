// The visualisation module as every front end loads it: a file opened as a player opens one and
// checked (it opens, exports QueryModule, and its descriptor has all four operations), then
// initialised. The module keeps its animation in static storage, so engines that share one load
// share one flower; a private copy (Linux: an anonymous in-memory copy of the file, opened with
// dlopen) has statics of its own, for hosts that draw several independent flowers in one process.
// In the WebAssembly build the module is linked in and every engine shares it. Failures name the
// file and the cause. Destroying the object unloads the library (or the copy).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/module_loader.h"
#include "engine/result.h"
#include "module/module_info.h"

namespace orvel {

struct ModuleReport {
    std::string name;  // as published, or "(none)"
    int32_t version = 0;
    uint32_t requirements = 0;
    bool initialize = false, render = false, reservedA = false, reservedB = false;
    bool usable() const { return initialize && render && reservedA && reservedB; }
};

// "the module's descriptor has no Render operation" for a report that is not usable.
std::string MissingOperations(const ModuleReport& report);

class Module {
  public:
    enum class Copy { Shared, Private };

    // Opens the library and reads its descriptor, calling nothing; an error when it is not a
    // module at all (orvel info reports on modules that are not usable).
    static Result<Module> Open(const std::string& path, Copy copy = Copy::Shared);
    // Open(), insists that the module is usable, and calls its Initialize once.
    static Result<Module> Load(const std::string& path, Copy copy = Copy::Shared);
    // The module linked into this program (the WebAssembly build), initialised.
    static Result<Module> Linked();

    Module(Module&&) noexcept;
    Module& operator=(Module&&) noexcept;
    ~Module();

    const ModuleReport& report() const { return report_; }
    const std::string& path() const { return path_; }
    const char* name() const { return report_.name.c_str(); }

    RenderOp renderOp() const { return info_->render; }
    void Render(uint32_t* pixels, int width, int height, int pitch, const uint8_t* snapshot) const {
        info_->render(pixels, width, height, pitch, snapshot);
    }

  private:
    Module() = default;
    void Read(const ModuleInfo* info);
    void Unload();

    LibraryPtr handle_;
    int copy_ = -1;  // the private copy's file descriptor, held while it is loaded
    const ModuleInfo* info_ = nullptr;
    ModuleReport report_;
    std::string path_;
};

// The module a front end loads when none is named: $ORVEL_MODULE when set, else orvel.so
// (orvel.dll on Windows) in the folder of the program or plug-in that holds the engine.
std::string DefaultModulePath();

}  // namespace orvel
