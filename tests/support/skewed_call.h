// 32-bit x86 only: calls the module's operations the way a host compiled for a 4-byte aligned
// stack may (32-bit Windows programs guarantee no more), with the stack pointer 4, 8 or 12 bytes
// off a 16-byte boundary at the call. SkewedModule(info, skew) returns a descriptor whose
// Initialize and Render make their calls that way; RunScenario can then drive it.
#pragma once

#if defined(__i386__)

#include <cstdint>

#include "module/module_info.h"

namespace orvel::testing {

namespace skewed {

struct RenderCall {
    RenderOp op;              // 0
    uint32_t* buffer;         // 4
    int32_t width;            // 8
    int32_t height;           // 12
    int32_t pitch;            // 16
    const uint8_t* snapshot;  // 20
    uint32_t pad;             // 24: bytes below the 16-byte boundary before the arguments
};

// Aligns the stack down to 16 bytes, lowers it by `pad`, pushes the five arguments (20 bytes)
// and calls; at the call the stack pointer is (-pad - 20) mod 16 off alignment.
inline int32_t Call(const RenderCall* c) {
    int32_t result;
    __asm__ volatile(
        "mov %%esp, %%edi\n\t"
        "and $-16, %%esp\n\t"
        "sub 24(%%esi), %%esp\n\t"
        "pushl 20(%%esi)\n\t"
        "pushl 16(%%esi)\n\t"
        "pushl 12(%%esi)\n\t"
        "pushl 8(%%esi)\n\t"
        "pushl 4(%%esi)\n\t"
        "call *(%%esi)\n\t"
        "mov %%edi, %%esp\n\t"
        : "=a"(result)
        : "S"(c)
        : "edi", "ecx", "edx", "memory", "cc", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5",
          "xmm6", "xmm7");
    return result;
}

inline const ModuleInfo* real = nullptr;
inline uint32_t pad = 0;

inline int32_t ORVEL_CDECL Render(uint32_t* buffer, int32_t width, int32_t height, int32_t pitch,
                                  const uint8_t* snapshot) {
    const RenderCall c{real->render, buffer, width, height, pitch, snapshot, pad};
    return Call(&c);
}

inline int32_t ORVEL_CDECL Initialize() {
    // Initialize takes no arguments: called as a Render whose arguments it ignores.
    const RenderCall c{reinterpret_cast<RenderOp>(reinterpret_cast<void (*)()>(real->initialize)),
                       nullptr,
                       0,
                       0,
                       0,
                       nullptr,
                       pad};
    return Call(&c);
}

}  // namespace skewed

// skew is the stack pointer's distance from 16-byte alignment at the call: 4, 8 or 12.
inline ModuleInfo SkewedModule(const ModuleInfo& info, uint32_t skew) {
    skewed::real = &info;
    skewed::pad = (16 + 12 - skew) % 16;  // (-pad - 20) mod 16 == skew
    ModuleInfo copy = info;
    copy.initialize = skewed::Initialize;
    copy.render = skewed::Render;
    return copy;
}

}  // namespace orvel::testing

#endif
