// Fixed rendering scenarios and the CRC-32 of the surface after every frame, recorded once from
// the reference build. Any build of the module, on any platform and any path, must reproduce the
// table exactly. Plain C++ with no test framework, so the same code runs in every test host.
#pragma once

#include <cstdint>
#include <string>

#include "module/module_info.h"

namespace orvel::regression {

struct Scenario {
    const char* name;
    int32_t width;
    int32_t height;
    int32_t pitch;  // negative: a bottom-up surface
    uint32_t seed;
};

inline constexpr int kScenarioCount = 3;
inline constexpr int kFramesPerScenario = 300;
extern const Scenario kScenarios[kScenarioCount];

// The recorded table: kExpected[scenario][frame].
extern const uint32_t kExpected[kScenarioCount][kFramesPerScenario];

// CRC-32 (the zlib polynomial) of `size` bytes.
uint32_t Crc32(const void* data, size_t size);

// Runs one scenario against a freshly loaded module: calls Initialize, then renders every frame
// onto that frame's background and spectrum, storing the checksum of the whole buffer (rows and
// the words beyond each row's width alike) in crcs[frame].
void RunScenario(const ModuleInfo& module, const Scenario& scenario,
                 uint32_t crcs[kFramesPerScenario]);

// Compares a run with the table. Empty when equal; otherwise names the first differing frame
// with both checksums.
std::string CompareWithTable(int scenarioIndex, const uint32_t crcs[kFramesPerScenario]);

}  // namespace orvel::regression
