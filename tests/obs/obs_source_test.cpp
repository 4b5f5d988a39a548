// The source "Orvel" in real libobs, headless. OBS's own media source plays a fixture (silence, a
// low tone, a high tone, a second of padding) and Orvel sources side by side draw its sound;
// every frame of the main view is taken and held against the engine's own pictures at the same
// moments: an engine fed nothing (the quiet picture) and one fed the sound as the source got it
// (its blocks kept apart from the ticks, so that what each tick had is known), both started at
// the source's own first picture. Also: the sound source changed
// or removed, errors, the properties, and OBS's audio in eight channels at 44.1 kHz.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <cmath>
#include <map>
#include <numbers>
#include <optional>

#include "engine/orvel_engine.h"
#include "obs/sound_intake.h"
#include "tests/obs/engine_support.h"
#include "tests/obs/obs_support.h"

namespace orvel::testing {
namespace {

constexpr int kSide = 256, kHeight = 192;
constexpr double kLowHz = 110, kHighHz = 3520;
constexpr uint64_t kSecond = 1'000'000'000;
// The fixture's phases: its silence before the tones, and each tone. Each phase is long enough to
// be judged on a busy machine, where OBS, behind, repeats a frame in place of one it dropped (up
// to a quarter of them) and those frames are left out; the silence also for a source that joins
// half a second in, whose start a busy machine may hold up for another half.
constexpr uint64_t kLead = kSecond * 5 / 2, kToneLength = kSecond * 3 / 2;
constexpr uint64_t kFixtureLength = kLead + 2 * kToneLength + kSecond;

std::filesystem::path OutputFolder() {
    std::filesystem::path folder = std::filesystem::path(ORVEL_OBS_OUT) / "source";
    std::filesystem::create_directories(folder);
    return folder;
}

// The fixture at `rate` in `channels` channels: 2.5 s of silence, 1.5 s of a low tone, 1.5 s of a
// high tone, 1 s of silence. Or 10 s of the low tone, or of silence.
enum class Sound { Fixture, Tone, Silence };
std::filesystem::path WriteFixture(int rate = 48000, int channels = 2,
                                   Sound sound = Sound::Fixture) {
    std::vector<float> samples;
    const double length =
        sound == Sound::Fixture ? static_cast<double>(kFixtureLength) / kSecond : 10;
    const double lead = static_cast<double>(kLead) / kSecond;
    const double tone = static_cast<double>(kToneLength) / kSecond;
    for (int i = 0; i < std::lround(length * rate); ++i) {
        const double t = static_cast<double>(i) / rate;
        const double hz = sound == Sound::Tone      ? kLowHz
                          : sound == Sound::Silence ? 0
                          : t < lead                ? 0
                          : t < lead + tone         ? kLowHz
                          : t < lead + 2 * tone     ? kHighHz
                                                    : 0;
        const float v =
            hz ? static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * hz * i / rate)) : 0.0f;
        for (int c = 0; c < channels; ++c) samples.push_back(v);
    }
    const char* names[] = {"fixture", "tone", "silence"};
    const auto path =
        OutputFolder() / (std::string(names[static_cast<int>(sound)]) + "-" + std::to_string(rate) +
                          "-" + std::to_string(channels) + ".wav");
    WriteWav(path, samples, channels, rate);
    return path;
}

// An engine as the source makes one: its own copy of the module, the default look but for the
// scale and (where the sources here are drawn 1:1, so that OBS's frames can be held against
// the engine's pictures to the bit) zoom 1.
Engine ReferenceEngine(double sampleRate, const char* scale = "adaptive", int width = kSide,
                       int height = kHeight, double zoom = 1) {
    Engine engine = MakeEngine(sampleRate, width, height);
    if (engine) {
        EXPECT_EQ(orvel_engine_set_option(engine.get(), "scale", scale), 0);
        EXPECT_EQ(orvel_engine_set_number(engine.get(), "zoom", zoom), 0);
    }
    return engine;
}

using Picture = std::vector<uint8_t>;

// What the main view holds of the engine's picture at `time`, laid over nothing: the opaque
// picture's colours (the transparent one's weighed by its alpha) with the transparent one's alpha.
Picture Composite(orvel_engine* engine, int64_t time, int width = kSide, int height = kHeight) {
    Picture opaque(static_cast<size_t>(width) * height * 4), alpha(opaque.size());
    EXPECT_EQ(orvel_engine_draw(engine, time, alpha.data(), width * 4, ORVEL_LAYOUT_BGRA), 0);
    EXPECT_EQ(orvel_engine_draw(engine, time, opaque.data(), width * 4, ORVEL_LAYOUT_BGRX), 0);
    for (size_t i = 3; i < opaque.size(); i += 4) opaque[i] = alpha[i];
    return opaque;
}

// What OBS's raw frames show of that: for a transparent source the colours divided by the alpha
// (see Unpremultiplied), for an opaque one the picture itself.
Picture InFrame(Picture composite, bool transparent) {
    for (size_t i = 0; i < composite.size(); i += 4) {
        for (int c = 0; c < 3 && transparent; ++c)
            composite[i + c] = Unpremultiplied(composite[i + c], composite[i + 3]);
        if (!transparent) composite[i + 3] = 255;
    }
    return composite;
}

// The light rule in a frame: an opaque picture is opaque; in a transparent one the alpha is that
// of its brightest channel (which OBS's division by the alpha takes to Unpremultiplied(a, a)).
// Where the alpha is 0 the colour is not looked at: OBS divides by that 0 there, which leaves
// the colour undefined (Mesa's software renderer writes whatever a neighbour gets).
bool AlphaIsTheLight(const Picture& got, bool transparent) {
    for (size_t i = 0; i < got.size(); i += 4) {
        const uint8_t a = got[i + 3], brightest = std::max({got[i], got[i + 1], got[i + 2]});
        if (!transparent ? a != 255 : a != 0 && std::abs(brightest - Unpremultiplied(a, a)) > 1)
            return false;
    }
    return true;
}

// "" when `got` is `want`: alpha exact, colours exact or, where OBS divides by the alpha on the
// GPU, within the last bit (and not looked at where the alpha is 0); else where they first
// differ.
std::string Mismatch(const Picture& got, const Picture& want, bool transparent) {
    const int tolerance = transparent ? 1 : 0;
    for (size_t i = 0; i < got.size(); i += 4) {
        bool same = got[i + 3] == want[i + 3];
        for (int c = 0; c < 3 && same && (!transparent || want[i + 3]); ++c)
            same = std::abs(got[i + c] - want[i + c]) <= tolerance;
        if (same) continue;
        char text[160];
        const size_t pixel = i / 4;
        snprintf(text, sizeof text, "at (%zu, %zu): got B,G,R,A %u,%u,%u,%u, want %u,%u,%u,%u",
                 pixel % kSide, pixel / kSide, got[i], got[i + 1], got[i + 2], got[i + 3], want[i],
                 want[i + 1], want[i + 2], want[i + 3]);
        return text;
    }
    return "";
}

Picture Region(const Frame& frame, int left, int width = kSide, int height = kHeight) {
    Picture out(static_cast<size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y)
        std::memcpy(out.data() + static_cast<size_t>(y) * width * 4, frame.At(left, y),
                    static_cast<size_t>(width) * 4);
    return out;
}

bool Blank(const Picture& picture) {
    return std::all_of(picture.begin(), picture.end(), [](uint8_t v) { return v == 0; });
}

