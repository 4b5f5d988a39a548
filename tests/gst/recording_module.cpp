// A stand-in module for the element's tests that draws nothing and records every Render call:
// one byte (1 when a buffer was given, 0 for a step that only advances) and the 1540 snapshot
// bytes, appended to the file named by ORVEL_RECORD. So a test sees exactly what the element fed
// the module, step by step.
#include <cstdio>
#include <cstdlib>

#include "module/module_info.h"

namespace {

constexpr int kSnapshotBytes = 1540;

int32_t ORVEL_CDECL Initialize() {
    return 1;
}

int32_t ORVEL_CDECL Render(uint32_t* buffer, int32_t, int32_t, int32_t, const uint8_t* snapshot) {
    static FILE* out = [] {
        const char* path = std::getenv("ORVEL_RECORD");
        return path ? std::fopen(path, "ab") : nullptr;
    }();
    if (!out) return 1;
    static const uint8_t kZeros[kSnapshotBytes] = {};
    std::fputc(buffer ? 1 : 0, out);
    std::fwrite(snapshot ? snapshot : kZeros, 1, kSnapshotBytes, out);
    std::fflush(out);
    return 1;
}

int32_t ORVEL_CDECL Reserved() {
    return 1;
}

const ModuleInfo kInfo = {0, "Recording test module", 6, Initialize, Render, Reserved, Reserved};

}  // namespace

extern "C" ORVEL_EXPORT const ModuleInfo* ORVEL_CDECL QueryModule() {
    return &kInfo;
}
