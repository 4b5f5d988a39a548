// Engines for the OBS tests to hold the plug-in against: made as the source makes its own (a
// private copy of the module this tree built, at the given sample rate and picture size), owned,
// and failing the test with the engine's message when one cannot be made.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "engine/orvel_engine.h"

namespace orvel::testing {

struct EngineDeleter {
    void operator()(orvel_engine* e) const { orvel_engine_destroy(e); }
};
using Engine = std::unique_ptr<orvel_engine, EngineDeleter>;

inline Engine MakeEngine(double sampleRate, int width, int height) {
    orvel_engine_config config{};
    config.version = ORVEL_ENGINE_VERSION;
    config.module = ORVEL_MODULE_PATH;
    config.private_copy = 1;
    config.sample_rate = sampleRate;
    config.width = width;
    config.height = height;
    char error[512] = "";
    Engine engine(orvel_engine_create(&config, error, sizeof error));
    EXPECT_TRUE(engine) << error;
    return engine;
}

}  // namespace orvel::testing