// Whether `got` is a quiet picture like `quiet`, whatever the spin and colours of its clock: its
// light lies where the quiet picture's does (within a pixel) and covers most of it. The music's
// pace moves the module's clock, so a flower whose sound went is the quiet picture of another
// moment of the clock than an engine that heard nothing shows.
bool LikeTheQuietPicture(const Picture& got, const Picture& quiet, int width = kSide) {
    const auto lit = [](const Picture& p, size_t pixel) { return p[pixel * 4 + 3] > 0; };
    const size_t pixels = got.size() / 4;
    size_t wanted = 0, covered = 0;
    for (size_t i = 0; i < pixels; ++i) {
        const int x = static_cast<int>(i % width), y = static_cast<int>(i / width);
        bool near = false;
        for (int dy = -1; dy <= 1 && !near; ++dy)
            for (int dx = -1; dx <= 1 && !near; ++dx) {
                const int nx = x + dx, ny = y + dy;
                const size_t j = static_cast<size_t>(ny) * width + nx;
                near = nx >= 0 && nx < width && ny >= 0 && j < pixels && lit(quiet, j);
            }
        if (lit(got, i) && !near) return false;
        wanted += lit(quiet, i);
        covered += lit(quiet, i) && lit(got, i);
    }
    return wanted > 0 && covered * 10 >= wanted * 9;
}

double MeanDifference(const Picture& a, const Picture& b) {
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) sum += std::abs(a[i] - b[i]);
    return sum / static_cast<double>(a.size());
}

// What a run recorded: every frame and tick, and a source's sound.
struct Recording {
    std::vector<Frame> frames;
    std::vector<Tick> ticks;
    std::vector<SoundBlock> sound;
    std::map<uint64_t, const Frame*> byTime;
    // What the recorder took of the frames and ticks before `until` (on the video clock: when
    // the sources left the main view, after which nothing of them is drawn), a frame's length
    // short of it.
    void Take(Recorder& recorder, uint64_t until, uint64_t interval) {
        recorder.Stop();
        for (Frame& frame : recorder.Frames())
            if (frame.time + interval < until) frames.push_back(std::move(frame));
        for (const Tick& tick : recorder.Ticks())
            if (tick.time + interval < until) ticks.push_back(tick);
        for (const Frame& frame : frames) byTime[frame.time] = &frame;
    }
    const Frame* At(uint64_t time) const {
        auto it = byTime.find(time);
        return it == byTime.end() ? nullptr : it->second;
    }
    // The first frame with something in a region: there the source drew its first picture.
    std::optional<uint64_t> FirstPicture(int left) const {
        for (const Frame& frame : frames)
            if (!Blank(Region(frame, left))) return frame.time;
        return std::nullopt;
    }
};

// One source's frames beside engines of its own started at its first picture: one fed nothing,
// and (when given the sound) one fed the recorded sound as it came, every block that had arrived
// by a tick fed through the plug-in's own intake before that tick's picture.
class Beside {
  public:
    struct Moment {
        uint64_t time;
        Picture got, quiet, heard;
        const orvel_engine* heardEngine;
    };

    // `restartAt`: the tick at which the source's engine forgot its sound (another sound source
    // was chosen); the engines here forget theirs there too. `look`: more of the source's look,
    // set on both engines.
    Beside(const Recording& recording, int left, bool transparent, double rate, int channels,
           const char* scale, bool withSound, uint64_t restartAt = 0,
           const std::function<void(orvel_engine*)>& look = {})
        : recording_(recording),
          restartAt_(restartAt),
          left_(left),
          transparent_(transparent),
          channels_(channels),
          quiet_(ReferenceEngine(rate, scale)),
          heard_(withSound ? ReferenceEngine(rate, scale) : nullptr),
          intake_(channels, rate) {
        for (orvel_engine* engine : {quiet_.get(), heard_.get()})
            if (engine && look) look(engine);
    }

    // Every tick from the source's first picture that has a frame, in order.
    template <class Visit>
    void ForEach(Visit visit) {
        const auto first = recording_.FirstPicture(left_);
        ASSERT_TRUE(first) << "the source drew nothing";
        for (const Tick& tick : recording_.ticks) {
            if (tick.time < *first) continue;
            if (restartAt_ && tick.time == restartAt_) {
                orvel_engine_restart(quiet_.get());
                if (heard_) orvel_engine_restart(heard_.get());
            }
            // The engines draw at every tick, as the source does, framed or not.
            Moment m{tick.time,
                     {},
                     InFrame(Composite(quiet_.get(), Time(tick)), transparent_),
                     {},
                     heard_.get()};
            if (heard_) {
                FeedUpTo(tick.wall);
                m.heard = InFrame(Composite(heard_.get(), Time(tick)), transparent_);
            }
            const Frame* frame = recording_.At(tick.time);
            if (!frame) continue;
            m.got = Region(*frame, left_);
            // A frame that repeats the one before while the flower moved on is OBS's: its video
            // output, when behind, hands over the last frame again in place of one it dropped.
            const bool repeat = m.got == lastGot_ && m.quiet != lastQuiet_;
            lastGot_ = m.got;
            lastQuiet_ = m.quiet;
            ++pictures_;
            if (repeat) {
                ++repeats_;
                continue;
            }
            visit(m);
        }
        // ... but not often: a source that stopped drawing would look so.
        EXPECT_LE(repeats_, pictures_ / 4) << "frames that repeat the one before";
    }

  private:
    static int64_t Time(const Tick& tick) { return static_cast<int64_t>(tick.time); }
    void FeedUpTo(uint64_t wall) {
        while (next_ < recording_.sound.size() && recording_.sound[next_].arrival <= wall) {
            const SoundBlock& block = recording_.sound[next_++];
            if (block.muted) continue;
            std::vector<const float*> planes;
            for (const auto& plane : block.planes) planes.push_back(plane.data());
            intake_.Push(planes.data(), channels_, block.frames, block.timestamp, block.arrival, 0);
        }
        EXPECT_EQ(intake_.Feed(heard_.get()), 0);
    }

    const Recording& recording_;
    Picture lastGot_, lastQuiet_;
    int pictures_ = 0, repeats_ = 0;
    uint64_t restartAt_;
    int left_;
    bool transparent_;
    int channels_;
    Engine quiet_, heard_;
    obs::SoundIntake intake_;
    size_t next_ = 0;
};

class ObsTest : public ::testing::Test {
  protected:
    static void Start(const ObsSettings& settings, const std::string& plugin = ORVEL_OBS_PLUGIN,
                      const std::string& data = ORVEL_OBS_PLUGIN_DATA) {
        session_ = new ObsSession(settings);
        if (!session_->ok()) return;
        session_->OpenModule(ORVEL_OBS_FFMPEG_PLUGIN, ORVEL_OBS_FFMPEG_DATA);
        session_->OpenModule(plugin, data);
    }
    static void TearDownTestSuite() {
        delete session_;
        session_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(session_->ok()) << session_->error(); }
    static ObsSession* session_;
};
ObsSession* ObsTest::session_ = nullptr;

// OBS as it starts by default: 48 kHz stereo.
class ObsSourceTest : public ObsTest {
  protected:
    static void SetUpTestSuite() { Start({}); }
};

// A kSide x kHeight source at zoom 1: its surface is its picture, drawn 1:1.
Source CreateOrvel(const char* name, const char* sound,
                   const std::function<void(obs_data_t*)>& more = {}) {
    return CreateSource("orvel_source", name, [&](obs_data_t* s) {
        obs_data_set_string(s, "sound_source", sound);
        obs_data_set_int(s, "width", kSide);
        obs_data_set_int(s, "height", kHeight);
        obs_data_set_bool(s, "zoom_auto", false);
        obs_data_set_double(s, "zoom", 1);
        if (more) more(s);
    });
}

