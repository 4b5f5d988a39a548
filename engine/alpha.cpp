#include "engine/alpha.h"

#include <array>

namespace orvel {

const uint8_t* UnpremultiplyTable() {
    // Filled on first use: a table made by a constant initialiser would be folded into the
    // binary's data (64 KiB more in the WebAssembly builds), while this one lives in zeroed
    // storage.
    static std::array<uint8_t, 256 * 256> table;
    static const bool filled = [] {
        for (int a = 1; a < 256; ++a)
            for (int c = 0; c <= a; ++c)
                table[static_cast<size_t>(a * 256 + c)] =
                    static_cast<uint8_t>((c * 255 + a / 2) / a);
        return true;
    }();
    (void)filled;
    return table.data();
}

}  // namespace orvel
