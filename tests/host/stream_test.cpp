// The streaming decoder against the whole-file decode: seeks in long files land on the same
// samples (exactly for lossless formats), standard input and HTTP (with and without a length)
// give the file's samples, streams only go forward, and a stalled or refused stream fails with a
// message naming it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "host/input/audio_source.h"
#include "tests/host/decode_audio_file.h"
#include "tests/host/live_support.h"

namespace orvel {
namespace {

struct SeekCase {
    const char* file;
    int rate;
    std::vector<std::string> codec;
    // The largest RMS of the difference, as a share of the signal's RMS (lossless files at the
    // analysis rate land exactly).
    double tolerance;
};

void PrintTo(const SeekCase& c, std::ostream* os) {
    *os << c.file;
}

// Three minutes of a rising tone on the left and a steady one on the right: an error of one
// sample in where a seek lands shows as a difference of over 10%.
std::string LongTone(int rate) {
    return "aevalsrc=0.3*sin(2*PI*(440+t)*t)|0.2*sin(2*PI*1234*t):s=" + std::to_string(rate) +
           ":d=180";
}

double RelativeError(const float* got, const float* want, size_t samples) {
    double diff = 0, signal = 0;
    for (size_t i = 0; i < samples; ++i) {
        diff += (got[i] - want[i]) * (got[i] - want[i]);
        signal += want[i] * want[i];
    }
    return std::sqrt(diff / signal);
}

// Reads `frames` frames (fewer at the end).
std::vector<float> ReadFrames(AudioSource& source, size_t frames) {
    std::vector<float> out(frames * 2);
    size_t done = 0;
    while (done < frames) {
        Result<size_t> n = source.Read(out.data() + done * 2, frames - done);
        if (!n || *n == 0) break;
        done += *n;
    }
    out.resize(done * 2);
    return out;
}

class SeekTest : public ::testing::TestWithParam<SeekCase> {};

TEST_P(SeekTest, LandsOnTheSamplesOfTheWholeDecodeForwardAndBack) {
    const SeekCase& c = GetParam();
    test::TempDir dir;
    const std::string path = dir / c.file;
    ASSERT_TRUE(test::MakeAudio(path, LongTone(c.rate), c.codec));
    Result<DecodedAudio> whole = DecodeAudioFile(path);
    ASSERT_TRUE(whole) << whole.message();
    Result<std::unique_ptr<AudioSource>> source = OpenAudioStream(path);
    ASSERT_TRUE(source) << source.message();
    EXPECT_NEAR((*source)->duration(), 180, 0.1);

    constexpr size_t kFrames = kAnalysisRate / 2;
    for (const double at : {150.25, 10.5, 170.0}) {
        ASSERT_TRUE((*source)->Seek(at));
        EXPECT_DOUBLE_EQ((*source)->position(), at);
        const std::vector<float> got = ReadFrames(**source, kFrames);
        ASSERT_EQ(got.size(), kFrames * 2) << "at " << at;
        const float* want =
            whole->clip.samples.data() + static_cast<size_t>(at * kAnalysisRate) * 2;
        if (c.tolerance == 0)
            EXPECT_TRUE(std::equal(got.begin(), got.end(), want)) << "at " << at;
        else
            EXPECT_LT(RelativeError(got.data(), want, got.size()), c.tolerance) << "at " << at;
    }
    // Past the end: the sound has ended.
    ASSERT_TRUE((*source)->Seek(200));
    EXPECT_TRUE(ReadFrames(**source, 100).empty());
}

INSTANTIATE_TEST_SUITE_P(Formats, SeekTest,
                         ::testing::Values(SeekCase{"long.wav", 48000, {}, 0.0},
                                           SeekCase{"long.flac", 48000, {}, 0.0},
                                           SeekCase{"long.opus", 48000, {"-b:a", "128k"}, 0.02},
                                           SeekCase{"long.mp3", 44100, {"-b:a", "192k"}, 0.02},
                                           SeekCase{"long44.flac", 44100, {}, 1e-4}),
                         [](const auto& info) {
                             std::string name = info.param.file;
                             std::replace(name.begin(), name.end(), '.', '_');
                             return name;
                         });

// A short FLAC file (lossless, so every way of reading it must give the same samples).
struct Flac {
    test::TempDir dir;
    std::string path = dir / "tone.flac";
    std::string bytes;
    AudioClip clip;
    Flac() {
        if (!test::MakeAudio(path, "aevalsrc=0.3*sin(2*PI*440*t)|0.2*sin(2*PI*1234*t):s=48000:d=6"))
            return;
        bytes = test::ReadFile(path);
        if (Result<DecodedAudio> d = DecodeAudioFile(path)) clip = std::move(d->clip);
    }
};

// Standard input is replaced by a pipe that a thread fills with `bytes`, for as long as the
// object lives.
class StdinFrom {
  public:
    explicit StdinFrom(const std::string& bytes) {
        int fds[2];
        if (pipe(fds) != 0) return;
        saved_ = dup(STDIN_FILENO);
        dup2(fds[0], STDIN_FILENO);
        close(fds[0]);
        writer_ = std::thread([fd = fds[1], bytes] {
            for (size_t sent = 0; sent < bytes.size();) {
                const ssize_t n = write(fd, bytes.data() + sent, bytes.size() - sent);
                if (n <= 0) break;
                sent += static_cast<size_t>(n);
            }
            close(fd);
        });
    }
    ~StdinFrom() {
        dup2(saved_, STDIN_FILENO);  // closes the pipe's end, so the writer stops
        close(saved_);
        writer_.join();
    }

