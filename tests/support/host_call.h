// Calls a module operation with an argument list of the caller's choosing, as a C host calls the
// reserved operations. The C calling convention makes such a call well defined (the caller
// removes the arguments it pushed), so the sanitizer's function-type check is off for it.
#pragma once

#include <cstdint>

#if defined(__clang__)
#define ORVEL_NO_SANITIZE_FUNCTION __attribute__((no_sanitize("function")))
#else
#define ORVEL_NO_SANITIZE_FUNCTION
#endif

namespace orvel::testing {

template <class Op, class... Args>
ORVEL_NO_SANITIZE_FUNCTION int32_t CallWithArguments(Op op, Args... args) {
    using WithArgs = int32_t (*)(Args...);
    return reinterpret_cast<WithArgs>(op)(args...);
}

}  // namespace orvel::testing
