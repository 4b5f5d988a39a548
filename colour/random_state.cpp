#include "colour/random_state.h"

#if defined(_WIN32)

#include <windows.h>

#include <cstdint>

namespace orvel {
namespace {

// The slot is taken when the DLL is loaded and given back when it is unloaded, which clears every
// thread's value. A thread's value is its state XOR 1, so the null a fresh thread reads is state 1.
// Should no slot be free (or the code run outside the DLL, where DllMain is never called) the
// state falls back to one word shared by all threads.
DWORD stateSlot = TLS_OUT_OF_INDEXES;
uint32_t sharedState = 1;

}  // namespace

uint32_t ReadRandomState() {
    if (stateSlot == TLS_OUT_OF_INDEXES) return sharedState;
    const DWORD lastError = GetLastError();  // TlsGetValue clears the caller's last error
    const auto word = reinterpret_cast<uintptr_t>(TlsGetValue(stateSlot));
    SetLastError(lastError);
    return static_cast<uint32_t>(word) ^ 1u;
}

void WriteRandomState(uint32_t state) {
    if (stateSlot == TLS_OUT_OF_INDEXES) {
        sharedState = state;
        return;
    }
    TlsSetValue(stateSlot, reinterpret_cast<void*>(static_cast<uintptr_t>(state ^ 1u)));
}

}  // namespace orvel

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        DisableThreadLibraryCalls(instance);
        orvel::stateSlot = TlsAlloc();
    } else if (reason == DLL_PROCESS_DETACH && orvel::stateSlot != TLS_OUT_OF_INDEXES) {
        TlsFree(orvel::stateSlot);
        orvel::stateSlot = TLS_OUT_OF_INDEXES;
    }
    return TRUE;
}

#else

namespace orvel {
namespace {

// In the static thread-local block (initial-exec): glibc sets a dlopen'ed library's dynamic
// thread-local storage up lazily, with malloc, on each thread's first use; the static block is
// reserved for every thread when it starts, so using it allocates nothing.
thread_local constinit uint32_t state __attribute__((tls_model("initial-exec"))) = 1;

}  // namespace

uint32_t ReadRandomState() {
    return state;
}
void WriteRandomState(uint32_t value) {
    state = value;
}

}  // namespace orvel

#endif
