// The random generator's state word for the calling thread: 1 until the thread first stores one.
// Kept without allocating: a word in the static thread-local block on Linux, a Win32 TLS slot's
// value on Windows (mingw's thread_local would allocate on each thread's first use).
#pragma once

#include <cstdint>

namespace orvel {

uint32_t ReadRandomState();
void WriteRandomState(uint32_t state);

}  // namespace orvel
