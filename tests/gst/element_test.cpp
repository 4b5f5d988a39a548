// The orvel element in real pipelines: the picture, the timing under playbin, two elements at
// once, the levels it feeds the module against the shared analysis driven as orvel render
// drives it; seeks, size and rate changes, gaps, a second run and new properties mid-stream; its
// latency in a live pipeline; and the errors a user can meet.
#include <gtest/gtest.h>
#include <stb/stb_image.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <thread>

#include "analysis/analyser.h"
#include "engine/module_clock.h"
#include "tests/gst/gst_support.h"
#include "tests/support/clip_analysis.h"

namespace orvel::testing {
namespace {

std::string OutPath(const std::string& name) {
    return std::string(ORVEL_GST_OUT) + "/" + name;
}

std::string Quoted(const std::string& path) {
    return "\"" + path + "\"";
}

// The last picture of audiotestsrc -> orvel -> pngenc, read back: the flower sits at the centre,
// lit in the middle and black at the edges.
TEST(GstElement, PngShowsTheFlowerAtTheCentre) {
    const Outcome run =
        Play(Launch("audiotestsrc wave=pink-noise num-buffers=45 ! audioconvert ! orvel ! "
                    "video/x-raw,width=320,height=240,framerate=30/1 ! videoconvert ! pngenc ! "
                    "appsink name=sink sync=false"),
             {.keepBytes = true});
    ASSERT_TRUE(run.errors.empty()) << run.errors[0];
    ASSERT_FALSE(run.pictures.empty());
    const std::vector<uint8_t>& png = run.pictures.back().bytes;
    std::ofstream(OutPath("flower.png"), std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    int w = 0, h = 0, channels = 0;
    stbi_uc* rgb =
        stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &w, &h, &channels, 3);
    ASSERT_NE(rgb, nullptr);
    ASSERT_EQ(w, 320);
    ASSERT_EQ(h, 240);
    double sum = 0, sx = 0, sy = 0, edge = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const stbi_uc* p = rgb + 3 * (y * w + x);
            const double lum = p[0] + p[1] + p[2];
            sum += lum, sx += lum * x, sy += lum * y;
            if (x < 20 || x >= w - 20 || y < 10 || y >= h - 10) edge += lum;
        }
    stbi_image_free(rgb);
    ASSERT_GT(sum, 0);
    EXPECT_NEAR(sx / sum, (w - 1) / 2.0, 2.0);
    EXPECT_NEAR(sy / sum, (h - 1) / 2.0, 2.0);
    EXPECT_EQ(edge, 0) << "light at the picture's edges";
}

// playbin's visualisation: a 5 s file at 25 pictures a second gives 125 pictures, stamped
// exactly n x 40 ms.
TEST(GstElement, PlaybinGivesDurationTimesRatePictures) {
    const std::string wav = OutPath("five-seconds.wav");
    WriteWav(wav, Music(5, 44100), 44100);
    EnsureGst();
    GstElement* playbin = gst_element_factory_make("playbin", nullptr);
    ASSERT_NE(playbin, nullptr);
    GError* error = nullptr;
    GstElement* video = gst_parse_bin_from_description(
        "capsfilter caps=video/x-raw,width=320,height=240,framerate=25/1 ! "
        "appsink name=sink sync=false",
        TRUE, &error);
    ASSERT_EQ(error, nullptr);
    gchar* uri = gst_filename_to_uri(wav.c_str(), nullptr);
    guint flags = 0;
    g_object_get(playbin, "flags", &flags, nullptr);
    g_object_set(playbin, "uri", uri, "vis-plugin", gst_element_factory_make("orvel", nullptr),
                 "video-sink", video, "audio-sink",
                 gst_parse_bin_from_description("fakesink sync=false", TRUE, nullptr), "flags",
                 flags | 0x8 /* vis */, nullptr);
    g_free(uri);
    GstElement* sink = gst_bin_get_by_name(GST_BIN(video), "sink");
    const Outcome run = Play(playbin, {.sink = sink});
    gst_object_unref(sink);
    ASSERT_TRUE(run.errors.empty()) << run.errors[0];
    EXPECT_TRUE(run.eos);
    ASSERT_EQ(run.pictures.size(), 125u);
    for (size_t n = 0; n < run.pictures.size(); ++n)
        ASSERT_EQ(run.pictures[n].pts, n * 40 * GST_MSECOND) << "picture " << n;
}

GstElement* SixtyFpsPipeline(const std::string& options = "") {
    return Launch(AudioSource(48000) + " ! orvel " + options +
                  " ! video/x-raw,width=160,height=120,framerate=60/1 ! "
                  "appsink name=sink sync=false");
}

// Two elements in one process, playing at once, each draw exactly the pictures one element
// alone draws: each has its own module, stepped once a picture at 60 pictures a second.
TEST(GstElement, TwoElementsAtOnceEachKeepTheirOwnAnimation) {
    const std::vector<float> music = Music(2, 48000);
    const PlayOptions feed{.feed = [&](GstElement* p) { FeedAudio(p, music, 48000, 1024); }};
    const Outcome alone = Play(SixtyFpsPipeline(), feed);
    ASSERT_TRUE(alone.errors.empty()) << alone.errors[0];
    ASSERT_EQ(alone.pictures.size(), 120u);
    std::set<uint64_t> distinct;
    for (const Picture& p : alone.pictures) distinct.insert(p.checksum);
    EXPECT_GT(distinct.size(), 100u) << "the flower does not move";

    GstElement* first = SixtyFpsPipeline();
    GstElement* second = SixtyFpsPipeline();
    Outcome a, b;
    std::thread ta([&] { a = Play(first, feed); });
    std::thread tb([&] { b = Play(second, feed); });
    ta.join();
    tb.join();
    for (const Outcome* run : {&a, &b}) {
        ASSERT_TRUE(run->errors.empty()) << run->errors[0];
        ASSERT_EQ(run->pictures.size(), alone.pictures.size());
        for (size_t n = 0; n < alone.pictures.size(); ++n)
            ASSERT_EQ(run->pictures[n].checksum, alone.pictures[n].checksum) << "picture " << n;
    }
}

struct Call {
    bool draw;
    Snapshot snapshot;
};

std::vector<Call> ReadRecord(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<Call> calls;
    for (size_t at = 0; at + 1 + kSnapshotBytes <= bytes.size(); at += 1 + kSnapshotBytes) {
        Call c{bytes[at] != 0, {}};
        std::copy_n(bytes.begin() + static_cast<ptrdiff_t>(at + 1), kSnapshotBytes,
                    c.snapshot.begin());
        calls.push_back(c);
    }
    return calls;
}

// The calls a module gets from orvel render's way of driving the analysis, as its pipeline
// does it: picture n shows the moment n / fps; when its clock is due more ticks (60 a second)
// than counted, the window centred there is analysed (seconds since the last analysis) and the
// module takes a step a tick at the pace the analysis gives (in 256ths of a step, the rest
// carried), only the last drawn; the first picture takes one. `analyse(moment, elapsed,
// snapshot)` is the analysis and gives the pace.
using AnalyseFn = std::function<double(double, double, Snapshot&)>;
std::vector<Call> DriveAsOrvelRender(FrameRate fps, int64_t pictures, const AnalyseFn& analyse) {
    std::vector<Call> calls;
    int64_t ticks = 0, carried = 0;
    double analysed = 0;
    Snapshot snapshot{};
    for (int64_t n = 0; n < pictures; ++n) {
        const int64_t due = StepsThroughFrame(fps, n);
        if (due <= ticks) continue;
        const double at = fps.FrameSeconds(n);
        const double pace = analyse(at, at - analysed, snapshot);
        analysed = at;
        carried += (due - ticks) * std::llround(pace * 256);
        int64_t steps = carried / 256;
        carried %= 256;
        if (n == 0 && steps == 0) steps = 1;
        for (int64_t k = 1; k <= steps; ++k) calls.push_back({k == steps, snapshot});
        ticks = due;
    }
    return calls;
}

// The shared analysis as orvel render drives it (the engine's transform), reading the window
// centred on `at` out of `music` (silence beyond either end).
AnalyseFn SharedAnalysis(const std::vector<float>& music, int rate, const MappingOptions& options) {
    std::shared_ptr<Analyser> analyser = SoundAnalyser(rate, options);
    return [&music, rate, analyser](double at, double elapsed, Snapshot& out) {
        AnalyseAt(*analyser, music, rate, at, elapsed, out);
        return analyser->mapping().pace();
    };
}

struct LevelsCase {
    FrameRate fps;
    const char* properties;
    MappingOptions options;
};

void PrintTo(const LevelsCase& c, std::ostream* os) {
    *os << c.fps.num << "/" << c.fps.den << " fps " << c.properties;
}

class GstElementLevels : public ::testing::TestWithParam<LevelsCase> {};

// The module gets, call for call, the snapshots the shared analysis gives when driven as orvel
// render drives it: same windows, same moments, same steps, same options, the same transform. Audio
// arrives in buffers of 1111 frames, which fall across the windows.
TEST_P(GstElementLevels, MatchTheSharedAnalysisDrivenAsOrvelRenderDrivesIt) {
    const LevelsCase& c = GetParam();
    constexpr int kRate = 48000;
    const std::vector<float> music = Music(3, kRate);
    const std::string record = OutPath("record-" + std::to_string(c.fps.num) + ".bin");
    std::remove(record.c_str());
    setenv("ORVEL_RECORD", record.c_str(), 1);
    const std::string caps =
        "video/x-raw,width=64,height=48,framerate=" + std::to_string(c.fps.num) + "/" +
        std::to_string(c.fps.den);
    const Outcome run =
        Play(Launch(AudioSource(kRate) + " ! orvel module=" + Quoted(ORVEL_GST_RECORDER) + " " +
                    c.properties + " ! " + caps + " ! appsink name=sink sync=false"),
             {.feed = [&](GstElement* p) { FeedAudio(p, music, kRate, 1111); }});
    ASSERT_TRUE(run.errors.empty()) << run.errors[0];
    // Every picture stamped before the audio's end.
    const int64_t frames = static_cast<int64_t>(music.size() / 2);
    int64_t pictures = 0;
    while (std::llround(c.fps.FrameSeconds(pictures) * kRate) < frames) ++pictures;
    ASSERT_EQ(static_cast<int64_t>(run.pictures.size()), pictures);

    const std::vector<Call> got = ReadRecord(record);
    const std::vector<Call> want =
        DriveAsOrvelRender(c.fps, pictures, SharedAnalysis(music, kRate, c.options));
    ASSERT_EQ(got.size(), want.size());
    std::set<std::vector<int>> shapes;
    for (size_t i = 0; i < want.size(); ++i) {
        ASSERT_EQ(got[i].draw, want[i].draw) << "call " << i;
        for (int petal = 1; petal <= kPetals; ++petal)
            ASSERT_EQ(PetalLevel(got[i].snapshot, petal), PetalLevel(want[i].snapshot, petal))
                << "call " << i << ", petal " << petal;
        ASSERT_EQ(got[i].snapshot, want[i].snapshot) << "call " << i;
        std::vector<int> shape;
        for (int petal = 1; petal <= kPetals; ++petal)
            shape.push_back(PetalLevel(want[i].snapshot, petal));
        shapes.insert(shape);
    }
    // The fixture is music, not silence: the flower takes many shapes.
    EXPECT_GT(shapes.size(), 20u);
}

INSTANTIATE_TEST_SUITE_P(
    Rates, GstElementLevels,
    ::testing::Values(LevelsCase{{30, 1}, "", {}}, LevelsCase{{24000, 1001}, "", {}},
                      LevelsCase{
                          {75, 1}, "scale=loudness gain=6 fall=20", {Scale::Loudness, 6.0, 20.0}},
                      LevelsCase{{60, 1}, "scale=log gain=-3 fall=0", {Scale::Log, -3.0, 0.0}},
                      // A saved look by name: punchy's options, as orvel --look punchy takes them.
                      LevelsCase{{30, 1}, "look=punchy", {Scale::Adaptive, 2.0, 80.0}},
                      LevelsCase{{50, 1},
                                 "low=100 high=4000",
                                 {Scale::Adaptive, 0.0, kDefaultFallPerSecond, 100, 4000}}),
    [](const ::testing::TestParamInfo<LevelsCase>& info) {
        return std::to_string(info.param.fps.num) + "_" + std::to_string(info.param.fps.den) +
               "fps" + (info.index >= 4 ? "_" + std::to_string(info.index) : "");
    });

// A saved look chosen by name draws what its options set one by one draw, and sets the
// properties to its values; a palette changes the pictures; a look that cannot be read is said
// and leaves the look as it was.
TEST(GstElement, ALookByNameDrawsWhatItsOptionsDraw) {
    const auto run = [](const std::string& properties) {
        const Outcome r = Play(Launch("audiotestsrc wave=saw freq=220 num-buffers=30 ! audioconvert ! "
                                      "orvel " + properties +
                                      " ! video/x-raw,width=96,height=64,framerate=30/1 ! "
                                      "appsink name=sink sync=false"));
        EXPECT_TRUE(r.errors.empty()) << properties << ": " << r.errors[0];
        std::vector<uint64_t> sums;
        for (const Picture& p : r.pictures) sums.push_back(p.checksum);
        return sums;
    };
    const std::vector<uint64_t> looked = run("look=punchy palette=fire");
    ASSERT_GT(looked.size(), 10u);
    EXPECT_EQ(looked, run("fade=0.3 fall=80 gain=2 palette=fire"));
    EXPECT_NE(looked, run("look=punchy"));
    EXPECT_NE(run(""), run("look=punchy"));

    EnsureGst();
    GstElement* e = gst_element_factory_make("orvel", nullptr);
    ASSERT_NE(e, nullptr);
    g_object_set(e, "palette", "#ff0000", "fade", 0.9, nullptr);
    g_object_set(e, "look", "soft", nullptr);
    gdouble fade = 0, gain = 0;
    gchar *palette = nullptr, *look = nullptr;
    g_object_get(e, "fade", &fade, "gain", &gain, "palette", &palette, "look", &look, nullptr);
    EXPECT_EQ(fade, 0.9);
    EXPECT_EQ(gain, -4);
    EXPECT_STREQ(palette, "module") << "the look sets every option, its defaults too";
    EXPECT_STREQ(look, "soft");
    g_free(palette);
    g_free(look);
    int warned = 0;
    const GLogFunc previous = g_log_set_default_handler(
        [](const gchar*, GLogLevelFlags, const gchar*, gpointer count) { ++*static_cast<int*>(count); },
        &warned);
    g_object_set(e, "look", "/nonexistent/look", nullptr);
    g_log_set_default_handler(previous, nullptr);
    EXPECT_EQ(warned, 1);
    g_object_get(e, "gain", &gain, "look", &look, nullptr);
    EXPECT_EQ(gain, -4);
    EXPECT_STREQ(look, "soft");
    g_free(look);
    gst_object_unref(e);
}

// A flushing seek and then a new picture size, mid-stream: pictures go on from the seek's
// moment at the right rate, in the new size, to the end of the file.
TEST(GstElement, KeepsRunningThroughASeekAndASizeChange) {
    const std::string wav = OutPath("four-seconds.wav");
    WriteWav(wav, Music(4, 44100), 44100);
    size_t seekAt = 0, resizeAt = 0;
    const Outcome run =
        Play(Launch("filesrc location=" + Quoted(wav) +
                    " ! wavparse ! audioconvert ! orvel ! capsfilter name=size "
                    "caps=video/x-raw,width=320,height=240,framerate=30/1 ! "
                    "appsink name=sink sync=false max-buffers=1"),
             {.during = [&](GstElement* pipeline, const std::vector<Picture>& pictures) {
                 if (pictures.size() == 10) {
                     seekAt = pictures.size();
                     ASSERT_TRUE(gst_element_seek_simple(
                         pipeline, GST_FORMAT_TIME,
                         static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                         2 * GST_SECOND));
                 } else if (seekAt && !resizeAt && pictures.back().pts >= 2500 * GST_MSECOND) {
                     resizeAt = pictures.size();
                     GstElement* size = gst_bin_get_by_name(GST_BIN(pipeline), "size");
                     GstCaps* caps = gst_caps_from_string("video/x-raw,width=160,height=120");
                     g_object_set(size, "caps", caps, nullptr);
                     gst_caps_unref(caps);
                     gst_object_unref(size);
                 }
             }});
    ASSERT_TRUE(run.errors.empty()) << run.errors[0];
    EXPECT_TRUE(run.eos);
    ASSERT_GT(resizeAt, 0u);
    // After the seek: 2 s, 2 s + 1/30, ... up to the end at 4 s.
    size_t from = seekAt;
    while (from < run.pictures.size() && run.pictures[from].pts != 2 * GST_SECOND) ++from;
    ASSERT_EQ(run.pictures.size() - from, 60u);
    for (size_t k = 0; k < 60; ++k)
        ASSERT_EQ(run.pictures[from + k].pts,
                  2 * GST_SECOND + gst_util_uint64_scale(k, GST_SECOND, 30))
            << "picture " << k << " after the seek";
    EXPECT_EQ(run.pictures[from].width, 320);
    EXPECT_EQ(run.pictures.back().width, 160);
    EXPECT_EQ(run.pictures.back().height, 120);
}

// A new frame rate mid-stream: pictures go on from where they were, at the new rate, with
// increasing timestamps, to the end of the audio.
TEST(GstElement, KeepsTimeThroughAFrameRateChange) {
    const std::vector<float> music = Music(3, 48000);
    const Outcome run =
        Play(Launch(AudioSource(48000) +
                    " ! orvel ! capsfilter name=rate caps=video/x-raw,width=64,height=48,"
                    "framerate=30/1 ! appsink name=sink sync=false max-buffers=1"),
             {.feed = [&](GstElement* p) { FeedAudio(p, music, 48000, 1024); },
              .during =
                  [](GstElement* pipeline, const std::vector<Picture>& pictures) {
                      if (pictures.size() != 20) return;
                      GstElement* rate = gst_bin_get_by_name(GST_BIN(pipeline), "rate");
                      GstCaps* caps =
                          gst_caps_from_string("video/x-raw,width=64,height=48,framerate=25/1");
                      g_object_set(rate, "caps", caps, nullptr);
                      gst_caps_unref(caps);
                      gst_object_unref(rate);
                  }});
    ASSERT_TRUE(run.errors.empty()) << run.errors[0];
    ASSERT_GT(run.pictures.size(), 40u);
    const GstClockTime thirtieth = gst_util_uint64_scale(1, GST_SECOND, 30);
    bool changed = false;
    for (size_t n = 1; n < run.pictures.size(); ++n) {
        const GstClockTime step = run.pictures[n].pts - run.pictures[n - 1].pts;
        if (step == 40 * GST_MSECOND) {
            changed = true;
        } else {
            ASSERT_FALSE(changed) << "picture " << n << " after the change, " << step << " ns on";
            ASSERT_TRUE(step == thirtieth || step == thirtieth + 1)
                << "picture " << n << ", " << step << " ns on";
        }
    }
    EXPECT_TRUE(changed);
    EXPECT_LT(run.pictures.back().pts, 3 * GST_SECOND);
    EXPECT_GE(run.pictures.back().pts, 3 * GST_SECOND - 40 * GST_MSECOND);
}

// Audio with a hole in its timestamps (1 s to 1.5 s missing): the hole is drawn as silence and
// the pictures keep their pace, 2.5 s of them at 30 a second.
TEST(GstElement, DrawsAGapInTheAudioAsSilence) {
    constexpr int kRate = 48000;
    const std::vector<float> music = Music(2, kRate);
    const Outcome run =
        Play(Launch(AudioSource(kRate) +
                    " ! orvel ! video/x-raw,width=64,height=48,framerate=30/1 ! appsink name=sink "
                    "sync=false"),
             {.feed = [&](GstElement* pipeline) {
                 GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
                 constexpr size_t kBuffer = 960;  // 20 ms
                 for (size_t at = 0; at < music.size() / 2; at += kBuffer) {
                     GstBuffer* buffer = gst_buffer_new_allocate(nullptr, kBuffer * 8, nullptr);
                     gst_buffer_fill(buffer, 0, music.data() + 2 * at, kBuffer * 8);
                     // The second second of music is stamped from 1.5 s.
                     const size_t stamp = at < kRate ? at : at + kRate / 2;
                     GST_BUFFER_PTS(buffer) = gst_util_uint64_scale_int(stamp, GST_SECOND, kRate);
                     gst_app_src_push_buffer(GST_APP_SRC(src), buffer);
                 }
                 gst_app_src_end_of_stream(GST_APP_SRC(src));
                 gst_object_unref(src);
             }});
    ASSERT_TRUE(run.errors.empty()) << run.errors[0];
    ASSERT_EQ(run.pictures.size(), 75u);
    for (size_t n = 0; n < run.pictures.size(); ++n)
        ASSERT_EQ(run.pictures[n].pts, gst_util_uint64_scale(n, GST_SECOND, 30)) << "picture " << n;
}

// One pipeline played to its end twice, and changing its look while playing: the element
// starts afresh each time and takes new properties at the next picture.
TEST(GstElement, PlaysAgainAndTakesNewPropertiesWhilePlaying) {
    GstElement* pipeline = Launch(
        "audiotestsrc wave=saw freq=110 num-buffers=40 ! audioconvert ! orvel name=v ! "
        "video/x-raw,width=96,height=64,framerate=30/1 ! appsink name=sink sync=false "
        "max-buffers=1");
    const Outcome first = Play(pipeline, {.keep = true});
    const Outcome second =
        Play(pipeline, {.during = [](GstElement* p, const std::vector<Picture>& pictures) {
                 if (pictures.size() != 10) return;
                 GstElement* v = gst_bin_get_by_name(GST_BIN(p), "v");
                 g_object_set(v, "zoom", 3.0, "fade", 0.0, "gain", 12.0, "fall", 0.0, nullptr);
                 gst_util_set_object_arg(G_OBJECT(v), "scale", "log");
                 gst_object_unref(v);
             }});
    for (const Outcome* run : {&first, &second}) {
        ASSERT_TRUE(run->errors.empty()) << run->errors[0];
        EXPECT_TRUE(run->eos);
        ASSERT_EQ(run->pictures.size(), 28u);  // 40 x 1024 samples at 44.1 kHz: 0.93 s
        for (size_t n = 0; n < run->pictures.size(); ++n)
            ASSERT_EQ(run->pictures[n].pts, gst_util_uint64_scale(n, GST_SECOND, 30));
    }
    // A fresh start draws the same pictures again; the new look shows from the change on.
    for (size_t n = 0; n < 8; ++n)
        EXPECT_EQ(first.pictures[n].checksum, second.pictures[n].checksum) << "picture " << n;
    EXPECT_NE(first.pictures.back().checksum, second.pictures.back().checksum);
}

// In a live pipeline a picture waits for the second half of its window, and says so: the
// latency the element reports is its source's plus 2048 samples at 48 kHz.
TEST(GstElement, ReportsTheWaitForItsWindowAsLatency) {
    GstElement* pipeline = Launch(
        "audiotestsrc is-live=true samplesperbuffer=480 ! audio/x-raw,rate=48000 ! "
        "audioconvert ! orvel name=v ! video/x-raw,width=64,height=48 ! fakesink sync=true");
    ASSERT_NE(pipeline, nullptr);
    ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* m = gst_bus_timed_pop_filtered(
        bus, 10 * GST_SECOND,
        static_cast<GstMessageType>(GST_MESSAGE_ASYNC_DONE | GST_MESSAGE_ERROR));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(GST_MESSAGE_TYPE(m), GST_MESSAGE_ASYNC_DONE);
    gst_message_unref(m);
    auto latency = [](GstPad* pad, bool peer) {
        GstQuery* query = gst_query_new_latency();
        const bool ok = peer ? gst_pad_peer_query(pad, query) : gst_pad_query(pad, query);
        gboolean live = FALSE;
        GstClockTime min = GST_CLOCK_TIME_NONE, max = 0;
        if (ok) gst_query_parse_latency(query, &live, &min, &max);
        gst_query_unref(query);
        EXPECT_TRUE(live);
        return min;
    };
    GstElement* v = gst_bin_get_by_name(GST_BIN(pipeline), "v");
    GstPad* sink = gst_element_get_static_pad(v, "sink");
    GstPad* src = gst_element_get_static_pad(v, "src");
    const GstClockTime upstream = latency(sink, true), own = latency(src, false);
    ASSERT_NE(upstream, GST_CLOCK_TIME_NONE);
    EXPECT_EQ(own - upstream, 42667 * GST_USECOND);  // 2048 / 48000 s, to the microsecond
    gst_object_unref(sink);
    gst_object_unref(src);
    gst_object_unref(v);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(bus);
    gst_object_unref(pipeline);
}

// Downstream that takes 50 ms a picture (a third of what 60 a second need): the element leaves
// out the pictures that would come too late, as GStreamer's visualisers do, so those shown stay
// in time and their sound's time (it made all of them, and they fell 4.2 s behind in 10 s), and
// says so on the bus.
TEST(GstElement, LeavesOutPicturesTooLateForASlowSink) {
    GstElement* pipeline = Launch(
        "audiotestsrc is-live=true samplesperbuffer=480 num-buffers=300 ! "
        "audio/x-raw,rate=48000 ! audioconvert ! orvel ! "
        "video/x-raw,width=160,height=90,framerate=60/1 ! identity sleep-time=50000 ! "
        "appsink name=sink sync=true qos=true");
    ASSERT_NE(pipeline, nullptr);
    std::vector<double> late;          // how long after its time each picture was shown, in s
    std::atomic<guint64> dropped = 0;  // as orvel's QoS messages count them
    // Each message is read as it is posted, in the thread that posts it: one left on the bus could
    // be thrown away unread by a look for errors before the test took it.
    GstBus* bus = gst_element_get_bus(pipeline);
    gst_bus_set_sync_handler(
        bus,
        [](GstBus*, GstMessage* m, gpointer count) {
            if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_QOS &&
                std::string(GST_OBJECT_NAME(GST_MESSAGE_SRC(m))).rfind("orvel", 0) == 0) {
                GstFormat format;
                guint64 processed = 0, total = 0;
                gst_message_parse_qos_stats(m, &format, &processed, &total);
                static_cast<std::atomic<guint64>*>(count)->store(total);
            }
            return GST_BUS_PASS;
        },
        &dropped, nullptr);
    PlayOptions options;
    options.during = [&](GstElement* p, const std::vector<Picture>& pictures) {
        if (GstClock* clock = gst_element_get_clock(p)) {
            const GstClockTime now = gst_clock_get_time(clock) - gst_element_get_base_time(p);
            late.push_back(static_cast<double>(GST_CLOCK_DIFF(pictures.back().pts, now)) /
                           GST_SECOND);
            gst_object_unref(clock);
        }
    };
    const Outcome run = Play(pipeline, options);
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    gst_object_unref(bus);
    ASSERT_TRUE(run.errors.empty()) << run.errors[0];
    EXPECT_TRUE(run.eos);
    // 3 s of sound: 180 pictures, of which the sink can show about 60.
    EXPECT_LT(run.pictures.size(), 120u);
    EXPECT_GT(dropped.load(), 60u) << "the bus hears of the pictures left out";
    // In time: about 0.13 s behind as a rule, and never far behind, though a busy machine may
    // hold the pipeline up for some tenths of a second. Had none been left out, the 60th picture
    // would be 2 s behind and the last 6 s.
    ASSERT_FALSE(late.empty());
    std::sort(late.begin(), late.end());
    EXPECT_LT(late[late.size() / 2], 0.3) << "the median picture's lateness";
    EXPECT_LT(late.back(), 1.5) << "the latest picture's lateness";
}

