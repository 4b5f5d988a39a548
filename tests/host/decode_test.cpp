// Decoding generated files of several formats, rates and channel counts to the one form the
// host works with: stereo float at the analysis rate, as long as the source, mono on both
// channels, more channels folded into two, and the tone still where it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "analysis/bands.h"
#include "host/input/audio.h"
#include "host/input/demo_track.h"
#include "tests/host/decode_audio_file.h"
#include "tests/host/host_support.h"
#include "tests/support/clip_analysis.h"

namespace orvel {
namespace {

// One generated input and what to expect of it; the test hands `source` and `codec` to
// test::MakeAudio and decodes the file that comes out.
struct Format {
    const char* file;
    const char* source;  // lavfi description, 1 s of audio with a 440 Hz tone on the left
    // Further arguments for MakeAudio; they may even add a second input, as the with-video.mkv row
    // does for its picture.
    std::vector<std::string> codec;
    bool sameChannels;  // the source is mono
};

// GoogleTest finds this by argument-dependent lookup and prints a parameter as its file name
// instead of as raw bytes.
void PrintTo(const Format& f, std::ostream* os) {
    *os << f.file;
}

class DecodeTest : public ::testing::TestWithParam<Format> {};

TEST_P(DecodeTest, DecodesToStereoAtTheAnalysisRate) {
    const Format& f = GetParam();
    test::TempDir dir;
    const std::string path = dir / f.file;
    ASSERT_TRUE(test::MakeAudio(path, f.source, f.codec)) << f.file;
    Result<DecodedAudio> decoded = DecodeAudioFile(path);
    ASSERT_TRUE(decoded) << decoded.message();
    const AudioClip& clip = decoded->clip;
    EXPECT_TRUE(decoded->warning.empty()) << decoded->warning;
    // Not exact, since lossy codecs work in blocks of samples and can pad the ends.
    EXPECT_NEAR(clip.seconds(), 1.0, 0.06) << f.file;

    // Samples are interleaved, left at 2 * i and right at 2 * i + 1. `difference` is the widest
    // gap within one frame, so tones of equal loudness but different pitch still count as apart.
    float left = 0, right = 0, difference = 0;
    for (size_t i = 0; i < clip.frames(); ++i) {
        left = std::max(left, std::abs(clip.samples[2 * i]));
        right = std::max(right, std::abs(clip.samples[2 * i + 1]));
        difference = std::max(difference, std::abs(clip.samples[2 * i] - clip.samples[2 * i + 1]));
    }
    // The tone is made at 0.5, so 0.2 leaves room for what resampling, coding and downmixing
    // change but still fails on silence.
    EXPECT_GT(left, 0.2f);
    if (f.sameChannels) {
        EXPECT_LT(difference, 1e-6f) << "mono goes to both channels alike";
    } else {
        EXPECT_GT(difference, 0.05f) << "the channels stay apart";
    }

    auto analyser = testing::SoundAnalyser(kAnalysisRate);
    Snapshot s{};
    testing::AnalyseAt(*analyser, clip.samples, kAnalysisRate, 0.5, 0, s);
    const auto& m = analyser->magnitudes(0);
    const int peak = static_cast<int>(std::max_element(m.begin(), m.end()) - m.begin());
    // The edges from peak - 1 to peak + 2 span three bands, so 440 Hz may fall in the strongest
    // band or in a direct neighbour. A wrong resampling ratio, say 48000 taken for 44100, would
    // shift the tone and the clip's length alike.
    EXPECT_LE(BandEdgeHz(peak - 1), 440.0) << f.file;
    EXPECT_GE(BandEdgeHz(peak + 2), 440.0) << f.file;
}

INSTANTIATE_TEST_SUITE_P(
    Formats, DecodeTest,
    ::testing::Values(
        Format{"mono-22050.wav", "aevalsrc=0.5*sin(2*PI*440*t):s=22050:d=1", {"-ac", "1"}, true},
        Format{"stereo-44100.flac",
               "aevalsrc=0.5*sin(2*PI*440*t)|0.3*sin(2*PI*1000*t):d=1:s=44100",
               {},
               false},
        Format{"stereo-96000.wav",
               "aevalsrc=0.5*sin(2*PI*440*t)|0.3*sin(2*PI*1000*t):d=1:s=96000",
               {"-c:a", "pcm_s24le"},
               false},
        Format{"stereo.mp3",
               "aevalsrc=0.5*sin(2*PI*440*t)|0.3*sin(2*PI*1000*t):d=1:s=44100",
               {"-c:a", "libmp3lame"},
               false},
        Format{"stereo.ogg",
               "aevalsrc=0.5*sin(2*PI*440*t)|0.3*sin(2*PI*1000*t):d=1:s=48000",
               {"-c:a", "libvorbis"},
               false},
        Format{"stereo.opus",
               "aevalsrc=0.5*sin(2*PI*440*t)|0.3*sin(2*PI*1000*t):d=1:s=48000",
               {"-c:a", "libopus"},
               false},
        Format{"mono-32000.m4a",
               "aevalsrc=0.5*sin(2*PI*440*t):s=32000:d=1",
               {"-c:a", "aac", "-ac", "1"},
               true},
        Format{"surround-5.1.wav",
               "aevalsrc=0.5*sin(2*PI*440*t)|0.3*sin(2*PI*1000*t)|0|0|0|0:d=1:s=48000:c=5.1",
               {},
               false},
        Format{"with-video.mkv",
               "aevalsrc=0.5*sin(2*PI*440*t)|0.3*sin(2*PI*1000*t):d=1:s=44100",
               {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:d=1", "-c:v", "libx264", "-c:a",
                "aac"},
               false}),
    [](const auto& info) {
        // GoogleTest takes only letters, digits and underscores here, and the names must differ:
        // "mono-22050.wav" becomes "mono_22050_wav". Two files that differ only in punctuation
        // would clash.
        std::string name = info.param.file;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

TEST(DemoTrackTest, IsThirtySecondsTheSameEveryTimeAndItsBreakIsDrawnQuiet) {
    const AudioClip a = SynthesiseDemoTrack(), b = SynthesiseDemoTrack();
    EXPECT_DOUBLE_EQ(a.seconds(), kDemoSeconds);
    // Two separate syntheses must agree sample for sample, so nothing in the track may depend on
    // the clock or on an unseeded random source.
    EXPECT_EQ(a.samples, b.samples);
    // As orvel draws it: 60 pictures a second with the default mapping.
    auto analyser = testing::SoundAnalyser(kAnalysisRate);
    int breakQuiet = 0, breakFrames = 0, grooveLoud = 0, grooveFrames = 0;
    // One analyser goes through the pictures in order of time, 60 * 29 = 1740 of them, stopping a
    // second before the track's end.
    for (int n = 0; n < 60 * 29; ++n) {
        const double t = n / 60.0;
        Snapshot s{};
        testing::AnalyseAt(*analyser, a.samples, kAnalysisRate, t, 1 / 60.0, s);
        // The break is 16 s up to but not including 22 s: 360 pictures. The other 1380 count as
        // groove.
        if (t >= 16 && t < 22) {
            ++breakFrames;
            breakQuiet += IsQuiet(s);
        } else {
            ++grooveFrames;
            grooveLoud += !IsQuiet(s);
        }
    }
    // A tenth may differ, as around the edges of the break: at least 324 of 360 pictures must be
    // quiet, and below at least 1242 of 1380 loud.
    EXPECT_GE(breakQuiet, breakFrames * 9 / 10) << "the break is drawn quiet";
    EXPECT_GE(grooveLoud, grooveFrames * 9 / 10) << "the groove is drawn loud";
}

}  // namespace
}  // namespace orvel
