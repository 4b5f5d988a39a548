#include "tests/regression/scenarios.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tests/support/xorshift.h"

namespace orvel::regression {

// An odd size with gaps between rows; a wide even surface; a small bottom-up one. Each lasts long
// enough to cross both spin turns and the gain cycler's long falling mode.
const Scenario kScenarios[kScenarioCount] = {
    {"odd-with-gaps", 97, 61, 101, 0x1234567u},
    {"wide-even", 320, 200, 320, 0x2468ACEu},
    {"bottom-up", 45, 37, -48, 0x13579BDu},
};

namespace {

constexpr std::array<uint32_t, 256> MakeCrcTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}

constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

}  // namespace

uint32_t Crc32(const void* data, size_t size) {
    uint32_t crc = 0xFFFFFFFFu;
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < size; ++i) crc = kCrcTable[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

namespace {

using testing::XorShift;

// Key, saturated, zero and ordinary words, in roughly equal shares with ordinary words most
// common; the top lane of ordinary words varies too.
void FillBackground(std::vector<uint32_t>& words, XorShift& rng) {
    for (uint32_t& w : words) {
        const uint32_t r = rng.Next();
        switch (r % 8) {
            case 0:
                w = 0xFF000000u;
                break;
            case 1:
                w = 0xFFFFFFFFu;
                break;
            case 2:
                w = 0;
                break;
            default:
                w = rng.Next();
                break;
        }
    }
}

// Phases of 25 frames: murmur around the quiet threshold, loud random bands, silence, and a
// moving mid-level pattern. Bytes the module does not read are filled too.
void FillSnapshot(uint8_t* snapshot, int frame, XorShift& rng) {
    std::memset(snapshot, 0xA5, 1028);
    uint8_t* ch0 = snapshot + 1028;
    uint8_t* ch1 = snapshot + 1284;
    const int phase = (frame / 25) % 4;
    for (int b = 0; b < 256; ++b) {
        uint32_t a = 0, c = 0;
        switch (phase) {
            case 0:
                a = rng.Next() % 22;
                c = rng.Next() % 21;
                break;
            case 1:
                a = rng.Next() % 256;
                c = rng.Next() % 256;
                break;
            case 2:
                break;
            case 3:
                a = static_cast<uint32_t>(b * 7 + frame * 3) % 30;
                c = (a + 5) % 17;
                break;
        }
        ch0[b] = static_cast<uint8_t>(a);
        ch1[b] = static_cast<uint8_t>(c);
    }
}

}  // namespace

void RunScenario(const ModuleInfo& module, const Scenario& s, uint32_t crcs[kFramesPerScenario]) {
    const int32_t stride = s.pitch < 0 ? -s.pitch : s.pitch;
    std::vector<uint32_t> words(static_cast<size_t>(stride) * static_cast<size_t>(s.height));
    // A bottom-up surface is handed over as its top row, the last row in memory.
    uint32_t* top =
        s.pitch < 0 ? words.data() + static_cast<size_t>(stride) * (s.height - 1) : words.data();
    std::vector<uint8_t> snapshot(1540);
    XorShift rng{s.seed};

    module.initialize();
    for (int frame = 0; frame < kFramesPerScenario; ++frame) {
        FillBackground(words, rng);
        FillSnapshot(snapshot.data(), frame, rng);
        module.render(top, s.width, s.height, s.pitch, snapshot.data());
        crcs[frame] = Crc32(words.data(), words.size() * sizeof(uint32_t));
    }
}

std::string CompareWithTable(int scenarioIndex, const uint32_t crcs[kFramesPerScenario]) {
    for (int frame = 0; frame < kFramesPerScenario; ++frame) {
        if (crcs[frame] != kExpected[scenarioIndex][frame]) {
            char message[160];
            std::snprintf(
                message, sizeof message, "scenario %s, frame %d: checksum %08X, table has %08X",
                kScenarios[scenarioIndex].name, frame + 1, static_cast<unsigned>(crcs[frame]),
                static_cast<unsigned>(kExpected[scenarioIndex][frame]));
            return message;
        }
    }
    return {};
}

}  // namespace orvel::regression
