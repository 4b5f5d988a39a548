// Which implementation draws the frames. "reference" is the straightforward frame, the definition;
// "c", "sse2" and "avx2" are the fast frame over the kernels of that name, the latter two only on
// x86 CPUs that have them; a WebAssembly build has "wasm-simd" instead, in its SIMD build. All give
// the same words and state. The first frame picks the path once: the one named by the environment
// variable ORVEL_PATH when it is available, otherwise the fastest available. Selecting is
// thread-safe and allocates nothing.
#pragma once

#include <cstdint>

namespace orvel {

#if defined(__EMSCRIPTEN__)
inline constexpr const char* kRenderPathNames[] = {"reference", "c", "wasm-simd"};
#else
inline constexpr const char* kRenderPathNames[] = {"reference", "c", "sse2", "avx2"};
#endif

// Whether this build and this CPU can run the named path.
bool RenderPathAvailable(const char* name);

// Makes the named path the active one; false, changing nothing, when it is not available.
bool SelectRenderPath(const char* name);

// The path a first frame picks when ORVEL_PATH holds `requested` (null when it is unset): that
// path when available, otherwise the fastest available.
const char* PathForRequest(const char* requested);

// The active path's name, picking it first if no frame has yet.
const char* ActiveRenderPath();

// Draws one frame with the active path; returns 1.
int32_t RenderFrame(uint32_t* buffer, int32_t width, int32_t height, int32_t pitch,
                    const uint8_t* snapshot);

}  // namespace orvel
