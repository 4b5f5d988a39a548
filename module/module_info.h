// The module's binary interface: the one exported entry, QueryModule, and the descriptor record
// it returns. Every operation uses the C calling convention (arguments on the stack, removed by
// the caller), which lets the two reserved operations ignore whatever arguments a host passes.
// On a 32-bit host the fields sit at offsets 0, 4, 8, 12, 16, 20 and 24; on wider platforms the
// pointers take the platform's width. 292 zero bytes follow the record in static storage.
#pragma once

#include <cstdint>

#if defined(__i386__) || defined(_M_IX86)
#define ORVEL_CDECL __attribute__((cdecl))
#else
#define ORVEL_CDECL
#endif

#if defined(_WIN32)
#define ORVEL_EXPORT __declspec(dllexport)
#else
#define ORVEL_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {

// Initialize returns nothing a host may rely on; hosts that read a result from its slot get 1.
typedef int32_t(ORVEL_CDECL* InitializeOp)(void);
// Draws one frame into the surface and returns 1.
typedef int32_t(ORVEL_CDECL* RenderOp)(uint32_t* buffer, int32_t width, int32_t height,
                                       int32_t pitch, const uint8_t* snapshot);
// Reads no arguments, changes nothing, returns 1.
typedef int32_t(ORVEL_CDECL* ReservedOp)(void);

struct ModuleInfo {
    int32_t version;        // 0
    const char* name;       // "Zintara :: Orvel (v1.2b)"
    uint32_t requirements;  // 6: bits 1 and 2
    InitializeOp initialize;
    RenderOp render;
    ReservedOp reservedA;
    ReservedOp reservedB;
};

inline constexpr int kModuleInfoTailBytes = 292;

typedef const ModuleInfo*(ORVEL_CDECL* QueryModuleFn)(void);

ORVEL_EXPORT const ModuleInfo* ORVEL_CDECL QueryModule(void);
}