// What gst-inspect-1.0 shows of the plug-in (its origin is a URL, which there is none of: it
// said "Orvel"), and a video sink for the docs' autovideosink examples, which failed with
// "Failed to find a usable video sink" after the [gst] packages alone.
TEST(GstElement, PluginDetailsAndAVideoSinkForTheExamples) {
    EnsureGst();
    GstPlugin* plugin = gst_registry_find_plugin(gst_registry_get(), "orvel");
    ASSERT_NE(plugin, nullptr);
    EXPECT_STREQ(gst_plugin_get_origin(plugin), "Unknown package origin");
    EXPECT_STREQ(gst_plugin_get_package(plugin), "Orvel");
    EXPECT_STREQ(gst_plugin_get_version(plugin), ORVEL_VERSION);
    gst_object_unref(plugin);
    bool sink = false;
    for (const char* name : {"xvimagesink", "ximagesink", "glimagesink", "waylandsink"})
        if (GstElementFactory* factory = gst_element_factory_find(name)) {
            sink = true;
            gst_object_unref(factory);
        }
    EXPECT_TRUE(sink) << "no video sink for autovideosink: scripts/deps gst installs one";
}

// A module set in READY (which the property allows) is the one the stream starts with.
TEST(GstElement, TakesAModuleSetInReady) {
    GstElement* pipeline = Launch(
        "audiotestsrc num-buffers=20 ! audioconvert ! orvel name=v module=" +
        Quoted(ORVEL_GST_RECORDER) + " ! video/x-raw,width=64,height=48 ! appsink name=sink");
    ASSERT_NE(pipeline, nullptr);
    ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_READY), GST_STATE_CHANGE_FAILURE);
    GstElement* v = gst_bin_get_by_name(GST_BIN(pipeline), "v");
    GParamSpec* module = g_object_class_find_property(G_OBJECT_GET_CLASS(v), "module");
    g_object_set(v, "module", g_value_get_string(g_param_spec_get_default_value(module)), nullptr);
    gst_object_unref(v);
    const Outcome run = Play(pipeline);
    ASSERT_TRUE(run.errors.empty()) << run.errors[0];
    ASSERT_GE(run.pictures.size(), 2u);
    // The recording module draws nothing; the flower the module set in READY draws moves.
    EXPECT_NE(run.pictures.back().checksum, run.pictures.front().checksum);
}

