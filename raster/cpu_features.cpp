/*
 * CPUID tells which instructions exist; AVX2 also needs XCR0 to agree, and a CPUID leaf that is
 * unavailable leaves its flags false.
 */
#include "raster/cpu_features.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace orvel {

#if defined(__x86_64__) || defined(__i386__)

namespace {

// XCR0, read with the instruction's bytes so that no -mxsave is needed.
unsigned long long ReadXcr0() {
    unsigned eax, edx;
    __asm__ volatile(".byte 0x0f, 0x01, 0xd0" : "=a"(eax), "=d"(edx) : "c"(0));
    return (static_cast<unsigned long long>(edx) << 32) | eax;
}

}  // namespace

CpuFeatures DetectCpuFeatures() {
    CpuFeatures f;
    unsigned eax, ebx, ecx, edx;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return f;
    f.sse2 = (edx & bit_SSE2) != 0;
    // The order matters: xgetbv faults unless OSXSAVE is set. Mask 0x6 is the XMM and YMM state
    // bits, so 0x2 alone fails.
    const bool osSavesYmm = (ecx & bit_OSXSAVE) && (ecx & bit_AVX) && (ReadXcr0() & 0x6) == 0x6;
    if (osSavesYmm && __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) {
        f.avx2 = (ebx & bit_AVX2) != 0;
    }
    return f;
}

#else

CpuFeatures DetectCpuFeatures() {
    return {};
}

#endif

}  // namespace orvel
