// The module's sine and cosine as built for WebAssembly, which has no quad precision to check
// against: the bits at every checked angle must have the digest of the correctly rounded values
// (which the native tests check one by one), and the angles where platform libraries differ must
// give the correctly rounded bits. Plain C++; ends with "N passed, N failed".
#include <cinttypes>
#include <cstdio>

#include "frame/exact_trig.h"
#include "tests/support/trig_angles.h"

using namespace orvel;

int main() {
    int passed = 0, failed = 0;
    auto report = [&](bool ok, const char* what) {
        std::printf("%s %s\n", ok ? "ok    " : "FAILED", what);
        ok ? ++passed : ++failed;
    };

    const uint64_t digest = testing::SinCosDigest();
    if (digest != testing::kCorrectlyRoundedDigest) {
        std::printf("digest %016" PRIx64 ", correctly rounded %016" PRIx64 "\n", digest,
                    testing::kCorrectlyRoundedDigest);
    }
    report(digest == testing::kCorrectlyRoundedDigest,
           "every angle the flower meets and 200,000 random ones give the correctly rounded bits");

    bool known = true;
    for (const testing::KnownSineCosine& c : testing::kWherePlatformLibrariesDiffer) {
        const SineCosine t = SinCos(c.angle);
        if (testing::DoubleBits(t.sine) != c.sine || testing::DoubleBits(t.cosine) != c.cosine) {
            std::printf("at %a: sin %a cos %a\n", c.angle, t.sine, t.cosine);
            known = false;
        }
    }
    report(known, "angles where platform libraries differ");

    bool symmetric = testing::DoubleBits(SinCos(0.0).sine) == 0 && SinCos(0.0).cosine == 1.0;
    for (double a : {0.19, 1.5707963267948966, 3.14159, 7.853981633974483, 24.81}) {
        symmetric = symmetric && SinCos(-a).sine == -SinCos(a).sine &&
                    SinCos(-a).cosine == SinCos(a).cosine;
    }
    report(symmetric, "exact at zero and symmetric");

    std::printf("%d passed, %d failed\n", passed, failed);
    return failed ? 1 : 0;
}
