// The table of frame checksums, against the built plugin (or the one ORVEL_MODULE names), once
// for every render path this CPU has, each forced through ORVEL_PATH as a user would.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "engine/module_loader.h"
#include "frame/render_path.h"
#include "tests/regression/scenarios.h"
#include "tests/support/module_path.h"

namespace orvel::regression {
namespace {

using testing::ModulePath;

// Runs each pairing of scenario and render path as its own test case. The path name goes into the
// environment, then a newly loaded module renders the scenario, and the frame checksums are
// compared with the recorded table. The module has to be unloaded between cases, because state
// left by one run would change the next one's checksums.
void SetPathVariable(const char* path) {
#if defined(_WIN32)
    _putenv_s("ORVEL_PATH", path);
#else
    setenv("ORVEL_PATH", path, 1);
#endif
}

class RegressionTable : public ::testing::TestWithParam<std::tuple<int, const char*>> {};

TEST_P(RegressionTable, EveryFrameMatches) {
    const auto [index, path] = GetParam();
    if (!RenderPathAvailable(path)) GTEST_SKIP() << path << " is not available on this CPU";
    SetPathVariable(path);
    uint32_t crcs[kFramesPerScenario];
    {
        // The block ends the module's lifetime before the check below; crcs is declared outside it
        // to outlive the module.
        LoadedModule module(ModulePath());
        ASSERT_NE(module.info(), nullptr) << module.error();
        RunScenario(*module.info(), kScenarios[index], crcs);
    }
    // RTLD_NOLOAD loads nothing and returns null if the library is not resident.
    EXPECT_EQ(dlopen(ModulePath().c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr)
        << "the module stayed loaded, so the next load would not start from the load state";
    EXPECT_EQ(CompareWithTable(index, crcs), "");
}

INSTANTIATE_TEST_SUITE_P(Scenarios, RegressionTable,
                         ::testing::Combine(::testing::Range(0, kScenarioCount),
                                            ::testing::ValuesIn(kRenderPathNames)),
                         [](const auto& info) {
                             std::string name = kScenarios[std::get<0>(info.param)].name;
                             name = name + "_" + std::get<1>(info.param);
                             // GoogleTest names cannot contain dashes, so "odd-with-gaps" becomes
                             // "odd_with_gaps".
                             for (char& c : name) c = c == '-' ? '_' : c;
                             return name;
                         });

}  // namespace
}  // namespace orvel::regression
