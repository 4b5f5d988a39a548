// Stand-ins for broken modules, built as libraries for the host's tests: with ORVEL_FAKE_NO_QUERY
// it exports no QueryModule at all; otherwise its descriptor lacks the Render operation.
#include <cstdint>

#include "module/module_info.h"

namespace {
int32_t ORVEL_CDECL Initialize() {
    return 1;
}
int32_t ORVEL_CDECL Reserved() {
    return 1;
}
const ModuleInfo kInfo = {0, "Broken test module", 6, Initialize, nullptr, Reserved, Reserved};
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
