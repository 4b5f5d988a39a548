#include "host/input/ogg_end.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <vector>

namespace orvel {

namespace {

// The most an Ogg page can hold: its header, 255 lacing values and 255 segments of 255 bytes.
constexpr size_t kLongestPage = 27 + 255 + 255 * 255;
constexpr uint8_t kLastPage = 0x04;  // the header type's end-of-stream flag

// Ogg's page checksum: CRC-32 of the page with its checksum field zeroed, polynomial 0x04c11db7,
// not reflected, from 0.
uint32_t PageCrc(const uint8_t* page, size_t size) {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t r = i << 24;
            for (int bit = 0; bit < 8; ++bit)
                r = (r & 0x80000000u) ? (r << 1) ^ 0x04c11db7u : r << 1;
            t[i] = r;
        }
        return t;
    }();
    uint32_t crc = 0;
    for (size_t i = 0; i < size; ++i) {
        const uint8_t byte = (i >= 22 && i < 26) ? 0 : page[i];
        crc = (crc << 8) ^ table[((crc >> 24) ^ byte) & 0xff];
    }
    return crc;
}

}  // namespace

bool OggFileCutShort(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return false;
    const std::streamoff size = in.tellg();
    if (size <= 0) return false;
    // The last whole page begins within two of the longest pages of the end.
    const auto tail = static_cast<size_t>(std::min<std::streamoff>(size, 2 * kLongestPage));
    std::vector<uint8_t> bytes(tail);
    in.seekg(size - static_cast<std::streamoff>(tail));
    if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(tail)))
        return false;
    bool partial = false;  // a page begins after the last whole one, and the file ends inside it
    for (size_t at = tail >= 5 ? tail - 5 + 1 : 0; at-- > 0;) {
        if (std::memcmp(&bytes[at], "OggS", 4) != 0 || bytes[at + 4] != 0) continue;
        if (at + 27 > tail) {
            partial = true;
            continue;
        }
        const size_t segments = bytes[at + 26];
        size_t end = at + 27 + segments;
        if (end > tail) {
            partial = true;
            continue;
        }
        for (size_t s = 0; s < segments; ++s) end += bytes[at + 27 + s];
        if (end > tail) {
            partial = true;
            continue;
        }
        uint32_t stored = 0;
        for (int b = 3; b >= 0; --b)
            stored = (stored << 8) | bytes[at + 22 + static_cast<size_t>(b)];
        if (PageCrc(&bytes[at], end - at) != stored) continue;  // "OggS" inside a packet
        return partial || !(bytes[at + 5] & kLastPage);
    }
    return false;
}

}  // namespace orvel
