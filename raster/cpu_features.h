// What the processor running the module can execute, for choosing kernels. Built without any
// wider instruction set than the module's baseline, so asking is safe on every x86 CPU; false
// for both on other architectures.
#pragma once

namespace orvel {

struct CpuFeatures {
    bool sse2 = false;
    bool avx2 = false;  // the instructions, and an operating system that saves the YMM registers
};

CpuFeatures DetectCpuFeatures();

}  // namespace orvel
