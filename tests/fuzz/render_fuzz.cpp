// orvel-fuzz: drives the module through its descriptor as a host would, with every call and its
// arguments taken from the fuzzer's bytes: Initialize, Render on surfaces of any width, height and
// pitch (zero, negative, one, odd, pitch wider or narrower than width, bottom-up), spectra of every
// kind, and the reserved operations with argument lists of any shape between frames.
//
// After every call: no word outside the width × height rectangle changed (surfaces end at guard
// pages and the rest is canary, poisoned for reads), drawing only added to the rectangle, Render
// returned 1, and the module's state kept its bounds (gains within gainMin … gainMax, mode
// 0 … 12, spin within ±0.81, sprite words with a zero top lane).
//
// The target links the module's code directly and puts its state back to the load state before
// each input, so that every input replays alone exactly as it ran. It renders with the path that
// ORVEL_PATH names (scripts/fuzz runs the target once per path) and, on any path but the
// reference, draws every frame a second time with the reference frame from the same state onto a
// copy of the surface: the words and the module's state must come out identical.
//
// Input: one flags byte (bit 0: call Initialize first), then operations until the bytes run out
// (bytes read past the end are zero). An operation is one byte modulo 8 and its operands: 0 a new
// surface (geometry, then fill), 1 refill the surface, 2 a new spectrum, 3 and 4 a run of 1 … 8
// renders (count, then a byte whose low or high nibble 0xF passes a null buffer or snapshot), 5
// and 6 ReservedOpA and ReservedOpB (argument form, then arguments), 7 Initialize. Each starts
// with the default surface, 33 × 21 with pitch 40, and a silent spectrum.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "colour/gain_cycler.h"
#include "frame/frame_state.h"
#include "frame/render_frame.h"
#include "frame/render_path.h"
#include "module/module_info.h"
#include "raster/glow_sprites.h"
#include "tests/fuzz/byte_reader.h"
#include "tests/fuzz/guarded_buffer.h"
#include "tests/support/host_call.h"
#include "tests/support/module_state.h"

namespace orvel::fuzzing {
namespace {

constexpr size_t kSnapshotBytes = 1540;
constexpr int kMaxRenders = 96;  // per input, past the first turn of the spin at frame 80
constexpr int kMaxOperations = 1024;
constexpr int64_t kMaxSurfaceWords = int64_t{1} << 19;

uint32_t XorShift(uint32_t& s) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
}

constexpr int32_t kSpecialSizes[] = {1,   2,   3,   4,   5,   7,   8,   10,  11,  14,  15,
                                     16,  21,  31,  33,  64,  65,  72,  130, 131, 143, 144,
                                     150, 151, 199, 200, 256, 257, 320, 480, 511, 640};
constexpr int32_t kExtremes[] = {INT32_MIN, INT32_MIN + 1, -65536,        -4096,         -1,
                                 65536,     1 << 30,       (1 << 30) + 1, INT32_MAX - 1, INT32_MAX};

template <size_t N>
int32_t Pick(const int32_t (&table)[N], uint8_t byte) {
    return table[byte % N];
}

int32_t Dimension(ByteReader& in) {
    switch (in.U8() % 6) {
        case 0:
            return in.U8() % 24;
        case 1:
            return in.U16() % 700;
        case 2:
            return Pick(kSpecialSizes, in.U8());
        case 3:
            return -1 - in.U8() % 16;
        case 4:
            return Pick(kExtremes, in.U8());
        default:
            return static_cast<int32_t>(in.U32());
    }
}

int32_t Pitch(ByteReader& in, int32_t width) {
    const int32_t w = width > 0 && width < 4096 ? width : 1;
    switch (in.U8() % 7) {
        case 0:
            return width;
        case 1:
            return w + in.U8() % 64;
        case 2:
            return -(w + in.U8() % 64);
        case 3:
            return 0;
        case 4:
            return 1 + in.U8() % w;  // narrower than the width: rows overlap
        case 5:
            return static_cast<int16_t>(in.U16());
        default:
            return Pick(kExtremes, in.U8());
    }
}

struct Geometry {
    int32_t width, height, pitch;
};

// Any geometry whose rectangle is empty is used as it is, however extreme; one that addresses
// more memory than the fuzzer maps is folded into a smaller surface of the same signs.
Geometry ReadGeometry(ByteReader& in) {
    Geometry g;
    g.width = Dimension(in);
    g.height = Dimension(in);
    g.pitch = Pitch(in, g.width);
    if (g.width <= 0 || g.height <= 0) return g;
    auto words = [](const Geometry& s) {
        const int64_t rows = s.height == 1 ? 0 : static_cast<int64_t>(s.height - 1);
        return rows * std::abs(static_cast<int64_t>(s.pitch)) + s.width;
    };
    if (words(g) <= kMaxSurfaceWords) return g;
    g.width = 1 + g.width % 1024;
    g.height = 1 + g.height % 256;
    if (g.pitch > 2000 || g.pitch < -2000) g.pitch %= 2001;
    if (words(g) > kMaxSurfaceWords) Fail("geometry folding left too large a surface");
    return g;
}

void FillSurface(ByteReader& in, GuardedSurface& surface) {
    const uint8_t kind = in.U8() % 6;
    const uint32_t constant = in.U32();
    uint32_t seed = in.U32() | 1;
    surface.FillRectangle([&](size_t) -> uint32_t {
        switch (kind) {
            case 0:
                return 0;
            case 1:
                return 0xFF000000u;  // the key word: counts as empty
            case 2:
                return 0xFFFFFFFFu;  // the saturated word: absorbs any blend
            case 3:
                return constant;
            case 4:
                return XorShift(seed);
            default: {
                const uint32_t r = XorShift(seed);
                return (r & 3) == 0 ? 0xFF000000u : (r & 7) == 1 ? 0xFFFFFFFFu : r;
            }
        }
    });
}

// The snapshot's 1540 bytes end flush against a guard page and are read-only during calls.
class GuardedSnapshot {
  public:
    GuardedSnapshot() : pages_(kSnapshotBytes) { pages_.Protect(PROT_READ); }
    const uint8_t* data() const { return pages_.end() - kSnapshotBytes; }

