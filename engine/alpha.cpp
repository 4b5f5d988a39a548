#include "engine/alpha.h"

#include <array>

namespace orvel {

const uint8_t* UnpremultiplyTable() {
    static const auto table = [] {
        std::array<uint8_t, 256 * 256> t{};
        for (int a = 1; a < 256; ++a)
            for (int c = 0; c <= a; ++c)
                t[static_cast<size_t>(a * 256 + c)] = static_cast<uint8_t>((c * 255 + a / 2) / a);
        return t;
    }();
    return table.data();
}

}  // namespace orvel
