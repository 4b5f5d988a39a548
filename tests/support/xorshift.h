// A small xorshift generator for test inputs: deterministic from its seed (a case number or a
// scenario's seed), the same on every platform. The seed must not be 0.
#pragma once

#include <cstdint>

namespace orvel::testing {

struct XorShift {
    uint32_t state;
    uint32_t Next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
};

}  // namespace orvel::testing