struct ErrorCase {
    const char* what;
    std::string pipeline;
    const char* message;           // GStreamer's message
    const char* cause;             // in the debug text
    const char* filter = nullptr;  // caps for the capsfilter "filter", set after linking
};

void PrintTo(const ErrorCase& c, std::ostream* os) {
    *os << c.what;
}

class GstElementErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(GstElementErrors, NameTheCause) {
    const ErrorCase& c = GetParam();
    GstElement* pipeline = Launch(c.pipeline);
    ASSERT_NE(pipeline, nullptr);
    if (c.filter) {
        GstElement* filter = gst_bin_get_by_name(GST_BIN(pipeline), "filter");
        GstCaps* caps = gst_caps_from_string(c.filter);
        g_object_set(filter, "caps", caps, nullptr);
        gst_caps_unref(caps);
        gst_object_unref(filter);
    }
    const Outcome run = Play(pipeline);
    ASSERT_FALSE(run.errors.empty()) << c.what;
    bool found = false;
    for (const std::string& e : run.errors)
        found |= e.find(c.message) != std::string::npos && e.find(c.cause) != std::string::npos;
    EXPECT_TRUE(found) << c.what << ": " << run.errors[0];
}

std::string WithModule(const std::string& module) {
    return "audiotestsrc num-buffers=3 ! audioconvert ! orvel module=" + Quoted(module) +
           " ! fakesink";
}

