// Engines for the OBS tests to hold the plug-in against: made as the source makes its own (a
// private copy of the module this tree built, at the given sample rate and picture size), owned,
// and failing the test with the engine's message when one cannot be made.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/engine_owner.h"

namespace orvel::testing {

using Engine = EnginePtr;

inline Engine MakeEngine(double sampleRate, int width, int height) {
    std::string error;
    Engine engine = MakePluginEngine(ORVEL_MODULE_PATH, sampleRate, width, height, error);
    EXPECT_TRUE(engine) << error;
    return engine;
}

}  // namespace orvel::testing