  private:
    int saved_ = -1;
    std::thread writer_;
};

TEST(StreamTest, StandardInputGivesTheFileAndGoesOnlyForward) {
    Flac flac;
    ASSERT_FALSE(flac.clip.samples.empty());
    StdinFrom input(flac.bytes);
    Result<std::unique_ptr<AudioSource>> source = OpenAudioStream("-");
    ASSERT_TRUE(source) << source.message();
    EXPECT_EQ((*source)->name(), "standard input");
    ASSERT_TRUE((*source)->Seek(1.5));  // forward: decoded and dropped
    Status back = (*source)->Seek(1.0);
    ASSERT_FALSE(back);
    EXPECT_EQ(back.message(), "standard input: cannot seek back in a stream");
    Result<AudioClip> rest = ReadAll(**source);
    ASSERT_TRUE(rest) << rest.message();
    const size_t from = static_cast<size_t>(1.5 * kAnalysisRate) * 2;
    ASSERT_EQ(rest->samples.size(), flac.clip.samples.size() - from);
    EXPECT_TRUE(std::equal(rest->samples.begin(), rest->samples.end(),
                           flac.clip.samples.begin() + static_cast<ptrdiff_t>(from)));
}

TEST(StreamTest, HttpWithAndWithoutALengthGivesTheFile) {
    Flac flac;
    ASSERT_FALSE(flac.clip.samples.empty());
    for (const bool length : {true, false}) {
        test::HttpServer server(flac.bytes, length);
        Result<std::unique_ptr<AudioSource>> source = OpenAudioStream(server.url("tone.flac"));
        ASSERT_TRUE(source) << source.message();
        Result<AudioClip> clip = ReadAll(**source);
        ASSERT_TRUE(clip) << clip.message();
        EXPECT_EQ(clip->samples, flac.clip.samples) << "length given: " << length;
    }
}

TEST(StreamTest, StalledAndRefusedStreamsFailNamingTheUrl) {
    Flac flac;
    ASSERT_FALSE(flac.bytes.empty());
    test::HttpServer stalling(flac.bytes, true, flac.bytes.size() / 2);
    const std::string url = stalling.url("tone.flac");
    Result<std::unique_ptr<AudioSource>> source = OpenAudioStream(url);
    ASSERT_TRUE(source) << source.message();
    Result<AudioClip> clip = ReadAll(**source);
    ASSERT_FALSE(clip);
    EXPECT_EQ(clip.message(), url + ": the stream stalled: no data for 10 s (--timeout)");

    // A port nobody listens on (the server's, once it is gone).
    std::string refusedUrl;
    {
        test::HttpServer gone("", true);
        refusedUrl = gone.url("x.flac");
    }
    Result<std::unique_ptr<AudioSource>> refused = OpenAudioStream(refusedUrl);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.message(), refusedUrl + ": cannot open: Connection refused");
}

}  // namespace
}  // namespace orvel
