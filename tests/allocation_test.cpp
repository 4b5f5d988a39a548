// The built module allocates nothing: not in Initialize or Render, and not when a thread other
// than the loading one first draws from its own random generator (thread-local storage in a
// dlopen'ed library is otherwise set up lazily, with malloc, on each thread's first use). This
// program's malloc family counts the calls made while counting is on, from any library.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "engine/module_loader.h"
#include "tests/support/module_path.h"

extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);

namespace {
std::atomic<bool> counting{false};
std::atomic<int> allocations{0};
void Count() {
    if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1);
}
}  // namespace

extern "C" void* malloc(size_t n) {
    Count();
    return __libc_malloc(n);
}
extern "C" void* calloc(size_t n, size_t size) {
    Count();
    return __libc_calloc(n, size);
}
extern "C" void* realloc(void* p, size_t n) {
    Count();
    return __libc_realloc(p, n);
}

namespace orvel {
namespace {

using testing::ModulePath;

TEST(AllocationTest, NothingIsAllocatedOnTheLoadingThreadOrOnANewOne) {
    LoadedModule module(ModulePath());
    ASSERT_NE(module.info(), nullptr) << module.error();
    const ModuleInfo& info = *module.info();
    std::vector<uint32_t> surface(320 * 200, 0x00102030u);
    std::vector<uint8_t> snapshot(1540, 40);
    // Enough frames for the gain cycler to draw new modes from the generator on each thread.
    auto renderFrames = [&] {
        for (int frame = 0; frame < 150; ++frame) {
            info.render(surface.data(), 320, 200, 320, snapshot.data());
        }
    };

    counting = true;
    info.initialize();
    renderFrames();
    counting = false;
    EXPECT_EQ(allocations.load(), 0) << "on the loading thread";

    allocations = 0;
    std::thread([&] {
        counting = true;
        renderFrames();
        counting = false;
    }).join();
    EXPECT_EQ(allocations.load(), 0) << "on a thread started after the load";
}

}  // namespace
}  // namespace orvel