void AddAt(obs_scene_t* scene, obs_source_t* source, float x) {
    obs_sceneitem_t* item = obs_scene_add(scene, source);
    const vec2 position{{{x, 0}}};
    obs_sceneitem_set_pos(item, &position);
}

void Update(obs_source_t* source, const std::function<void(obs_data_t*)>& fill) {
    Data settings(obs_data_create());
    fill(settings.get());
    obs_source_update(source, settings.get());
}

// The fixture in the main view with the Orvel sources given (each at its place); returns when
// the media has ended and the trails have had time to go. `joinLater` joins the view half a
// second after the others' first picture. `gate`, made on the media before the Orvel sources, keeps
// its sound apart from the ticks, so that each tick's sound is known.
struct FixturePlay {
    Recording recording;
    uint64_t started = 0, ended = 0;
    // The video clock's moment where the fixture starts: its first block's arrival, where the
    // plug-in places a media source's clock.
    uint64_t soundStart = 0;
    int gaveWay = 0;  // times the gate gave way (see SoundGate)
};
FixturePlay PlayFixture(const std::vector<std::pair<obs_source_t*, float>>& now,
                        const std::vector<std::pair<obs_source_t*, float>>& joinLater,
                        obs_source_t* media, SoundGate& gate, uint64_t interval) {
    Scene scene(obs_scene_create("Scene"));
    FixturePlay play;
    SoundRecorder sound(media, &gate);
    SignalWaiter started(media, "media_started"), ended(media, "media_ended");
    Recorder recorder(&gate);
    AddAt(scene.get(), media, 0);
    for (const auto& [source, x] : now) AddAt(scene.get(), source, x);
    obs_set_output_source(0, obs_scene_get_source(scene.get()));
    // The first change of the view is the sources' first picture (the media has none), which on
    // a busy machine may come late.
    EXPECT_TRUE(recorder.WaitForChanges(1)) << "the sources drew nothing";
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (const auto& [source, x] : joinLater) AddAt(scene.get(), source, x);
    play.ended = ended.Wait(std::chrono::seconds(60));
    play.started = started.When();
    // 1.2 s of pictures for the trails to go, counted, since OBS may be behind.
    EXPECT_TRUE(recorder.WaitForChanges(36)) << "the sources stopped drawing";
    const uint64_t shown = os_gettime_ns();
    obs_set_output_source(0, nullptr);
    play.recording.Take(recorder, shown, interval);
    sound.Stop();
    play.recording.sound = sound.Blocks();
    if (!play.recording.sound.empty()) play.soundStart = play.recording.sound.front().arrival;
    play.gaveWay = gate.gaveWay();
    return play;
}

// What a source's frames were, phase by phase of the fixture.
struct Phases {
    int silent = 0, silentEqual = 0, loud = 0, loudDiffer = 0, loudFollow = 0, faded = 0,
        fadedEqual = 0, alphaRule = 0, pictures = 0, gaveWay = 0;
    std::vector<double> lowLevels = std::vector<double>(24), highLevels = std::vector<double>(24);
};

Phases CheckPhases(const FixturePlay& play, Beside& beside, bool transparent, const char* name) {
    Phases p;
    p.gaveWay = play.gaveWay;
    const uint64_t tone = play.soundStart + kLead, toneEnd = tone + 2 * kToneLength;
    const uint64_t margin = kSecond / 5;
    int reported = 0;
    beside.ForEach([&](const Beside::Moment& m) {
        ++p.pictures;
        p.alphaRule += AlphaIsTheLight(m.got, transparent);
        const bool low = m.time > tone + margin && m.time + margin < tone + kToneLength;
        const bool high = m.time > tone + kToneLength + margin && m.time + margin < toneEnd;
        if (m.time + kSecond / 10 < tone) {
            ++p.silent;
            const std::string mismatch = Mismatch(m.got, m.quiet, transparent);
            p.silentEqual += mismatch.empty();
            if (!mismatch.empty() && reported++ < 3)
                ADD_FAILURE() << name << ": a silent frame is not the quiet picture, " << mismatch;
        } else if (low || high) {
            ++p.loud;
            p.loudDiffer += !Mismatch(m.got, m.quiet, transparent).empty();
            // The picture is the engine's for the sound heard: far nearer it than the quiet one.
            p.loudFollow += MeanDifference(m.got, m.heard) < 0.2 * MeanDifference(m.got, m.quiet);
            uint8_t levels[24];
            int quiet = 0;
            ASSERT_EQ(orvel_engine_levels(m.heardEngine, levels, &quiet), 0);
            for (int i = 0; i < 24; ++i) (low ? p.lowLevels : p.highLevels)[i] += levels[i];
        } else if (m.time > toneEnd + kSecond) {
            // The quiet picture of the clock the sound paced: the engine that heard it.
            ++p.faded;
            p.fadedEqual += Mismatch(m.got, m.heard, transparent).empty();
        }
    });
    return p;
}

void ExpectPhases(const Phases& p) {
    EXPECT_GT(p.silent, 10);
    EXPECT_EQ(p.silentEqual, p.silent) << "silent frames equal the quiet picture";
    EXPECT_GT(p.loud, 30);
    EXPECT_EQ(p.loudDiffer, p.loud) << "loud frames differ from the quiet picture";
    // Every one, since the gate tells which blocks each tick had; where it gave way (a tick or a
    // block held up for a second) a block may have reached the source a tick before or after the
    // replay gives it to its engine, and the petals' fall carries that a few frames.
    if (p.gaveWay == 0)
        EXPECT_EQ(p.loudFollow, p.loud) << "loud frames show the sound heard";
    else
        EXPECT_GE(p.loudFollow, p.loud * 3 / 4)
            << "loud frames show the sound heard (the gate gave way " << p.gaveWay << " times)";
    EXPECT_GT(p.faded, 5);
    EXPECT_EQ(p.fadedEqual, p.faded) << "after the sound the flower is the quiet picture";
    EXPECT_EQ(p.alphaRule, p.pictures) << "alpha is the light of the picture";
}

