// The table of frame checksums, against the built plugin (or the one ORVEL_MODULE names).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/regression/scenarios.h"
#include "tools/module_loader.h"

namespace orvel::regression {
namespace {

std::string ModulePath() {
    const char* path = std::getenv("ORVEL_MODULE");
    return path ? path : ORVEL_MODULE_PATH;
}

class RegressionTable : public ::testing::TestWithParam<int> {};

TEST_P(RegressionTable, EveryFrameMatches) {
    const int index = GetParam();
    uint32_t crcs[kFramesPerScenario];
    {
        LoadedModule module(ModulePath());
        ASSERT_NE(module.info(), nullptr) << module.error();
        RunScenario(*module.info(), kScenarios[index], crcs);
    }
    EXPECT_EQ(dlopen(ModulePath().c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr)
        << "the module stayed loaded, so the next load would not start from the load state";
    EXPECT_EQ(CompareWithTable(index, crcs), "");
}

INSTANTIATE_TEST_SUITE_P(Scenarios, RegressionTable, ::testing::Range(0, kScenarioCount),
                         [](const auto& info) {
                             std::string name = kScenarios[info.param].name;
                             for (char& c : name) c = c == '-' ? '_' : c;
                             return name;
                         });

}  // namespace
}  // namespace orvel::regression
