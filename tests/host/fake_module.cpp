// Stand-ins for modules, built as libraries for the host's tests: with ORVEL_FAKE_NO_QUERY it
// exports no QueryModule at all; with ORVEL_FAKE_WHOLE its descriptor is complete (built for
// other platforms, to be read by orvel info's helpers); with ORVEL_FAKE_CRASH its Render crashes
// (SIGSEGV), as a faulty module would; otherwise it lacks the Render operation.
#include <csignal>
#include <cstdint>

#include "module/module_info.h"

namespace {
int32_t ORVEL_CDECL Initialize() {
    return 1;
}
int32_t ORVEL_CDECL Reserved() {
    return 1;
}
#ifdef ORVEL_FAKE_WHOLE
int32_t ORVEL_CDECL Render(uint32_t*, int32_t, int32_t, int32_t, const uint8_t*) {
    return 1;
}
const ModuleInfo kInfo = {0, "Whole \"test\" module", 6, Initialize, Render, Reserved, Reserved};
#elif defined(ORVEL_FAKE_CRASH)
int32_t ORVEL_CDECL Render(uint32_t*, int32_t, int32_t, int32_t, const uint8_t*) {
    std::raise(SIGSEGV);
    return 1;
}
const ModuleInfo kInfo = {0, "Crashing test module", 6, Initialize, Render, Reserved, Reserved};
#else
const ModuleInfo kInfo = {0, "Broken test module", 6, Initialize, nullptr, Reserved, Reserved};
#endif
}  // namespace

#ifdef ORVEL_FAKE_NO_QUERY
extern "C" ORVEL_EXPORT const ModuleInfo* SomethingElse() {
    return &kInfo;
}
#else
extern "C" ORVEL_EXPORT const ModuleInfo* ORVEL_CDECL QueryModule() {
    return &kInfo;
}
#endif