    void Fill(ByteReader& in) {
        pages_.Protect(PROT_READ | PROT_WRITE);
        uint8_t* s = pages_.end() - kSnapshotBytes;
        uint8_t* ch0 = s + 1028;
        uint8_t* ch1 = s + 1284;
        const uint8_t kind = in.U8() % 8;
        const uint8_t a = in.U8(), b = in.U8();
        uint32_t seed = in.U32() | 1;
        for (size_t i = 0; i < 1028; ++i) s[i] = static_cast<uint8_t>(XorShift(seed));
        for (int band = 0; band < 256; ++band) {
            uint8_t v0 = 0, v1 = 0;
            switch (kind) {
                case 0:
                    break;  // silence
                case 1:
                    v0 = v1 = a;
                    break;  // flat
                case 2:
                    v0 = a, v1 = b;
                    break;  // one level per channel
                case 3:
                    v0 = in.U8(), v1 = in.U8();
                    break;  // the fuzzer's own bands
                case 4:
                    v0 = v1 = static_cast<uint8_t>(band * a + b);
                    break;  // ramp
                case 5:
                    v0 = static_cast<uint8_t>(XorShift(seed)), v1 = static_cast<uint8_t>(seed >> 8);
                    break;
                case 6:
                    if (band == a) (b & 1 ? v1 : v0) = b | 1;
                    break;  // one band
                default: {  // straddling the quiet threshold
                    const uint8_t t = static_cast<uint8_t>(9 + a % 4);
                    v0 = static_cast<uint8_t>(t + (XorShift(seed) & 1));
                    v1 = static_cast<uint8_t>(t + (seed >> 9 & 1));
                }
            }
            ch0[band] = v0;
            ch1[band] = v1;
        }
        pages_.Protect(PROT_READ);
    }

