/*
 * Chooses a frame implementation at run time and sends each frame to it. The table kPaths pairs a
 * name with its kernels and a CPU test, and activePath points at the entry in use. It stays null
 * until SelectRenderPath stores a choice or Active makes one, and after that Active only loads it.
 */
#include "frame/render_path.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "frame/render_frame.h"
#include "raster/cpu_features.h"
#include "raster/kernels.h"

namespace orvel {

namespace {

struct RenderPath {
    const char* name;
    const RasterKernels* kernels;  // null for the reference frame
    bool (*available)(const CpuFeatures&);
};

bool Always(const CpuFeatures&) {
    return true;
}
#if defined(ORVEL_X86_KERNELS)
bool WithSse2(const CpuFeatures& cpu) {
    return cpu.sse2;
}
bool WithAvx2(const CpuFeatures& cpu) {
    return cpu.avx2;
}
#endif

// Fastest last.
constexpr RenderPath kPaths[] = {
    {"reference", nullptr, Always},
    {"c", &kKernels_C, Always},
#if defined(ORVEL_X86_KERNELS)
    {"sse2", &kKernels_SSE2, WithSse2},
    {"avx2", &kKernels_AVX2, WithAvx2},
#endif
#if defined(ORVEL_WASM_SIMD_KERNELS)
    // A browser without SIMD cannot load this build at all, so where it runs, SIMD is there.
    {"wasm-simd", &kKernels_WasmSimd, Always},
#endif
};

// Points into the constant table kPaths, so nothing is ever freed and a loaded pointer stays valid
// after a switch.
std::atomic<const RenderPath*> activePath{nullptr};

// A null name, an unknown name and a known path this CPU lacks all give null, so callers cannot
// tell them apart.
const RenderPath* FindAvailable(const char* name) {
    if (name == nullptr) return nullptr;
    const CpuFeatures cpu = DetectCpuFeatures();
    for (const RenderPath& p : kPaths) {
        if (std::strcmp(p.name, name) == 0) return p.available(cpu) ? &p : nullptr;
    }
    return nullptr;
}

// The last available entry wins, so a new path must be placed in kPaths by its speed; the
// reference entry is the starting value.
const RenderPath* Fastest() {
    const CpuFeatures cpu = DetectCpuFeatures();
    const RenderPath* best = &kPaths[0];
    for (const RenderPath& p : kPaths) {
        if (p.available(cpu)) best = &p;
    }
    return best;
}

const RenderPath* Choose(const char* requested) {
    const RenderPath* path = FindAvailable(requested);
    return path != nullptr ? path : Fastest();
}

// The first caller decides; a racing second caller adopts the first one's choice.
const RenderPath* Active() {
    const RenderPath* path = activePath.load(std::memory_order_acquire);
    if (path != nullptr) return path;
    const RenderPath* chosen = Choose(std::getenv("ORVEL_PATH"));
    // On failure the exchange writes the pointer already stored into path, which is why path, null
    // until then, is the right thing to return below.
    if (activePath.compare_exchange_strong(path, chosen, std::memory_order_acq_rel)) return chosen;
    return path;
}

}  // namespace

bool RenderPathAvailable(const char* name) {
    return FindAvailable(name) != nullptr;
}

bool SelectRenderPath(const char* name) {
    const RenderPath* path = FindAvailable(name);
    if (path == nullptr) return false;
    // Replaces any earlier choice; a frame that has already loaded its path finishes on the old
    // one.
    activePath.store(path, std::memory_order_release);
    return true;
}

// Neither reads nor changes activePath, so asking does not fix the choice.
const char* PathForRequest(const char* requested) {
    return Choose(requested)->name;
}

const char* ActiveRenderPath() {
    return Active()->name;
}

int32_t RenderFrame(uint32_t* buffer, int32_t width, int32_t height, int32_t pitch,
                    const uint8_t* snapshot) {
    const RenderPath* path = Active();
    if (path->kernels == nullptr) {
        return RenderFrameReference(buffer, width, height, pitch, snapshot);
    }
    return RenderFrameFast(*path->kernels, buffer, width, height, pitch, snapshot);
}

}  // namespace orvel
