// The module file the tests load: the one named by ORVEL_MODULE, else the plugin this tree built
// (ORVEL_MODULE_PATH, set by the build).
#pragma once

#include <cstdlib>
#include <string>

namespace orvel::testing {

inline std::string ModulePath() {
    const char* path = std::getenv("ORVEL_MODULE");
    return path ? path : ORVEL_MODULE_PATH;
}

}  // namespace orvel::testing