TEST_F(ObsSourceTest, TwoSourcesDrawTheFixtureInStepWithTheSound) {
    Source media = CreateMedia("Music", WriteFixture().string());
    ASSERT_TRUE(media);
    SoundGate gate(media.get());
    // A has the default look: transparent, the adaptive scale. B is opaque, on the loudness
    // scale, where a tone lights the petals of its own pitch, and joins half a second later.
    Source a = CreateOrvel("Orvel A", "Music");
    Source b = CreateOrvel("Orvel B", "Music", [](obs_data_t* s) {
        obs_data_set_bool(s, "transparent", false);
        obs_data_set_string(s, "scale", "loudness");
    });
    ASSERT_TRUE(a && b);
    const FixturePlay play = PlayFixture({{a.get(), 0}}, {{b.get(), kSide}}, media.get(), gate,
                                         session_->FrameInterval());
    const Recording& r = play.recording;
    ASSERT_NE(play.started, 0u) << "the media source never started";
    ASSERT_NE(play.ended, 0u) << "the media source never ended";
    ASSERT_FALSE(r.sound.empty()) << "the media source gave no sound";
    ASSERT_GT(r.frames.size(), 2u);

    // Every frame OBS made came, one frame interval apart, for the fixture's whole length.
    const uint64_t interval = session_->FrameInterval();
    for (size_t i = 1; i < r.frames.size(); ++i)
        ASSERT_EQ(r.frames[i].time - r.frames[i - 1].time, interval) << "at frame " << i;
    const double playing = static_cast<double>(play.ended - play.started) / kSecond;
    EXPECT_NEAR(playing, static_cast<double>(kFixtureLength) / kSecond, 0.25);
    const auto during = std::count_if(r.frames.begin(), r.frames.end(), [&](const Frame& f) {
        return f.time >= play.started && f.time < play.ended;
    });
    EXPECT_NEAR(static_cast<double>(during), playing * kSecond / interval, 2.0);

    Beside besideA(r, 0, true, 48000, 2, "adaptive", true);
    Beside besideB(r, kSide, false, 48000, 2, "loudness", true);
    {
        SCOPED_TRACE("A");
        ExpectPhases(CheckPhases(play, besideA, true, "A"));
    }
    const Phases b_ = CheckPhases(play, besideB, false, "B");
    {
        SCOPED_TRACE("B");
        ExpectPhases(b_);
    }
    // The low tone lights petals of the bass, the high tone petals of the treble.
    const auto strongest = [](const std::vector<double>& levels) {
        return std::max_element(levels.begin(), levels.end()) - levels.begin();
    };
    EXPECT_LT(strongest(b_.lowLevels), 8);
    EXPECT_GT(strongest(b_.highLevels), 15);

    // Two independent animations: each matched engines of its own started at its own first
    // picture (above), they started half a second apart, and their pictures differ.
    const auto firstA = r.FirstPicture(0), firstB = r.FirstPicture(kSide);
    ASSERT_TRUE(firstA && firstB);
    EXPECT_GT(*firstB, *firstA + 10 * interval);
    int same = 0, both = 0;
    for (const Frame& frame : r.frames) {
        if (frame.time < *firstB) continue;
        ++both;
        same += Region(frame, 0) == Region(frame, kSide);
    }
    EXPECT_LT(same, both / 10) << "the two sources drew the same pictures";
}

// A source whose sound source changes stops taking the old one's sound (its capture callback is
// gone) and one whose sound source is removed fades to the quiet picture, as one whose media
// ends does: the quiet picture once the trails have gone (of its own clock, which the sound's
// pace moved).
TEST_F(ObsSourceTest, TheFlowerFadesToQuietWhenItsSoundGoes) {
    Source tone = CreateMedia("Tone", WriteFixture(48000, 2, Sound::Tone).string(), true);
    Source silence = CreateMedia("Silence", WriteFixture(48000, 2, Sound::Silence).string(), true);
    Source a = CreateOrvel("Orvel A", "Tone"), b = CreateOrvel("Orvel B", "Tone");
    ASSERT_TRUE(tone && silence && a && b);
    Scene scene(obs_scene_create("Scene"));
    Recording r;
    uint64_t switched = 0, removed = 0;
    {
        Recorder recorder;
        for (obs_source_t* media : {tone.get(), silence.get()}) AddAt(scene.get(), media, 0);
        AddAt(scene.get(), a.get(), 0);
        AddAt(scene.get(), b.get(), kSide);
        obs_set_output_source(0, obs_scene_get_source(scene.get()));
        // Each phase as many pictures as its time holds at 30 a second, counted, since OBS may
        // be behind: 1.5 s, 1.5 s and 2 s.
        ASSERT_TRUE(recorder.WaitForChanges(45)) << "the sources drew nothing";
        Update(a.get(), [](obs_data_t* s) { obs_data_set_string(s, "sound_source", "Silence"); });
        switched = os_gettime_ns();
        ASSERT_TRUE(recorder.WaitForChanges(45)) << "the sources stopped drawing";
        obs_source_remove(tone.get());
        tone.reset();
        removed = os_gettime_ns();
        ASSERT_TRUE(recorder.WaitForChanges(60)) << "the sources stopped drawing";
        const uint64_t shown = os_gettime_ns();
        obs_set_output_source(0, nullptr);
        r.Take(recorder, shown, session_->FrameInterval());
    }
    struct Count {
        int loud = 0, loudDiffer = 0, quiet = 0, quietEqual = 0;
    };
    // Loud (not the quiet picture) from half a second in until the sound went; the quiet picture
    // from 1.3 s after it went (the last sound is held for half a second, as a live source's
    // late sound is, and the petals fall for 0.65 s). A change of sound source makes the engine
    // forget the sound, which starts its clock again at the next picture: `restartAt`.
    auto count = [&](int left, uint64_t gone, uint64_t restartAt) {
        Beside beside(r, left, true, 48000, 2, "adaptive", false, restartAt);
        const uint64_t start = r.frames.front().time;
        Count c;
        beside.ForEach([&](const Beside::Moment& m) {
            if (m.time > start + kSecond / 2 && m.time < gone) {
                ++c.loud;
                c.loudDiffer += !Mismatch(m.got, m.quiet, true).empty();
            } else if (m.time > gone + kSecond * 13 / 10) {
                ++c.quiet;
                c.quietEqual += LikeTheQuietPicture(m.got, m.quiet);
            }
        });
        return c;
    };
    // A left the tone for the silence at the tick that took the change, the last one before the
    // change was made or the first after it.
    Count ca;
    for (const Tick& tick : r.ticks) {
        if (tick.wall + kSecond / 10 < switched) continue;
        ca = count(0, switched, tick.time);
        if (ca.quietEqual == ca.quiet || tick.wall > switched) break;
    }
    // B kept the tone (A's change is not its own) until the tone was removed.
    const Count cb = count(kSide, removed, 0);
    EXPECT_GT(ca.loud, 15);
    EXPECT_EQ(ca.loudDiffer, ca.loud);
    EXPECT_GT(ca.quiet, 40);
    EXPECT_EQ(ca.quietEqual, ca.quiet) << "A still drew the sound of the source it left";
    EXPECT_GT(cb.loud, 60);
    EXPECT_EQ(cb.loudDiffer, cb.loud) << "B lost its sound when A changed its own";
    EXPECT_GT(cb.quiet, 10);
    EXPECT_EQ(cb.quietEqual, cb.quiet) << "B did not fade when its sound source was removed";
    EXPECT_FALSE(ObsLog::Get().Has("[orvel] 'Orvel A': ") ||
                 ObsLog::Get().Has("[orvel] 'Orvel B': "))
        << ObsLog::Get().Matching("[orvel]");
}

// The text of a source's note (its error), or "" when it has none.
std::string Note(obs_source_t* source) {
    Properties props(obs_source_properties(source));
    obs_property_t* note = obs_properties_get(props.get(), "note");
    return note ? obs_property_description(note) : "";
}

