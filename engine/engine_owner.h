// The C interface's engine as C++ plug-ins hold it (the OBS source, the VLC visualisation): owned
// by a unique_ptr, and made the way a plug-in makes it, with a private copy of the module so that
// several instances in one process animate independently.
#pragma once

#include <memory>
#include <string>

#include "engine/orvel_engine.h"

namespace orvel {

struct EngineDeleter {
    void operator()(orvel_engine* engine) const { orvel_engine_destroy(engine); }
};
using EnginePtr = std::unique_ptr<orvel_engine, EngineDeleter>;

// An engine of `module` (empty: the default one beside the plug-in) for sound at `sampleRate` and
// pictures of `width` x `height`; null with the reason in `error`.
inline EnginePtr MakePluginEngine(const std::string& module, double sampleRate, int width,
                                  int height, std::string& error) {
    orvel_engine_config config{};
    config.version = ORVEL_ENGINE_VERSION;
    config.module = module.empty() ? nullptr : module.c_str();
    config.private_copy = 1;
    config.sample_rate = sampleRate;
    config.width = width;
    config.height = height;
    char message[512] = "";
    EnginePtr engine(orvel_engine_create(&config, message, sizeof message));
    if (!engine) error = message;
    return engine;
}

}  // namespace orvel