  private:
    GuardedPages pages_;
};

void CheckModuleState() {
    const float lo = gainCycler.gainMin, hi = gainCycler.gainMax;
    for (float gain : {colorGains.red, colorGains.green, colorGains.blue}) {
        if (!(gain >= lo && gain <= hi)) Fail("a colour gain left gainMin ... gainMax");
    }
    if (gainCycler.gainMode < 0 || gainCycler.gainMode > 12) Fail("gain mode outside 0 ... 12");
    if (!(std::fabs(frameState.spinAngle) <= 0.81)) Fail("spin angle beyond +-0.81");
    for (uint32_t word : SmallGlow)
        if (word >> 24) Fail("a SmallGlow word has a non-zero top lane");
    for (uint32_t word : LargeGlow)
        if (word >> 24) Fail("a LargeGlow word has a non-zero top lane");
}

int32_t CallReserved(ReservedOp op, ByteReader& in, uint32_t* surface) {
    switch (in.U8() % 4) {
        case 0:
            return op();
        case 1:
            return testing::CallWithArguments(op, static_cast<int32_t>(in.U32()),
                                              static_cast<int32_t>(in.U32()));
        case 2:
            return testing::CallWithArguments(op, surface, static_cast<int32_t>(in.U32()),
                                              static_cast<double>(in.U16()) / 7.0);
        default: {
            const auto v = static_cast<int32_t>(in.U32());
            return testing::CallWithArguments(op, v, v + 1, v + 2, v + 3, v + 4, v + 5, v + 6);
        }
    }
}

bool onReferencePath = true;

// One frame with the active path and, off the reference path, the same frame with the reference
// from the same state on `twin`, a copy of the surface; both must agree to the bit.
int32_t RenderChecked(const ModuleInfo& info, GuardedSurface& surface,
                      std::unique_ptr<GuardedSurface>& twin, uint32_t* buffer,
                      const uint8_t* spectrum) {
    if (onReferencePath) {
        return info.render(buffer, surface.width(), surface.height(), surface.pitch(), spectrum);
    }
    if (!twin)
        twin = std::make_unique<GuardedSurface>(surface.width(), surface.height(), surface.pitch());
    twin->CopyFrom(surface);
    const testing::ModuleStateCopy before = testing::SaveModuleState();
    const int32_t result =
        info.render(buffer, surface.width(), surface.height(), surface.pitch(), spectrum);
    const testing::ModuleStateCopy fast = testing::SaveModuleState();
    testing::RestoreModuleState(before);
    RenderFrameReference(buffer ? twin->top() : nullptr, surface.width(), surface.height(),
                         surface.pitch(), spectrum);
    const std::string difference = testing::DifferenceBetween(fast, testing::SaveModuleState());
    if (!difference.empty()) {
        std::fprintf(stderr, "orvel-fuzz: the %s path and the reference differ in %s\n",
                     ActiveRenderPath(), difference.c_str());
        std::abort();
    }
    surface.CheckSameAs(*twin, "the render path and the reference drew different words");
    return result;
}

void RunInput(const uint8_t* data, size_t size) {
    testing::ResetModuleState();
    const ModuleInfo* info = QueryModule();
    ByteReader in(data, size);

    if (in.U8() & 1) info->initialize();
    auto surface = std::make_unique<GuardedSurface>(33, 21, 40);
    std::unique_ptr<GuardedSurface> twin;
    surface->Remember();
    GuardedSnapshot snapshot;
    ByteReader silence(nullptr, 0);
    snapshot.Fill(silence);

    int renders = 0;
    for (int op = 0; op < kMaxOperations && !in.empty() && renders < kMaxRenders; ++op) {
        switch (in.U8() % 8) {
            case 0: {
                const Geometry g = ReadGeometry(in);
                surface = std::make_unique<GuardedSurface>(g.width, g.height, g.pitch);
                twin.reset();
                FillSurface(in, *surface);
                surface->Remember();
                continue;
            }
            case 1:
                FillSurface(in, *surface);
                surface->Remember();
                continue;
            case 2:
                snapshot.Fill(in);
                continue;
            case 3:
            case 4: {
                const int frames = in.U8() % 8 + 1;
                const uint8_t nulls = in.U8();
                uint32_t* buffer = (nulls & 0x0F) == 0x0F ? nullptr : surface->top();
                const uint8_t* spectrum = (nulls & 0xF0) == 0xF0 ? nullptr : snapshot.data();
                for (int f = 0; f < frames && renders < kMaxRenders; ++f, ++renders) {
                    const int32_t result = RenderChecked(*info, *surface, twin, buffer, spectrum);
                    if (result != 1) Fail("Render returned something other than 1");
                    if (buffer && spectrum)
                        surface->CheckDrawn();
                    else
                        surface->CheckUnchanged();
                    surface->Remember();
                    CheckModuleState();
                }
                continue;
            }
            case 5:
                if (CallReserved(info->reservedA, in, surface->top()) != 1)
                    Fail("ReservedOpA != 1");
                break;
            case 6:
                if (CallReserved(info->reservedB, in, surface->top()) != 1)
                    Fail("ReservedOpB != 1");
                break;
            default:
                info->initialize();
                break;
        }
        surface->CheckUnchanged();
    }
}

}  // namespace
}  // namespace orvel::fuzzing

// Settles the render path before the first input. A path this CPU lacks is refused (exit 3) rather
// than silently fuzzing another one.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* requested = std::getenv("ORVEL_PATH");
    if (requested && *requested && !orvel::RenderPathAvailable(requested)) {
        std::fprintf(stderr, "orvel-fuzz: render path %s is not available on this CPU\n",
                     requested);
        std::exit(3);
    }
    const char* active = orvel::ActiveRenderPath();
    orvel::fuzzing::onReferencePath = std::strcmp(active, "reference") == 0;
    std::fprintf(stderr, "orvel-fuzz: render path %s\n", active);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    orvel::fuzzing::RunInput(data, size);
    return 0;
}