std::string TextFile() {
    const std::string path = OutPath("text-module.so");
    std::ofstream(path) << "not a module\n";
    return path;
}

constexpr const char* kLoadFailed = "Could not load the visualisation module";

INSTANTIATE_TEST_SUITE_P(
    Cases, GstElementErrors,
    ::testing::Values(
        ErrorCase{"missing", WithModule("/nonexistent/orvel.so"), kLoadFailed,
                  "/nonexistent/orvel.so: no such module file"},
        ErrorCase{"a folder", WithModule("/tmp"), kLoadFailed, "not a regular file"},
        ErrorCase{"a text file", WithModule(TextFile()), kLoadFailed, "not a loadable module"},
        ErrorCase{"no QueryModule", WithModule(ORVEL_FAKE_NO_QUERY_PATH), kLoadFailed,
                  "no QueryModule entry"},
        ErrorCase{"no Render", WithModule(ORVEL_FAKE_NULL_RENDER_PATH), kLoadFailed,
                  "has no Render operation"},
        ErrorCase{"empty path", WithModule(""), kLoadFailed, "no module file given"},
        ErrorCase{"impossible caps",
                  "audiotestsrc num-buffers=3 ! audioconvert ! orvel ! capsfilter name=filter ! "
                  "fakesink",
                  "Cannot agree on a video format", "downstream accepts no",
                  "video/x-raw,format=RGB16"},
        // Refused as it negotiates (GStreamer-Video-CRITICAL, then "no scaler for that picture
        // size", before).
        ErrorCase{"interlaced caps",
                  "audiotestsrc num-buffers=3 ! audioconvert ! orvel ! identity ! "
                  "capsfilter name=filter ! fakesink",
                  "Cannot agree on a video format", "downstream accepts no progressive",
                  "video/x-raw,interlace-mode=interleaved"}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) {
        std::string name = info.param.what;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

}  // namespace
}  // namespace orvel::testing
