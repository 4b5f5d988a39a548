// The visualisation in the real VLC, headless (tests/vlc/vlc_rig.h): VLC skips a plug-in it cannot
// load and still exits 0, so each test checks what came out of VLC's video output, picture by
// picture, against what the engine draws for the same sound at the same moments.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "engine/orvel_engine.h"
#include "tests/vlc/engine_pictures.h"
#include "tests/vlc/vlc_rig.h"

namespace {

using orvel::testing::VlcResult;
using orvel::testing::VlcRig;
using orvel::testing::WriteFloatWav;

constexpr int kWidth = 192, kHeight = 108;
// Pictures a second on VLC's clock; at --rate=4 picture j shows the sound at j x 80 ms.
constexpr int kFps = 50, kSpeed = 4;
constexpr double kSecondsPerPicture = static_cast<double>(kSpeed) / kFps;

const std::vector<std::string> kSize = {"--orvel-width=" + std::to_string(kWidth),
                                        "--orvel-height=" + std::to_string(kHeight),
                                        "--orvel-fps=" + std::to_string(kFps)};

VlcRig MakeRig() {
    EXPECT_STRNE(ORVEL_CVLC, "") << "cvlc was not found when this was built: scripts/deps vlc "
                                    "installs it (vlc-bin)";
    return VlcRig(ORVEL_CVLC, ORVEL_VLC_PLUGIN);
}

// Interleaved samples of `seconds` at `rate`, each frame from `at(t)` on every channel.
template <typename At>
std::vector<float> Sound(double seconds, int rate, int channels, At at) {
    const auto frames = static_cast<size_t>(std::llround(seconds * rate));
    std::vector<float> out(frames * static_cast<size_t>(channels));
    for (size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            out[i * static_cast<size_t>(channels) + static_cast<size_t>(c)] =
                at(static_cast<double>(i) / rate);
    return out;
}

// 1 s of silence, 1 s of a low tone, 1 s of a high tone, and two seconds of silence for
// --play-and-exit to cut short: with the sound going to a file, VLC ends as soon as the last
// block is written, up to a second before it is due.
constexpr double kLowHz = 110, kHighHz = 3520;
float Fixture(double t) {
    constexpr double kTwoPi = 6.283185307179586;
    if (t >= 1 && t < 2) return static_cast<float>(0.5 * std::sin(kTwoPi * kLowHz * t));
    if (t >= 2 && t < 3) return static_cast<float>(0.5 * std::sin(kTwoPi * kHighHz * t));
    return 0;
}

using Reference = orvel::testing::EnginePictures;

// What the plug-in should draw: picture j at j x 80 ms of the sound.
Reference Draw(const std::vector<float>& sound, int rate, int channels, int count) {
    std::vector<int64_t> moments;
    for (int j = 0; j < count; ++j) moments.push_back(int64_t{j} * 1000000000 * kSpeed / kFps);
    return orvel::testing::DrawWithEngine(sound, channels, rate, kWidth, kHeight, moments);
}

// For each of VLC's pictures, the reference picture it equals, or -1: the first one after the one
// before it (VLC may drop a late picture), else that one again (VLC may show a picture twice). In
// silence the engine draws the same picture at several moments; the first that fits is taken.
std::vector<int> Match(const VlcResult& vlc, const Reference& reference) {
    std::vector<int> found;
    int last = -1;
    for (const auto& picture : vlc.pictures) {
        int at = -1;
        for (int j = last + 1; j < static_cast<int>(reference.pictures.size()) && at < 0; ++j)
            if (reference.pictures[static_cast<size_t>(j)] == picture) at = j;
        if (at < 0 && last >= 0 && reference.pictures[static_cast<size_t>(last)] == picture)
            at = last;
        found.push_back(at);
        if (at >= 0) last = at;
    }
    return found;
}

// How many pictures the plug-in drew before the sound after their moment had arrived, from VLC's
// debug log: those show the newest sound there was, and differ from the engine's for the moment.
int DrawnEarly(const VlcResult& vlc) {
    const std::string mark = "orvel visualization debug: ";
    int drawn = 0, early = 0;
    for (size_t at = vlc.log.find(mark); at != std::string::npos; at = vlc.log.find(mark, at + 1))
        if (std::sscanf(vlc.log.c_str() + at + mark.size(), "%d pictures drawn, %d before", &drawn,
                        &early) == 2)
            return early;
    ADD_FAILURE() << "the plug-in said nothing of the pictures it drew: " << vlc.log;
    return 0;
}

// The level-weighted mean petal (0 the lowest band, 23 the highest) of pictures [first, last].
double MeanPetal(const Reference& r, int first, int last) {
    double sum = 0, weight = 0;
    for (int j = first; j <= last; ++j)
        for (int p = 0; p < 24; ++p) {
            sum += p * r.levels[static_cast<size_t>(j)][static_cast<size_t>(p)];
            weight += r.levels[static_cast<size_t>(j)][static_cast<size_t>(p)];
        }
    return weight > 0 ? sum / weight : -1;
}

TEST(VlcPlayer, DrawsTheFlowerInSyncWithTheMusic) {
    const VlcRig rig = MakeRig();
    constexpr int kRate = 48000;
    const std::vector<float> sound = Sound(5, kRate, 2, Fixture);
    WriteFloatWav(rig.Path("fixture.wav"), sound, kRate, 2);
    rig.Share("fixture.wav");
    const VlcResult vlc = rig.Play(rig.Path("fixture.wav"), kSize);
    ASSERT_TRUE(vlc.exited) << vlc.log;
    ASSERT_EQ(vlc.width, kWidth) << vlc.log;
    ASSERT_EQ(vlc.height, kHeight);

    // 5 s of sound at 4 times the speed, 50 pictures a second: pictures 0 to 62, of which
    // --play-and-exit may cut the last second's.
    const int expected = 5 * kFps / kSpeed + 1;
    EXPECT_LE(static_cast<int>(vlc.pictures.size()), expected + 2) << vlc.log;
    const Reference reference = Draw(sound, kRate, 2, expected + 8);
    const std::vector<int> found = Match(vlc, reference);

    // Every picture is the engine's picture for its own place in the sequence: the sound around
    // its moment and the module's animation at that moment, so the flower is in sync with what
    // is heard to within the analysis alone. The machine is shared: now and then a late picture
    // is dropped or one is shown twice, and a picture whose sound came late is drawn with the
    // newest sound there was (the plug-in counts those), but not often.
    const int early = DrawnEarly(vlc);
    int unmatched = 0, shown = 0, last = -1;
    for (size_t i = 0; i < found.size(); ++i) {
        if (found[i] < 0) {
            ++unmatched;
            continue;
        }
        if (found[i] != last) ++shown;
        last = found[i];
    }
    EXPECT_LE(unmatched, early) << "pictures that are not the engine's for any moment";
    EXPECT_LE(early, static_cast<int>(found.size()) / 4) << "drawn before their sound";
    ASSERT_FALSE(found.empty());
    EXPECT_TRUE(found.front() == 0 || (found.front() < 0 && early > 0))
        << "the first picture shows the first moment, not " << found.front();
    // The three seconds that matter (pictures 0 to 37) all shown, but for a rare dropped one.
    const int span = static_cast<int>(3 / kSecondsPerPicture);
    int inSpan = 0;
    for (int j = 0, k = 0; j <= span; ++j) {
        while (k < static_cast<int>(found.size()) && found[static_cast<size_t>(k)] < j) ++k;
        if (k < static_cast<int>(found.size()) && found[static_cast<size_t>(k)] == j) ++inSpan;
    }
    EXPECT_GE(inSpan + unmatched, span + 1 - 2) << shown << " pictures shown";

    // Silence draws the quiet picture; the low tone lights lower petals than the high tone.
    const double halfWindow = 0.05;  // the analysis window reaches about this far each side
    for (int j = 0; (j + 1) * kSecondsPerPicture < 1 - halfWindow; ++j)
        EXPECT_TRUE(reference.quiet[static_cast<size_t>(j)]) << "picture " << j;
    const auto at = [](double seconds) { return static_cast<int>(seconds / kSecondsPerPicture); };
    EXPECT_FALSE(reference.quiet[static_cast<size_t>(at(1.5))]);
    EXPECT_FALSE(reference.quiet[static_cast<size_t>(at(2.5))]);
    const double low = MeanPetal(reference, at(1.2), at(1.9));
    const double high = MeanPetal(reference, at(2.2), at(2.9));
    EXPECT_GE(low, 0);
    EXPECT_LT(low + 4, high) << "low tone around petal " << low << ", high tone around " << high;
}

// Pausing and seeking as a user does, through VLC's command interface: the pictures stop and go
// on, a seek starts them again from the new place, and VLC ends by itself.
TEST(VlcPlayer, PausesAndSeeks) {
    const VlcRig rig = MakeRig();
    constexpr int kRate = 44100;
    // A tone that steps up every second, for 6 s.
    const auto steps = [](double t) {
        return static_cast<float>(0.5 *
                                  std::sin(6.283185307179586 * (200 + 100 * std::floor(t)) * t));
    };
    WriteFloatWav(rig.Path("steps.wav"), Sound(6, kRate, 2, steps), kRate, 2);
    rig.Share("steps.wav");
    // Paused 1.2 s in for half a second, then back from 3.2 s to 1 s.
    const VlcResult vlc = rig.Play(rig.Path("steps.wav"), kSize,
                                   {{15, 0, "pause"}, {0, 500, "pause"}, {40, 0, "seek 1"}});
    ASSERT_TRUE(vlc.exited && vlc.status == 0) << vlc.log;
    EXPECT_EQ(vlc.log.find("orvel visualization error"), std::string::npos) << vlc.log;
    EXPECT_NE(vlc.log.find("seek: returned 0"), std::string::npos) << vlc.log;
    // More pictures than the six seconds have moments: what followed the seek was drawn again.
    EXPECT_GT(static_cast<int>(vlc.pictures.size()), static_cast<int>(6 / kSecondsPerPicture) + 1)
        << vlc.log;
}

// Errors are VLC's own messages (msg_Err, "orvel visualization error: ..."); VLC plays the sound
// on without pictures, and nothing crashes.
TEST(VlcPlayer, SaysWhyItCannotDrawAndPlaysTheSoundOn) {
    const VlcRig rig = MakeRig();
    WriteFloatWav(rig.Path("tone.wav"), Sound(2, 44100, 2, Fixture), 44100, 2);
    rig.Share("tone.wav");
    {
        std::ofstream notes(rig.Path("notes.so"));
        notes << "not a library\n";
    }
    rig.Share("notes.so");
    struct Case {
        std::vector<std::string> options;
        std::string says;
    };
    const std::vector<Case> cases = {
        {{"--orvel-module=" + rig.Path("missing.so").string()}, "missing.so"},
        {{"--orvel-module=" + rig.Path("notes.so").string()}, "notes.so"},
        {{"--orvel-width=16384", "--orvel-height=16384"}, "too big"},
    };
    for (const Case& c : cases) {
        const VlcResult vlc = rig.Play(rig.Path("tone.wav"), c.options);
        EXPECT_TRUE(vlc.exited && vlc.status == 0) << vlc.log;
        EXPECT_NE(vlc.log.find("orvel visualization error: "), std::string::npos) << vlc.log;
        EXPECT_NE(vlc.log.find(c.says), std::string::npos) << vlc.log;
        EXPECT_TRUE(vlc.pictures.empty());
        EXPECT_GT(std::filesystem::file_size(rig.Path("sound.wav")), 44u * 1000)
            << "the sound was played";
    }
}

// The sound as VLC's decoders hand it over: any rate, 1 to 8 channels, files of no sound or of a
// single sample, NaN throughout.
struct Shape {
    const char* name;
    int rate, channels;
    double seconds;
    bool nan;
};

void PrintTo(const Shape& shape, std::ostream* out) {
    *out << shape.name;
}

class VlcSound : public ::testing::TestWithParam<Shape> {};

TEST_P(VlcSound, IsDrawnAsTheEngineDrawsIt) {
    const Shape& shape = GetParam();
    const VlcRig rig = MakeRig();
    const auto at = [&shape](double t) {
        return shape.nan ? std::numeric_limits<float>::quiet_NaN() : Fixture(t + 0.5);
    };
    const std::vector<float> sound = Sound(shape.seconds, shape.rate, shape.channels, at);
    WriteFloatWav(rig.Path("sound-in.wav"), sound, shape.rate, shape.channels);
    rig.Share("sound-in.wav");
    const VlcResult vlc = rig.Play(rig.Path("sound-in.wav"), kSize);
    ASSERT_TRUE(vlc.exited) << vlc.log;
    EXPECT_EQ(vlc.log.find("orvel visualization error"), std::string::npos) << vlc.log;
    const int expected = static_cast<int>(shape.seconds / kSecondsPerPicture);
    if (expected < 4) return;  // too short for more than a picture or two: it only must not fail
    // (--play-and-exit cuts the end short.)
    EXPECT_GE(static_cast<int>(vlc.pictures.size()), expected / 2) << vlc.log;

    // NaN is drawn as silence.
    const std::vector<float> heard = shape.nan ? std::vector<float>(sound.size(), 0.0f) : sound;
    const std::vector<int> found =
        Match(vlc, Draw(heard, shape.rate, shape.channels, expected + 8));
    const auto unmatched = std::count(found.begin(), found.end(), -1);
    EXPECT_LE(unmatched, DrawnEarly(vlc)) << "pictures that are not the engine's for any moment";
}

INSTANTIATE_TEST_SUITE_P(Shapes, VlcSound,
                         ::testing::Values(Shape{"mono_8kHz", 8000, 1, 3, false},
                                           Shape{"eight_channels_96kHz", 96000, 8, 3, false},
                                           Shape{"stereo_22kHz", 22050, 2, 3, false},
                                           Shape{"nan_44kHz", 44100, 2, 3, true},
                                           Shape{"one_sample", 48000, 2, 1.0 / 48000, false},
                                           Shape{"no_sound", 48000, 2, 0, false}),
                         [](const ::testing::TestParamInfo<Shape>& info) {
                             return std::string(info.param.name);
                         });

// The look options are VLC options made from the engine's table, listed by vlc --help with the
// table's ranges, and with its defaults in their text.
TEST(VlcPlayer, ListsTheLookOptionsWithTheEnginesRangesAndDefaults) {
    const VlcRig rig = MakeRig();
    const VlcResult help = rig.Run({"-p", "orvel", "--advanced", "--help-verbose"});
    ASSERT_TRUE(help.exited) << help.log;
    // VLC wraps its help to 80 columns: compare with the white space run together.
    std::string text;
    for (char c : help.log)
        if (!std::isspace(static_cast<unsigned char>(c)) || (!text.empty() && text.back() != ' '))
            text += std::isspace(static_cast<unsigned char>(c)) ? ' ' : c;
    for (const std::string name : {"orvel-width", "orvel-height", "orvel-fps", "orvel-module"})
        EXPECT_NE(text.find("--" + name + " "), std::string::npos) << name << " in " << text;
    auto number = [](double v) {
        char s[32];
        std::snprintf(s, sizeof s, "%g", v);
        return std::string(s);
    };
    for (int i = 0; i < orvel_option_count(); ++i) {
        const orvel_option& o = *orvel_option_get(i);
        const std::string option = std::string("--orvel-") + o.name + " ";
        const size_t at = text.find(option);
        ASSERT_NE(at, std::string::npos) << option << " in " << text;
        const size_t next = text.find(" --", at + 1);
        const std::string entry = text.substr(at, next - at);
        const double low = o.has_special ? std::min(o.min, o.special) : o.min;
        const double high = o.has_special ? std::max(o.max, o.special) : o.max;
        std::string range, fallback;
        char buffer[96];
        if (o.kind == ORVEL_OPTION_TEXT) {
            range = "<string>";
            fallback = o.default_text;
        } else if (o.kind == ORVEL_OPTION_CHOICE) {
            range = "{";
            for (int c = 0; c < o.choice_count; ++c)
                range += (c ? "," : "") + std::string(o.choices[c]);
            range += "}";
            fallback = o.choices[static_cast<int>(o.default_value)];
        } else {
            if (std::floor(o.step) == o.step && o.step >= 1)
                std::snprintf(buffer, sizeof buffer, "<integer [%g .. %g]>", low, high);
            else
                std::snprintf(buffer, sizeof buffer, "<float [%f .. %f]>", low, high);
            range = buffer;
            fallback = number(o.default_value);
        }
        EXPECT_NE(entry.find(range), std::string::npos) << range << " in " << entry;
        EXPECT_NE(entry.find("Default: " + fallback), std::string::npos)
            << fallback << " in " << entry;
    }
}

}  // namespace