// Bad settings are said where OBS users look (the log, and a note in the properties), OBS goes
// on, and a good setting takes the note away. A source without a module or a possible size
// draws nothing; one with a look value out of range (from a hand-edited scene collection)
// draws with the others.
TEST_F(ObsSourceTest, BadSettingsAreSaidAndTheSourceDrawsNothing) {
    const std::string notModule = WriteFixture().string();
    struct Bad {
        const char* what;
        std::function<void(obs_data_t*)> settings;
        std::string said;
        bool draws = false;
    } bads[] = {
        {"a missing module file",
         [](obs_data_t* s) { obs_data_set_string(s, "module", "/nonexistent/orvel.so"); },
         "/nonexistent/orvel.so"},
        {"a file that is no module",
         [&](obs_data_t* s) { obs_data_set_string(s, "module", notModule.c_str()); }, notModule},
        {"a library without the module's entry",
         [](obs_data_t* s) { obs_data_set_string(s, "module", ORVEL_OBS_PLUGIN); }, "QueryModule"},
        {"a size too big", [](obs_data_t* s) { obs_data_set_int(s, "width", 20000); }, "20000x192"},
    };
    Scene scene(obs_scene_create("Scene"));
    Recorder recorder;
    obs_set_output_source(0, obs_scene_get_source(scene.get()));
    int n = 0;
    for (const Bad& bad : bads) {
        SCOPED_TRACE(bad.what);
        const std::string name = "Orvel " + std::to_string(++n);
        Source source = CreateOrvel(name.c_str(), "", bad.settings);
        ASSERT_TRUE(source);
        AddAt(scene.get(), source.get(), 0);
        const uint64_t added = os_gettime_ns();
        Frame frame;
        ASSERT_TRUE(WaitFor([&] { return recorder.FrameTickedAfter(added, 3, frame); },
                            std::chrono::seconds(60)))
            << "OBS stopped making frames";
        const std::string note = Note(source.get());
        EXPECT_NE(note.find(bad.said), std::string::npos) << "note: " << note;
        EXPECT_TRUE(
            ObsLog::Get().Has("[orvel] '" + name + "': " + note.substr(note.find(": ") + 2)))
            << "not said in OBS's log: " << ObsLog::Get().Matching("[orvel]");
        EXPECT_EQ(Blank(Region(frame, 0)), !bad.draws);

        // The default module, a possible size, the default fade: the note goes, the flower comes.
        Update(source.get(), [](obs_data_t* s) {
            obs_data_set_string(s, "module", "");
            obs_data_set_int(s, "width", kSide);
            obs_data_set_double(s, "fade", orvel_option_find("fade")->default_value);
        });
        // OBS hands a video source's update to its next tick.
        const uint64_t updated = os_gettime_ns();
        ASSERT_TRUE(WaitFor([&] { return recorder.FrameTickedAfter(updated, 3, frame); },
                            std::chrono::seconds(60)))
            << "OBS stopped making frames";
        EXPECT_EQ(Note(source.get()), "");
        EXPECT_FALSE(Blank(Region(frame, 0))) << "the source did not draw after the fix";
        obs_source_remove(source.get());
    }
    obs_set_output_source(0, nullptr);
}

// The look options' properties are the engine's table: a slider with its range, step and
// default for a number (a check box beside it for its special value), a list of its choices for
// a choice; and the source's own settings.
TEST_F(ObsSourceTest, PropertiesAreMadeFromTheLookOptions) {
    Properties props(obs_get_source_properties("orvel_source"));
    Data defaults(obs_get_source_defaults("orvel_source"));
    ASSERT_TRUE(props && defaults);
    for (int i = 0; i < orvel_option_count(); ++i) {
        const orvel_option& o = *orvel_option_get(i);
        SCOPED_TRACE(o.name);
        obs_property_t* p = obs_properties_get(props.get(), o.name);
        ASSERT_TRUE(p);
        EXPECT_STREQ(obs_property_description(p), o.label);
        const char* help = obs_property_long_description(p);
        EXPECT_TRUE(help && *help) << "no help for the option";
        if (o.kind != ORVEL_OPTION_NUMBER) {
            // A text option (the palette) is a list of its named values that takes others typed.
            ASSERT_EQ(obs_property_get_type(p), OBS_PROPERTY_LIST);
            EXPECT_EQ(obs_property_list_type(p), o.kind == ORVEL_OPTION_TEXT
                                                     ? OBS_COMBO_TYPE_EDITABLE
                                                     : OBS_COMBO_TYPE_LIST);
            ASSERT_EQ(obs_property_list_item_count(p), static_cast<size_t>(o.choice_count));
            for (int c = 0; c < o.choice_count; ++c)
                EXPECT_STREQ(obs_property_list_item_string(p, static_cast<size_t>(c)),
                             o.choices[c]);
            EXPECT_STREQ(obs_data_get_default_string(defaults.get(), o.name), o.default_text);
            continue;
        }
        ASSERT_EQ(obs_property_get_type(p), OBS_PROPERTY_FLOAT);
        // The frequencies, whose slider would be logarithmic, are number boxes: OBS's sliders
        // are linear.
        EXPECT_EQ(obs_property_float_type(p), o.slider_log ? OBS_NUMBER_SCROLLER : OBS_NUMBER_SLIDER);
        EXPECT_EQ(obs_property_float_min(p), o.min);
        // Fall's slider ends where every larger fall looks alike (a petal gone within 4 steps of
        // the module's clock), so that the falls users choose among are not squeezed at its left.
        EXPECT_EQ(obs_property_float_max(p), o.slider_max);
        if (std::string(o.name) == "fall") EXPECT_EQ(o.slider_max, 200);
        EXPECT_EQ(obs_property_float_step(p), o.step);
        if (o.has_special) {
            const std::string key = std::string(o.name) + "_" + o.special_name;
            obs_property_t* box = obs_properties_get(props.get(), key.c_str());
            ASSERT_TRUE(box) << key;
            EXPECT_EQ(obs_property_get_type(box), OBS_PROPERTY_BOOL);
            EXPECT_EQ(obs_data_get_default_bool(defaults.get(), key.c_str()),
                      o.default_value == o.special);
        }
        if (!o.has_special || o.default_value != o.special)
            EXPECT_EQ(obs_data_get_default_double(defaults.get(), o.name), o.default_value);
    }
    EXPECT_TRUE(obs_data_get_default_bool(defaults.get(), "transparent"));
    EXPECT_STREQ(obs_data_get_default_string(defaults.get(), "sound_source"), "");
    EXPECT_STREQ(obs_data_get_default_string(defaults.get(), "module"), "");
    for (const char* name : {"sound_source", "width", "height", "transparent", "module"})
        EXPECT_TRUE(obs_properties_get(props.get(), name)) << name;
    EXPECT_EQ(obs_source_get_icon_type("orvel_source"), OBS_ICON_TYPE_AUDIO_OUTPUT);

    // The saved looks, "None" first, and the shipped ones among them.
    obs_property_t* looks = obs_properties_get(props.get(), "look");
    ASSERT_TRUE(looks);
    ASSERT_EQ(obs_property_get_type(looks), OBS_PROPERTY_LIST);
    EXPECT_STREQ(obs_data_get_default_string(defaults.get(), "look"), "");
    std::vector<std::string> names;
    for (size_t i = 0; i < obs_property_list_item_count(looks); ++i)
        names.emplace_back(obs_property_list_item_string(looks, i));
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.front(), "");
    for (const char* shipped : {"punchy", "soft", "night"})
        EXPECT_NE(std::find(names.begin(), names.end(), shipped), names.end()) << shipped;
}

// Silence hide: a source that hears nothing shows the quiet picture for the delay, then fades away
// within a second to nothing, transparent; every frame is that of an engine with the same look.
TEST_F(ObsSourceTest, SilenceHideFadesTheFlowerAway) {
    Source source = CreateOrvel("Orvel", "", [](obs_data_t* s) {
        obs_data_set_string(s, "silence", "hide");
        obs_data_set_double(s, "silence-delay", 0.5);
    });
    ASSERT_TRUE(source);
    EXPECT_EQ(Note(source.get()), "");
    Scene scene(obs_scene_create("Scene"));
    AddAt(scene.get(), source.get(), 0);
    Recording r;
    {
        Recorder recorder;
        obs_set_output_source(0, obs_scene_get_source(scene.get()));
        // 2.5 s of pictures at 30 a second, counted, since OBS may be behind.
        ASSERT_TRUE(recorder.WaitForChanges(1)) << "the source drew nothing";
        const uint64_t first = os_gettime_ns();
        ASSERT_TRUE(WaitFor([&] { return os_gettime_ns() > first + kSecond * 5 / 2; },
                            std::chrono::seconds(10)));
        ASSERT_TRUE(recorder.WaitForChanges(0));
        const uint64_t shown = os_gettime_ns();
        obs_set_output_source(0, nullptr);
        r.Take(recorder, shown, session_->FrameInterval());
    }
    Beside beside(r, 0, true, 48000, 2, "adaptive", false, 0, [](orvel_engine* e) {
        EXPECT_EQ(orvel_engine_set_option(e, "silence", "hide"), 0);
        EXPECT_EQ(orvel_engine_set_number(e, "silence-delay", 0.5), 0);
    });
    const auto start = r.FirstPicture(0);
    ASSERT_TRUE(start);
    int pictures = 0, equal = 0, shownEarly = 0, early = 0, gone = 0, late = 0;
    beside.ForEach([&](const Beside::Moment& m) {
        ++pictures;
        equal += Mismatch(m.got, m.quiet, true).empty();
        if (m.time < *start + kSecond / 3) {
            ++early;
            shownEarly += !Blank(m.got);
        } else if (m.time > *start + kSecond * 9 / 5) {
            ++late;
            gone += Blank(m.got);
        }
    });
    EXPECT_EQ(equal, pictures) << "the frames are not the engine's";
    EXPECT_GT(early, 3);
    EXPECT_EQ(shownEarly, early) << "the flower hid before its delay";
    EXPECT_GT(late, 5);
    EXPECT_EQ(gone, late) << "the flower did not fade away";
}

