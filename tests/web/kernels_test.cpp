// The wasm-simd kernels against their scalar twins, word for word and bit for bit, in the
// WebAssembly SIMD build (the table of frame checksums covers them only through whole frames):
// the blend for every pair of lane values at every row width from 1 to 19, top-down and
// bottom-up; the tint under every gain the cycler takes in 2000 frames; the approximate sine and
// cosine at every angle the flower meets and at random ones. Ends with "N passed, N failed".
#include "raster/kernels.h"

#include <cinttypes>
#include <cstdio>
#include <vector>

#include "colour/gain_cycler.h"
#include "frame/colour_animation.h"
#include "raster/stamp.h"
#include "tests/support/module_state.h"
#include "tests/support/trig_angles.h"

using namespace orvel;

namespace {

int passed = 0, failed = 0;

void Report(bool ok, const char* what) {
    std::printf("%s %s\n", ok ? "ok    " : "FAILED", what);
    ok ? ++passed : ++failed;
}

uint32_t SpriteWord(uint32_t b) {
    return b << 16 | (b ^ 0xA5) << 8 | (255 - b);
}

// Every pair of lane values, each lane under a different mapping so that a mix-up shows, then
// the key, saturated and near-key surface words against every sprite lane value.
void EveryLanePair(std::vector<uint32_t>& dest, std::vector<uint32_t>& src) {
    for (uint32_t a = 0; a < 256; ++a) {
        for (uint32_t b = 0; b < 256; ++b) {
            dest.push_back(a << 24 | a << 16 | (a ^ 0x5A) << 8 | (255 - a));
            src.push_back(SpriteWord(b));
        }
    }
    for (uint32_t d : {0xFF000000u, 0xFFFFFFFFu, 0u, 0xFF000001u, 0x00FFFFFFu, 0xFEFFFFFFu}) {
        for (uint32_t b = 0; b < 256; ++b) {
            dest.push_back(d);
            src.push_back(SpriteWord(b));
        }
    }
}

bool BlendAgrees() {
    std::vector<uint32_t> pairDest, pairSrc;
    EveryLanePair(pairDest, pairSrc);
    for (int32_t width = 1; width <= 19; ++width) {
        for (int32_t direction : {1, -1}) {
            const auto rows = static_cast<int32_t>(pairDest.size()) / width;
            const int32_t stride = width + 2, srcStride = width + 1;
            std::vector<uint32_t> dest(static_cast<size_t>(rows) * stride, 0xC0DEFACE);
            std::vector<uint32_t> src(static_cast<size_t>(rows) * srcStride);
            for (int32_t r = 0; r < rows; ++r) {
                for (int32_t i = 0; i < width; ++i) {
                    dest[static_cast<size_t>(r) * stride + i] = pairDest[r * width + i];
                    src[static_cast<size_t>(r) * srcStride + i] = pairSrc[r * width + i];
                }
            }
            std::vector<uint32_t> twin = dest;
            // Spans of 1, 2, 3, ... rows; bottom-up from the last row.
            auto spansOver = [&](std::vector<uint32_t>& surface) {
                std::vector<Span> spans;
                for (int32_t r = 0, n = 1; r < rows; r += n, ++n) {
                    const int32_t row = direction > 0 ? r : rows - 1 - r;
                    spans.push_back({surface.data() + static_cast<size_t>(row) * stride,
                                     src.data() + static_cast<size_t>(row) * srcStride, width,
                                     std::min(n, rows - r)});
                }
                return spans;
            };
            const std::vector<Span> simd = spansOver(dest), scalar = spansOver(twin);
            kKernels_WasmSimd.blendSpans(simd.data(), static_cast<int32_t>(simd.size()),
                                         direction * stride, direction * srcStride);
            BlendSpans_C(scalar.data(), static_cast<int32_t>(scalar.size()), direction * stride,
                         direction * srcStride);
            for (size_t i = 0; i < dest.size(); ++i) {
                if (dest[i] != twin[i]) {
                    std::printf("width %d, pitch %d, word %zu: %08" PRIX32 ", scalar %08" PRIX32
                                "\n",
                                width, direction * stride, i, dest[i], twin[i]);
                    return false;
                }
            }
        }
    }
    return true;
}

bool TintAgrees() {
    testing::ResetModuleState();
    std::vector<uint32_t> words;
    for (uint32_t v = 0; v < 256; ++v)
        words.push_back((v ^ 0x81) << 24 | v << 16 | (v ^ 0x3C) << 8 | (255 - v));
    for (int frame = 0; frame < 2000; ++frame) {
        StepColorGains(kGainStep);
        TintFactors factors;
        if (!ExactTint(colorGains, &factors)) continue;  // the frame draws by ApplyColorGains
        std::vector<uint32_t> simd(words.size()), scalar(words.size());
        // An odd count, so the vector kernel finishes with its scalar tail.
        kKernels_WasmSimd.tintWords(words.data(), 253, factors, simd.data());
        TintWords_C(words.data(), 253, factors, scalar.data());
        if (simd != scalar) {
            std::printf("frame %d: gains %a %a %a\n", frame, colorGains.red, colorGains.green,
                        colorGains.blue);
            return false;
        }
    }
    return true;
}

bool ApproxSinCosAgrees() {
    std::vector<double> angles = testing::AnglesTheFlowerMeets();
    const std::vector<double> random = testing::RandomAngles(5, -64.0, 64.0, 100001);
    angles.insert(angles.end(), random.begin(), random.end());  // an odd count: the tail too
    const auto n = static_cast<int32_t>(angles.size());
    std::vector<double> s(angles.size()), c(angles.size()), s0(angles.size()), c0(angles.size());
    kKernels_WasmSimd.approxSinCosMany(angles.data(), n, s.data(), c.data());
    ApproxSinCosMany_C(angles.data(), n, s0.data(), c0.data());
    for (size_t i = 0; i < angles.size(); ++i) {
        if (testing::DoubleBits(s[i]) != testing::DoubleBits(s0[i]) ||
            testing::DoubleBits(c[i]) != testing::DoubleBits(c0[i])) {
            std::printf("at %a: %a %a, scalar %a %a\n", angles[i], s[i], c[i], s0[i], c0[i]);
            return false;
        }
    }
    return true;
}

}  // namespace

int main() {
    Report(BlendAgrees(), "the blend: every lane pair, widths 1 to 19, both directions");
    Report(TintAgrees(), "the tint: every gain of 2000 frames");
    Report(ApproxSinCosAgrees(),
           "the approximate sine and cosine: the flower's angles and 100,001 more");
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed ? 1 : 0;
}
