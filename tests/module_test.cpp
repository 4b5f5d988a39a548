// The built plugin, loaded the way a host loads it: its descriptor, its exports, and the
// behaviour of its operations at the edges of their contracts.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "engine/module_loader.h"
#include "tests/support/elf_symbols.h"
#include "tests/support/host_call.h"
#include "tests/support/module_path.h"
#include "tests/support/surface.h"

namespace orvel {
namespace {

using testing::ModulePath;

TEST(ModuleTest, DescriptorHoldsTheStatedValuesFollowedByZeros) {
    LoadedModule module(ModulePath());
    ASSERT_NE(module.info(), nullptr) << module.error();
    const ModuleInfo* info = module.info();
    EXPECT_EQ(module.query()(), info) << "the same record on every call";
    EXPECT_EQ(info->version, 0);
    EXPECT_STREQ(info->name, "Zintara :: Orvel (v1.2b)");
    EXPECT_EQ(info->requirements, 6u);
    EXPECT_NE(info->initialize, nullptr);
    EXPECT_NE(info->render, nullptr);
    EXPECT_NE(info->reservedA, nullptr);
    EXPECT_NE(info->reservedB, nullptr);

    // info + 1 points at the first byte past the struct, so the loop reads module memory that must
    // exist for kModuleInfoTailBytes bytes beyond the declared fields.
    const auto* tail = reinterpret_cast<const unsigned char*>(info + 1);
    for (int i = 0; i < kModuleInfoTailBytes; ++i) ASSERT_EQ(tail[i], 0) << "byte " << i;

    // The fixed layout is checked only where pointers are 4 bytes wide. Seven fields of 4 bytes,
    // without padding, give offsets 0 to 24 and a size of 28; with 8-byte pointers those numbers
    // cannot hold.
    if (sizeof(void*) == 4) {
        const size_t offsets[] = {
            offsetof(ModuleInfo, version),      offsetof(ModuleInfo, name),
            offsetof(ModuleInfo, requirements), offsetof(ModuleInfo, initialize),
            offsetof(ModuleInfo, render),       offsetof(ModuleInfo, reservedA),
            offsetof(ModuleInfo, reservedB)};
        for (size_t i = 0; i < std::size(offsets); ++i) EXPECT_EQ(offsets[i], 4 * i);
        EXPECT_EQ(sizeof(ModuleInfo), 28u);
    }
}

TEST(ModuleTest, ExportsOnlyQueryModuleAndNeedsOnlyTheCLibraries) {
    const testing::DynamicInfo dyn = testing::ReadDynamicInfo(ModulePath());
    ASSERT_EQ(dyn.error, "");
    // Comparing the whole list fails on an extra export as well as on a missing QueryModule.
    EXPECT_EQ(dyn.definedSymbols, std::vector<std::string>{"QueryModule"});
    for (const std::string& lib : dyn.needed) {
        // rfind with position 0 can match only at the start, so it is a prefix test: libc.so.6
        // passes whatever its version suffix, while libstdc++.so.6 fails.
        EXPECT_TRUE(lib.rfind("libc.so", 0) == 0 || lib.rfind("libm.so", 0) == 0 ||
                    lib.rfind("ld-linux", 0) == 0)
            << "needs " << lib;
    }
}

// Renders `frames` frames of a loud spectrum into a fresh load of the module and returns the
// last frame's surface. `before` runs first, with the loaded descriptor.
template <class Before>
std::vector<uint32_t> RenderFresh(int frames, Before before, bool initialize = true) {
    LoadedModule module(ModulePath());
    const ModuleInfo* info = module.info();
    // An empty result stands for a failed load. Callers assert that a result is not empty before
    // comparing, since two failed loads would compare equal.
    if (!info) return {};
    if (initialize) info->initialize();
    before(*info);
    std::vector<uint8_t> snapshot(1540, 0);
    // The two 256-byte runs start at 1028 and 1284 and end exactly at 1540. Each is a ramp, so
    // bytes 1228 and 1484 both hold 200; the first 1028 bytes stay zero.
    for (int b = 0; b < 256; ++b) snapshot[1028 + b] = snapshot[1284 + b] = static_cast<uint8_t>(b);
    std::vector<uint32_t> surface;
    for (int i = 0; i < frames; ++i) {
        // The surface is cleared before each call, so whatever carries over from earlier frames
        // comes from the module's own state and not from this buffer.
        surface.assign(200 * 120, 0);
        info->render(surface.data(), 200, 120, 200, snapshot.data());
    }
    return surface;
}

TEST(ModuleTest, ReservedOperationsReturnOneAndChangeNothing) {
    // The reserved calls come before the first frame, so a state change they made would have to
    // last until the fifth surface to show here.
    const auto plain = RenderFresh(5, [](const ModuleInfo&) {});
    const auto withReserved = RenderFresh(5, [](const ModuleInfo& info) {
        EXPECT_EQ(info.reservedA(), 1);
        EXPECT_EQ(info.reservedB(), 1);
        EXPECT_EQ(testing::CallWithArguments(info.reservedA, 7, "x", 2.5), 1);
        EXPECT_EQ(testing::CallWithArguments(info.reservedB, -1, nullptr, 0.0), 1);
    });
    ASSERT_FALSE(plain.empty());
    EXPECT_EQ(plain, withReserved);
}

TEST(ModuleTest, RenderBeforeInitializeDrawsWhatItWouldAfter) {
    const auto initialized = RenderFresh(40, [](const ModuleInfo&) {});
    const auto uninitialized = RenderFresh(
        40, [](const ModuleInfo&) {}, false);
    ASSERT_FALSE(initialized.empty());
    EXPECT_EQ(initialized, uninitialized);
    // RenderFresh has already called initialize when this lambda runs, so this is a second call on
    // the same load, before any frame is drawn.
    const auto reinitialized =
        RenderFresh(40, [](const ModuleInfo& info) { EXPECT_NE(info.initialize(), 0); });
    EXPECT_EQ(initialized, reinitialized);
}

// Each empty call is followed by three normal frames. If it counts as a frame, the last surface is
// that of a fourth frame, which must match across all three kinds of empty argument and differ
// from a plain third frame.
TEST(ModuleTest, NullOrEmptyArgumentsDrawNothingButTheFrameStillMoves) {
    std::vector<uint8_t> snapshot(1540, 0);
    auto oneEmptyFrame = [&](auto call) {
        // The returned lambda copies call, which is a parameter gone by the time RenderFresh runs
        // it. The snapshot and word inside call remain references to the test's locals, which
        // outlive every run.
        return [=](const ModuleInfo& info) { EXPECT_EQ(call(info), 1); };
    };
    // A one-word surface with a recognisable value: any different word written to it shows in the
    // checks below.
    uint32_t word = 0x12345678;
    const auto widthZero = RenderFresh(3, oneEmptyFrame([&](const ModuleInfo& info) {
                                           return info.render(&word, 0, 5, 5, snapshot.data());
                                       }));
    EXPECT_EQ(word, 0x12345678u);
    const auto nullBuffer =
        RenderFresh(3, oneEmptyFrame([&](const ModuleInfo& info) {
                        return info.render(nullptr, 200, 120, 200, snapshot.data());
                    }));
    // Here the surface is valid and has room for one pixel, so the null snapshot alone must keep
    // the word untouched.
    const auto nullSnapshot = RenderFresh(3, oneEmptyFrame([&](const ModuleInfo& info) {
                                              return info.render(&word, 1, 1, 1, nullptr);
                                          }));
    EXPECT_EQ(word, 0x12345678u);
    const auto nothing = RenderFresh(3, [](const ModuleInfo&) {});
    ASSERT_FALSE(widthZero.empty());
    EXPECT_EQ(widthZero, nullBuffer);
    EXPECT_EQ(widthZero, nullSnapshot);
    EXPECT_NE(widthZero, nothing) << "the empty frame moved the spin, gains and hues";
}

}  // namespace
}  // namespace orvel