// A look chosen in the dialog gives the properties its values to start from; the dialog opened
// again (OBS calls every property's callback then) keeps what the user changed since, and another
// look replaces them all.
TEST_F(ObsSourceTest, ChoosingALookStartsThePropertiesFromIt) {
    Source source = CreateOrvel("Orvel", "", [](obs_data_t* s) { obs_data_set_double(s, "fade", 1); });
    ASSERT_TRUE(source);
    Data settings(obs_source_get_settings(source.get()));
    const auto open = [&] {
        Properties props(obs_source_properties(source.get()));
        obs_properties_apply_settings(props.get(), settings.get());
        return props;
    };
    const auto choose = [&](const char* look) {
        Properties props = open();
        obs_data_set_string(settings.get(), "look", look);
        return obs_property_modified(obs_properties_get(props.get(), "look"), settings.get());
    };
    const auto number = [&](const char* name) { return obs_data_get_double(settings.get(), name); };
    open();
    EXPECT_EQ(number("fade"), 1) << "opening the dialog changed a value";
    EXPECT_TRUE(choose("punchy"));
    EXPECT_EQ(number("fade"), 0.3);
    EXPECT_EQ(number("fall"), 80);
    EXPECT_EQ(number("gain"), 2);
    EXPECT_TRUE(obs_data_get_bool(settings.get(), "zoom_auto")) << "the look's zoom is auto";
    EXPECT_STREQ(obs_data_get_string(settings.get(), "palette"), "module");
    obs_data_set_double(settings.get(), "fade", 0.5);
    open();
    EXPECT_EQ(number("fade"), 0.5) << "opening the dialog again undid the user's change";
    EXPECT_TRUE(choose("soft"));
    EXPECT_EQ(number("fade"), 0.9);
    EXPECT_EQ(number("fall"), 8);
    EXPECT_EQ(number("gain"), -4);
}

// Saved settings are read whole: every look value the engine refuses (here a fade and a gain out
// of range, as a hand-edited scene collection may hold) is said in the log, each on its line, and
// in the note, and set to its default; the good values around them (the loudness scale, no
// petal ballistics) are taken, so the flower is the one an engine with those draws.
TEST_F(ObsSourceTest, BadLookValuesAreSaidAndTheGoodOnesKept) {
    Source media = CreateMedia("Music", WriteFixture().string());
    ASSERT_TRUE(media);
    SoundGate gate(media.get());
    Source source = CreateOrvel("Orvel", "Music", [](obs_data_t* s) {
        obs_data_set_bool(s, "transparent", false);
        obs_data_set_double(s, "fade", 5);
        obs_data_set_string(s, "scale", "loudness");
        obs_data_set_double(s, "gain", -90);
        obs_data_set_double(s, "fall", 0);
    });
    ASSERT_TRUE(source);
    const std::string note = Note(source.get());
    for (const char* said : {"fade", "5", "gain", "-90"})
        EXPECT_NE(note.find(said), std::string::npos) << said << " not in the note: " << note;
    EXPECT_TRUE(note.find("fall") == std::string::npos && note.find("scale") == std::string::npos)
        << "a good value said to be bad: " << note;
    const std::string log = ObsLog::Get().Matching("[orvel] 'Orvel': ");
    EXPECT_TRUE(log.find("fade") != std::string::npos && log.find("gain") != std::string::npos &&
                std::count(log.begin(), log.end(), '\n') >= 2)
        << "each bad value on its own line of the log: " << log;

    const FixturePlay play =
        PlayFixture({{source.get(), 0}}, {}, media.get(), gate, session_->FrameInterval());
    ASSERT_FALSE(play.recording.sound.empty()) << "the media source gave no sound";
    Beside beside(play.recording, 0, false, 48000, 2, "loudness", true, 0, [](orvel_engine* e) {
        EXPECT_EQ(orvel_engine_set_number(e, "fall", 0), 0);
    });
    ExpectPhases(CheckPhases(play, beside, false, "good values kept"));
}

// OBS's audio in 7.1 at 44.1 kHz: the fixture in eight channels plays, and the flower is quiet,
// loud and quiet again as in stereo.
class ObsEightChannelTest : public ObsTest {
  protected:
    static void SetUpTestSuite() { Start({.sampleRate = 44100, .speakers = SPEAKERS_7POINT1}); }
};

TEST_F(ObsEightChannelTest, DrawsTheFixtureInEightChannelsAt44100) {
    const auto fixture = WriteFixture(44100, 8);
    Source media = CreateMedia("Music", fixture.string());
    ASSERT_TRUE(media);
    SoundGate gate(media.get());
    Source a = CreateOrvel("Orvel", "Music");
    ASSERT_TRUE(a);
    const FixturePlay play =
        PlayFixture({{a.get(), 0}}, {}, media.get(), gate, session_->FrameInterval());
    ASSERT_FALSE(play.recording.sound.empty());
    EXPECT_EQ(play.recording.sound.front().planes.size(), 8u);
    Beside beside(play.recording, 0, true, 44100, 8, "adaptive", true);
    ExpectPhases(CheckPhases(play, beside, true, "7.1"));
}

// At its default zoom the flower fills most of the source's height: the module's surface, a third
// of the source's size here, is scaled up on the GPU. The frames are the engine's own bilinear
// pictures (which OBS users do not get, since they cost the CPU a picture of the whole size)
// to within the rounding of the two.
class ObsScalingTest : public ObsTest {
  protected:
    static void SetUpTestSuite() { Start({.width = 1024, .height = 576}); }
};

TEST_F(ObsScalingTest, ScalesTheSurfaceUpOnTheGpu) {
    constexpr int kWidth = 1024, kTall = 576;
    Source source = CreateSource("orvel_source", "Orvel", [](obs_data_t* s) {
        obs_data_set_int(s, "width", kWidth);
        obs_data_set_int(s, "height", kTall);
    });
    ASSERT_TRUE(source);
    Scene scene(obs_scene_create("Scene"));
    AddAt(scene.get(), source.get(), 0);
    Recording r;
    {
        Recorder recorder;
        obs_set_output_source(0, obs_scene_get_source(scene.get()));
        // A second of pictures, counted, since OBS may be behind.
        ASSERT_TRUE(recorder.WaitForChanges(30)) << "the source drew nothing";
        const uint64_t shown = os_gettime_ns();
        obs_set_output_source(0, nullptr);
        r.Take(recorder, shown, session_->FrameInterval());
    }
    uint64_t first = 0;
    for (const Frame& frame : r.frames)
        if (!Blank(Region(frame, 0, kWidth, kTall))) {
            first = frame.time;
            break;
        }
    ASSERT_NE(first, 0u) << "the source drew nothing";
    Engine engine = ReferenceEngine(48000, "adaptive", kWidth, kTall, 0);
    double worstMean = 0;
    int worst = 0, pictures = 0, repeats = 0;
    Picture lastGot, lastWant;
    for (const Tick& tick : r.ticks) {
        if (tick.time < first) continue;
        const Picture want =
            Composite(engine.get(), static_cast<int64_t>(tick.time), kWidth, kTall);
        const Frame* frame = r.At(tick.time);
        if (!frame) continue;
        const Picture got = Region(*frame, 0, kWidth, kTall);
        // OBS's repeat of the frame before, in place of one its video output dropped.
        const bool repeat = got == lastGot && want != lastWant;
        lastGot = got;
        lastWant = want;
        if (repeat) {
            ++repeats;
            continue;
        }
        ++pictures;
        // The alpha channel is the light itself, as the GPU drew it: held against the engine's.
        double sum = 0;
        for (size_t i = 3; i < got.size(); i += 4) {
            const int d = std::abs(got[i] - want[i]);
            sum += d;
            worst = std::max(worst, d);
        }
        worstMean = std::max(worstMean, sum / (got.size() / 4));
        EXPECT_TRUE(AlphaIsTheLight(got, true));
    }
    EXPECT_GT(pictures, 20);
    EXPECT_LE(repeats, pictures / 4) << "frames that repeat the one before";
    EXPECT_LT(worstMean, 0.05) << "the scaled flower is not the engine's";
    EXPECT_LE(worst, 4) << "the scaled flower is not the engine's";
}

// Looks and palettes as every front end draws them. A's look is one of the user's own (a file in
// the user's look folder, with a palette of two colours), named alone in its settings as a
// hand-written scene collection would: its frames are those of an engine given the same look by
// name. B has one colour, red: each pixel is the red of its light, max(R, G, B) of the module's
// own picture at that moment (an engine with the module's colours fed the same sound), green and
// blue 0.
class ObsLookTest : public ObsTest {
  protected:
    static std::filesystem::path Config() {
        return OutputFolder() / ("config-" + std::to_string(getpid()));
    }
    static void SetUpTestSuite() {
        std::filesystem::create_directories(Config() / "orvel" / "looks");
        std::ofstream(Config() / "orvel" / "looks" / "brand")
            << "# A streamer's colours\npalette #2040ff,#ffd000\nfade 0.35\nfall 60\n";
        setenv("XDG_CONFIG_HOME", Config().c_str(), 1);
        Start({});
    }
    static void TearDownTestSuite() {
        ObsTest::TearDownTestSuite();
        unsetenv("XDG_CONFIG_HOME");
        std::error_code ignored;
        std::filesystem::remove_all(Config(), ignored);
    }
};

Picture Tinted(Picture picture) {
    for (size_t i = 0; i < picture.size(); i += 4) {
        const uint8_t light = std::max({picture[i], picture[i + 1], picture[i + 2]});
        picture[i] = picture[i + 1] = 0;
        picture[i + 2] = light;
    }
    return picture;
}

TEST_F(ObsLookTest, ALookAndAPaletteDrawAsTheEngineDefinesThem) {
    Source media = CreateMedia("Music", WriteFixture().string());
    ASSERT_TRUE(media);
    SoundGate gate(media.get());
    Source a = CreateSource("orvel_source", "Orvel A", [](obs_data_t* s) {
        obs_data_set_string(s, "sound_source", "Music");
        obs_data_set_int(s, "width", kSide);
        obs_data_set_int(s, "height", kHeight);
        obs_data_set_string(s, "look", "brand");
    });
    Source b = CreateOrvel("Orvel B", "Music", [](obs_data_t* s) {
        obs_data_set_bool(s, "transparent", false);
        obs_data_set_string(s, "palette", "#ff0000");
    });
    ASSERT_TRUE(a && b);
    EXPECT_EQ(Note(a.get()), "");
    EXPECT_EQ(Note(b.get()), "");
    {
        // The look's values are A's settings now, to start the properties from.
        Data settings(obs_source_get_settings(a.get()));
        EXPECT_STREQ(obs_data_get_string(settings.get(), "palette"), "#2040ff,#ffd000");
        EXPECT_EQ(obs_data_get_double(settings.get(), "fade"), 0.35);
    }
    // A's own size makes its zoom the look's (auto): held 1:1 against the engine, it is drawn at
    // zoom 1, set after its look.
    Update(a.get(), [](obs_data_t* s) {
        obs_data_set_bool(s, "zoom_auto", false);
        obs_data_set_double(s, "zoom", 1);
    });
    const FixturePlay play = PlayFixture({{a.get(), 0}, {b.get(), kSide}}, {}, media.get(), gate,
                                         session_->FrameInterval());
    ASSERT_FALSE(play.recording.sound.empty()) << "the media source gave no sound";
    Beside besideA(play.recording, 0, true, 48000, 2, "adaptive", true, 0, [](orvel_engine* e) {
        EXPECT_EQ(orvel_engine_set_look(e, "brand"), 0) << orvel_engine_error(e);
        EXPECT_EQ(orvel_engine_set_number(e, "zoom", 1), 0);
    });
    {
        SCOPED_TRACE("A, the look brand");
        ExpectPhases(CheckPhases(play, besideA, true, "A"));
    }
    Beside besideB(play.recording, kSide, false, 48000, 2, "adaptive", true);
    int pictures = 0, tinted = 0, coloured = 0;
    besideB.ForEach([&](const Beside::Moment& m) {
        ++pictures;
        const std::string mismatch = Mismatch(m.got, Tinted(m.heard), false);
        tinted += mismatch.empty();
        if (!mismatch.empty() && pictures - tinted <= 3) ADD_FAILURE() << "B: " << mismatch;
        // ... and lit: the palette keeps the light.
        bool red = false;
        for (size_t i = 2; i < m.got.size() && !red; i += 4) red = m.got[i] > 0;
        coloured += red;
    });
    EXPECT_GT(pictures, 60);
    // Every one, as above, unless the gate gave way.
    if (play.gaveWay == 0)
        EXPECT_EQ(tinted, pictures) << "B's pictures are not the red of their light";
    else
        EXPECT_GE(tinted, pictures * 3 / 4) << "the gate gave way " << play.gaveWay << " times";
    EXPECT_EQ(coloured, pictures);
}

// The source's size on a canvas: a new source is the canvas's size and follows it when the
// canvas changes (a vertical canvas, a smaller one), until the user sets a size; "Defaults" in the
// properties (OBS clears the settings and updates the source) gives the look's defaults and the
// canvas's size again, and keeps the sound source.
class ObsCanvasTest : public ObsTest {
  protected:
    static void SetUpTestSuite() { Start({.width = 1280, .height = 720}); }
};

// The canvas made `width` x `height`, as OBS's video settings do (no video output running).
bool ResetCanvas(uint32_t width, uint32_t height) {
    obs_video_info video{};
    if (!obs_get_video_info(&video)) return false;
    video.base_width = video.output_width = width;
    video.base_height = video.output_height = height;
    return obs_reset_video(&video) == OBS_VIDEO_SUCCESS;
}

struct SourceSize {
    uint32_t width, height;
    bool operator==(const SourceSize&) const = default;
};
std::ostream& operator<<(std::ostream& out, const SourceSize& s) {
    return out << s.width << "x" << s.height;
}
SourceSize SizeOf(obs_source_t* source) {
    return {obs_source_get_width(source), obs_source_get_height(source)};
}

// Waits until `source` is `size` (its updates and ticks run on the graphics thread).
bool BecomesSize(obs_source_t* source, SourceSize size) {
    return WaitFor([&] { return SizeOf(source) == size; }, std::chrono::seconds(30));
}

// Counts the graphics thread's ticks while it lives.
class TickCount {
  public:
    TickCount() { obs_add_tick_callback(OnTick, this); }
    ~TickCount() { obs_remove_tick_callback(OnTick, this); }
    // Waits for `n` more ticks: what a source would do by then it has done.
    bool Wait(int n) {
        const int until = ticks_ + n;
        return WaitFor([&] { return ticks_ >= until; }, std::chrono::seconds(30));
    }

  private:
    static void OnTick(void* param, float) { ++static_cast<TickCount*>(param)->ticks_; }
    std::atomic<int> ticks_ = 0;
};

TEST_F(ObsCanvasTest, NewSourceFitsTheCanvasAndFollowsIt) {
    Data defaults(obs_get_source_defaults("orvel_source"));
    EXPECT_EQ(obs_data_get_default_int(defaults.get(), "width"), 1280);
    EXPECT_EQ(obs_data_get_default_int(defaults.get(), "height"), 720);
    Source fitted = CreateSource("orvel_source", "Fitted");
    Source sized = CreateSource("orvel_source", "Sized", [](obs_data_t* s) {
        obs_data_set_int(s, "width", 640);
        obs_data_set_int(s, "height", 480);
    });
    ASSERT_TRUE(fitted && sized);
    EXPECT_EQ(SizeOf(fitted.get()), (SourceSize{1280, 720}));
    EXPECT_EQ(SizeOf(sized.get()), (SourceSize{640, 480}));

    struct Case {
        const char* what;
        uint32_t width, height;
    } canvases[] = {{"vertical", 720, 1280}, {"smaller", 854, 480}, {"back", 1280, 720}};
    for (const Case& c : canvases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(ResetCanvas(c.width, c.height));
        EXPECT_TRUE(BecomesSize(fitted.get(), {c.width, c.height})) << SizeOf(fitted.get());
        EXPECT_EQ(SizeOf(sized.get()), (SourceSize{640, 480})) << "a size the user set changed";
    }
    // The user sets a size: the canvas no longer moves it.
    Update(fitted.get(), [](obs_data_t* s) {
        obs_data_set_int(s, "width", 300);
        obs_data_set_int(s, "height", 200);
    });
    EXPECT_TRUE(BecomesSize(fitted.get(), {300, 200})) << SizeOf(fitted.get());
    ASSERT_TRUE(ResetCanvas(1024, 576));
    TickCount ticks;
    ASSERT_TRUE(ticks.Wait(10)) << "OBS stopped ticking";
    EXPECT_EQ(SizeOf(fitted.get()), (SourceSize{300, 200}));
    EXPECT_EQ(Note(fitted.get()), "");
}

TEST_F(ObsCanvasTest, DefaultsKeepTheSoundSource) {
    ASSERT_TRUE(ResetCanvas(1280, 720));
    Source media = CreateMedia("Music", WriteFixture(48000, 2, Sound::Tone).string(), true);
    Source source = CreateSource("orvel_source", "Orvel", [](obs_data_t* s) {
        obs_data_set_string(s, "sound_source", "Music");
        obs_data_set_int(s, "width", 640);
        obs_data_set_int(s, "height", 360);
        obs_data_set_double(s, "fade", 0.2);
        obs_data_set_string(s, "scale", "log");
    });
    ASSERT_TRUE(media && source);
    ASSERT_TRUE(BecomesSize(source.get(), {640, 360}));
    // What OBS's properties dialog does for "Defaults".
    Data settings(obs_source_get_settings(source.get()));
    obs_data_clear(settings.get());
    EXPECT_STREQ(obs_data_get_string(settings.get(), "sound_source"), "Music")
        << "the dialog, reloaded at once, shows no sound source";
    obs_source_update(source.get(), nullptr);
    EXPECT_TRUE(BecomesSize(source.get(), {1280, 720})) << SizeOf(source.get());
    EXPECT_STREQ(obs_data_get_string(settings.get(), "sound_source"), "Music");
    EXPECT_TRUE(obs_data_has_user_value(settings.get(), "sound_source"))
        << "the sound source would not be saved with the scene collection";
    EXPECT_EQ(obs_data_get_double(settings.get(), "fade"),
              orvel_option_find("fade")->default_value);
    EXPECT_STREQ(obs_data_get_string(settings.get(), "scale"), "adaptive");
    // Saved and loaded again, as a scene collection is: the sound source is there.
    Data saved(obs_save_source(source.get()));
    Data reloadedSettings(obs_data_get_obj(saved.get(), "settings"));
    EXPECT_STREQ(obs_data_get_string(reloadedSettings.get(), "sound_source"), "Music");
    EXPECT_EQ(Note(source.get()), "");
}

// The plug-in as installed for every user: in the system's plug-in folder, where OBS loads every
// .so as a plug-in, orvel.so lies in the folder orvel-obs beside it, and the plug-in finds it
// there by default.
class ObsSystemLayoutTest : public ObsTest {
  protected:
    // The process's own, so that runs side by side (ctest -j) never share it.
    static std::filesystem::path Folder() {
        return OutputFolder() / ("system-" + std::to_string(getpid()));
    }
    static void SetUpTestSuite() {
        namespace fs = std::filesystem;
        fs::remove_all(Folder());
        fs::create_directories(Folder() / "obs-plugins" / "orvel-obs");
        fs::copy_file(ORVEL_OBS_PLUGIN, Folder() / "obs-plugins" / "orvel-obs.so");
        fs::copy_file(fs::path(ORVEL_OBS_PLUGIN).parent_path() / "orvel.so",
                      Folder() / "obs-plugins" / "orvel-obs" / "orvel.so");
        fs::copy(ORVEL_OBS_PLUGIN_DATA, Folder() / "data", fs::copy_options::recursive);
        Start({}, (Folder() / "obs-plugins" / "orvel-obs.so").string(),
              (Folder() / "data").string());
    }
    static void TearDownTestSuite() {
        ObsTest::TearDownTestSuite();
        std::error_code ignored;
        std::filesystem::remove_all(Folder(), ignored);
    }
};

TEST_F(ObsSystemLayoutTest, FindsTheModuleInItsOwnFolder) {
    Source source = CreateOrvel("Orvel", "");
    ASSERT_TRUE(source);
    Scene scene(obs_scene_create("Scene"));
    AddAt(scene.get(), source.get(), 0);
    Recorder recorder;
    const uint64_t shown = os_gettime_ns();
    obs_set_output_source(0, obs_scene_get_source(scene.get()));
    Frame frame;
    ASSERT_TRUE(WaitFor([&] { return recorder.FrameTickedAfter(shown, 3, frame); },
                        std::chrono::seconds(60)))
        << "OBS made no frames";
    obs_set_output_source(0, nullptr);
    EXPECT_EQ(Note(source.get()), "");
    const std::string module = (Folder() / "obs-plugins" / "orvel-obs" / "orvel.so").string();
    EXPECT_TRUE(ObsLog::Get().Has("[orvel] 'Orvel' draws with ") &&
                ObsLog::Get().Has(" (" + module + ")"))
        << ObsLog::Get().Matching("[orvel]");
    EXPECT_FALSE(Blank(Region(frame, 0)));
}

}  // namespace
}  // namespace orvel::testing
