// Real libobs for the tests, headless: a private Xvfb display, OBS's X11/EGL platform on Mesa's
// software OpenGL, obs_startup with the audio and video asked for, and only the plug-ins a test
// opens (OBS's FFmpeg media plug-in and ours). Recorders take what OBS does: every frame of the
// main view (obs_add_raw_video_callback), the moment of every frame's tick, a source's sound as
// its capture callback gets it, and every line OBS and the plug-ins log. A gate can keep a
// source's sound from arriving while the sources tick, so that what each tick had been given is
// known exactly.
#pragma once

#include <X11/Xlib.h>
#include <obs-nix-platform.h>
#include <obs.h>
#include <util/platform.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/xvfb.h"

namespace orvel::testing {

// Every line logged, kept for the tests to search; warnings and errors also go to stderr.
class ObsLog {
  public:
    static ObsLog& Get() {
        static ObsLog log;
        return log;
    }
    static void Handler(int level, const char* format, va_list args, void*) {
        char line[4096];
        vsnprintf(line, sizeof line, format, args);
        if (level <= LOG_WARNING || getenv("ORVEL_OBS_VERBOSE")) fprintf(stderr, "obs: %s\n", line);
        std::lock_guard lock(Get().mutex_);
        Get().lines_.emplace_back(line);
    }
    bool Has(const std::string& text) {
        std::lock_guard lock(mutex_);
        for (const std::string& line : lines_)
            if (line.find(text) != std::string::npos) return true;
        return false;
    }
    std::string Matching(const std::string& text) {
        std::lock_guard lock(mutex_);
        std::string all;
        for (const std::string& line : lines_)
            if (line.find(text) != std::string::npos) all += line + "\n";
        return all;
    }

  private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

struct ObsSettings {
    int width = 512, height = 192;
    uint32_t fpsNum = 30, fpsDen = 1;
    uint32_t sampleRate = 48000;
    speaker_layout speakers = SPEAKERS_STEREO;
};

// OBS started on a display of its own. ok() is false, with error() saying why, when any step
// failed; the destructor shuts OBS down.
class ObsSession {
  public:
    explicit ObsSession(const ObsSettings& settings = {}) : settings_(settings), xvfb_(640, 480) {
        if (xvfb_.display().empty()) {
            Fail("Xvfb did not start");
            return;
        }
        // Mesa's software OpenGL; OBS's X11 parts also connect through DISPLAY.
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        setenv("DISPLAY", xvfb_.display().c_str(), 1);
        display_ = XOpenDisplay(xvfb_.display().c_str());
        if (!display_) {
            Fail("cannot open the display " + xvfb_.display());
            return;
        }
        base_set_log_handler(ObsLog::Handler, nullptr);
        obs_set_nix_platform(OBS_NIX_PLATFORM_X11_EGL);
        obs_set_nix_platform_display(display_);
        if (!obs_startup("en-US", nullptr, nullptr)) {
            Fail("obs_startup failed");
            return;
        }
        started_ = true;
        const obs_audio_info audio{settings.sampleRate, settings.speakers};
        if (!obs_reset_audio(&audio)) {
            Fail("obs_reset_audio failed");
            return;
        }
        obs_video_info video{};
        video.graphics_module = "libobs-opengl";
        video.fps_num = settings.fpsNum;
        video.fps_den = settings.fpsDen;
        video.base_width = video.output_width = static_cast<uint32_t>(settings.width);
        video.base_height = video.output_height = static_cast<uint32_t>(settings.height);
        // BGRA out, so the frames keep the alpha of what was drawn. (OBS hands them over with
        // their colours divided by the alpha, in linear light: see Unpremultiplied below.)
        video.output_format = VIDEO_FORMAT_BGRA;
        video.colorspace = VIDEO_CS_SRGB;
        video.range = VIDEO_RANGE_FULL;
        video.scale_type = OBS_SCALE_POINT;
        if (const int status = obs_reset_video(&video); status != OBS_VIDEO_SUCCESS)
            Fail("obs_reset_video failed: " + std::to_string(status));
    }
    ~ObsSession() {
        if (started_) obs_shutdown();
        if (display_) XCloseDisplay(display_);
    }
    ObsSession(const ObsSession&) = delete;
    ObsSession& operator=(const ObsSession&) = delete;

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    const ObsSettings& settings() const { return settings_; }
    uint64_t FrameInterval() const {
        return util_mul_div64(1000000000ULL, settings_.fpsDen, settings_.fpsNum);
    }

    // Opens and initialises one plug-in: `binary` with its data folder.
    bool OpenModule(const std::string& binary, const std::string& data) {
        obs_module_t* module = nullptr;
        const int status = obs_open_module(&module, binary.c_str(), data.c_str());
        if (status != MODULE_SUCCESS) {
            Fail("cannot open " + binary + " (" + std::to_string(status) + ")");
            return false;
        }
        if (!obs_init_module(module)) {
            Fail("cannot initialise " + binary);
            return false;
        }
        return true;
    }

  private:
    void Fail(const std::string& why) {
        if (error_.empty()) error_ = why;
    }
    ObsSettings settings_;
    Xvfb xvfb_;
    Display* display_ = nullptr;
    bool started_ = false;
    std::string error_;
};

// Owners of OBS's reference-counted objects.
struct SourceRelease {
    void operator()(obs_source_t* s) const { obs_source_release(s); }
};
struct SceneRelease {
    void operator()(obs_scene_t* s) const { obs_scene_release(s); }
};
struct DataRelease {
    void operator()(obs_data_t* d) const { obs_data_release(d); }
};
struct PropertiesDestroy {
    void operator()(obs_properties_t* p) const { obs_properties_destroy(p); }
};
using Source = std::unique_ptr<obs_source_t, SourceRelease>;
using Scene = std::unique_ptr<obs_scene_t, SceneRelease>;
using Data = std::unique_ptr<obs_data_t, DataRelease>;
using Properties = std::unique_ptr<obs_properties_t, PropertiesDestroy>;

inline Data MakeData(const std::function<void(obs_data_t*)>& fill) {
    Data data(obs_data_create());
    fill(data.get());
    return data;
}

inline Source CreateSource(const char* id, const char* name,
                           const std::function<void(obs_data_t*)>& fill = {}) {
    Data settings(obs_data_create());
    if (fill) fill(settings.get());
    return Source(obs_source_create(id, name, settings.get(), nullptr));
}

// A media source that plays `file` once, from when it is first shown.
inline Source CreateMedia(const char* name, const std::string& file, bool looping = false) {
    return CreateSource("ffmpeg_source", name, [&](obs_data_t* s) {
        obs_data_set_bool(s, "is_local_file", true);
        obs_data_set_string(s, "local_file", file.c_str());
        obs_data_set_bool(s, "looping", looping);
        obs_data_set_bool(s, "restart_on_activate", true);
        obs_data_set_bool(s, "close_when_inactive", false);
        obs_data_set_bool(s, "hw_decode", false);
    });
}

// A frame of the main view, as BGRA bytes, at its moment on the video clock.
struct Frame {
    uint64_t time = 0;
    int width = 0, height = 0;
    std::vector<uint8_t> bgra;
    const uint8_t* At(int x, int y) const {
        return bgra.data() + (static_cast<size_t>(y) * width + x) * 4;
    }
};

// A tick of the graphics thread: the frame's moment, and when on the clock it was ticked.
struct Tick {
    uint64_t time = 0, wall = 0;
};

// A block of sound as a capture callback gets it: planar float.
struct SoundBlock {
    uint64_t timestamp = 0, arrival = 0;
    uint32_t frames = 0;
    bool muted = false;
    std::vector<std::vector<float>> planes;
};

// Keeps a source's sound and the graphics thread's ticks apart: each block reaches every capture
// callback of the source wholly before or wholly after a tick (from the tick callbacks, through
// every source's tick, to the drawing of the main view). Without it a block that arrives while
// the sources tick reaches a source either side of the tick's moment as the threads happen to
// run, which a replay cannot know; on a busy machine that happens often. A block's delivery
// begins in the recorder's callback, which OBS calls first (it calls a source's callbacks in the
// reverse order of their adding), and ends in the gate's own, which must be added before those it
// encloses: make the gate before the sources that take the sound. Either side gives way after a
// second, so that nothing can hang on it; gaveWay() counts those times.
class SoundGate {
  public:
    explicit SoundGate(obs_source_t* source) : source_(source) {
        obs_source_add_audio_capture_callback(source_, OnDelivered, this);
        obs_add_main_render_callback(OnRendered, this);
    }
    ~SoundGate() {
        obs_remove_main_render_callback(OnRendered, this);
        obs_source_remove_audio_capture_callback(source_, OnDelivered, this);
    }
    SoundGate(const SoundGate&) = delete;
    SoundGate& operator=(const SoundGate&) = delete;

    // On the thread that delivers the source's sound: waits while the sources tick.
    void BeginDelivery() { Begin(delivering_, ticking_); }
    // On the graphics thread, from a tick callback: waits while a block is delivered.
    void BeginTick() { Begin(ticking_, delivering_); }
    int gaveWay() {
        std::lock_guard lock(mutex_);
        return gaveWay_;
    }

  private:
    void Begin(bool& mine, const bool& theirs) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, std::chrono::seconds(1), [&] { return !theirs; })) ++gaveWay_;
        mine = true;
    }
    void End(bool& mine) {
        {
            std::lock_guard lock(mutex_);
            mine = false;
        }
        changed_.notify_all();
    }
    static void OnDelivered(void* param, obs_source_t*, const audio_data*, bool) {
        auto* self = static_cast<SoundGate*>(param);
        self->End(self->delivering_);
    }
    static void OnRendered(void* param, uint32_t, uint32_t) {
        auto* self = static_cast<SoundGate*>(param);
        self->End(self->ticking_);
    }
    obs_source_t* source_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool delivering_ = false, ticking_ = false;
    int gaveWay_ = 0;
};

// Takes every frame of the main view and every tick while it lives; with a gate, each tick's
// moment is taken inside it. It counts the frames that differ from the one before: on a busy
// machine OBS, behind, hands over the last frame again in place of one it dropped, so a test
// waits for as many new pictures as it needs rather than for a time.
class Recorder {
  public:
    explicit Recorder(SoundGate* gate = nullptr) : gate_(gate) {
        obs_add_tick_callback(OnTick, this);
        obs_add_raw_video_callback(nullptr, OnFrame, this);
    }
    ~Recorder() { Stop(); }
    void Stop() {
        if (stopped_) return;
        stopped_ = true;
        obs_remove_raw_video_callback(OnFrame, this);
        obs_remove_tick_callback(OnTick, this);
    }
    std::vector<Frame> Frames() {
        std::lock_guard lock(mutex_);
        return frames_;
    }
    std::vector<Tick> Ticks() {
        std::lock_guard lock(mutex_);
        return ticks_;
    }
    size_t Changes() {
        std::lock_guard lock(mutex_);
        return changes_;
    }
    // Waits until `count` more frames that differ from the one before have come; false when they
    // have not within `timeout`.
    bool WaitForChanges(size_t count,
                        std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        const size_t until = Changes() + count;
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (Changes() < until) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    // The newest frame drawn at the `n`th tick at or after `wall` (os_gettime_ns) or a later one,
    // once one has come: a frame of what the scene held by then. (OBS's repeats of an older frame
    // have no tick of their own.)
    bool FrameTickedAfter(uint64_t wall, int n, Frame& copy) {
        std::lock_guard lock(mutex_);
        std::vector<uint64_t> times;
        for (const Tick& tick : ticks_)
            if (tick.wall >= wall) times.push_back(tick.time);
        if (static_cast<int>(times.size()) < n) return false;
        times.erase(times.begin(), times.begin() + (n - 1));
        for (auto frame = frames_.rbegin(); frame != frames_.rend(); ++frame)
            if (std::binary_search(times.begin(), times.end(), frame->time)) {
                copy = *frame;
                return true;
            }
        return false;
    }

  private:
    static void OnTick(void* param, float) {
        auto* self = static_cast<Recorder*>(param);
        if (self->gate_) self->gate_->BeginTick();
        const Tick tick{obs_get_video_frame_time(), os_gettime_ns()};
        std::lock_guard lock(self->mutex_);
        self->ticks_.push_back(tick);
    }
    static void OnFrame(void* param, video_data* data) {
        auto* self = static_cast<Recorder*>(param);
        const video_output_info* info = video_output_get_info(obs_get_video());
        Frame frame;
        frame.time = data->timestamp;
        frame.width = static_cast<int>(info->width);
        frame.height = static_cast<int>(info->height);
        frame.bgra.resize(static_cast<size_t>(frame.width) * frame.height * 4);
        for (int y = 0; y < frame.height; ++y)
            std::memcpy(frame.bgra.data() + static_cast<size_t>(y) * frame.width * 4,
                        data->data[0] + static_cast<size_t>(y) * data->linesize[0],
                        static_cast<size_t>(frame.width) * 4);
        std::lock_guard lock(self->mutex_);
        if (!self->frames_.empty() && self->frames_.back().bgra != frame.bgra) ++self->changes_;
        self->frames_.push_back(std::move(frame));
    }
    SoundGate* gate_;
    std::mutex mutex_;
    std::vector<Frame> frames_;
    std::vector<Tick> ticks_;
    size_t changes_ = 0;
    bool stopped_ = false;
};

// Takes a source's sound as the plug-in's own capture callback gets it; with a gate, each
// block's arrival is taken inside it.
class SoundRecorder {
  public:
    explicit SoundRecorder(obs_source_t* source, SoundGate* gate = nullptr)
        : source_(source), gate_(gate) {
        channels_ = audio_output_get_channels(obs_get_audio());
        obs_source_add_audio_capture_callback(source_, OnSound, this);
    }
    ~SoundRecorder() { Stop(); }
    void Stop() {
        if (source_) obs_source_remove_audio_capture_callback(source_, OnSound, this);
        source_ = nullptr;
    }
    std::vector<SoundBlock> Blocks() {
        std::lock_guard lock(mutex_);
        return blocks_;
    }

  private:
    static void OnSound(void* param, obs_source_t*, const audio_data* audio, bool muted) {
        auto* self = static_cast<SoundRecorder*>(param);
        if (self->gate_) self->gate_->BeginDelivery();
        SoundBlock block;
        block.arrival = os_gettime_ns();
        block.timestamp = audio->timestamp;
        block.frames = audio->frames;
        block.muted = muted;
        for (size_t c = 0; c < self->channels_; ++c) {
            const auto* plane = reinterpret_cast<const float*>(audio->data[c]);
            block.planes.emplace_back(plane, plane + audio->frames);
        }
        std::lock_guard lock(self->mutex_);
        self->blocks_.push_back(std::move(block));
    }
    obs_source_t* source_;
    SoundGate* gate_;
    size_t channels_ = 2;
    std::mutex mutex_;
    std::vector<SoundBlock> blocks_;
};

// Waits for a source's signal ("media_ended", ...).
class SignalWaiter {
  public:
    SignalWaiter(obs_source_t* source, const char* signal) : source_(source), signal_(signal) {
        signal_handler_connect(obs_source_get_signal_handler(source), signal, OnSignal, this);
    }
    ~SignalWaiter() {
        signal_handler_disconnect(obs_source_get_signal_handler(source_), signal_.c_str(), OnSignal,
                                  this);
    }
    // The clock's time of the first signal, or 0 when none came within `timeout`.
    uint64_t Wait(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, timeout, [&] { return when_ != 0; });
        return when_;
    }
    uint64_t When() {
        std::lock_guard lock(mutex_);
        return when_;
    }

  private:
    static void OnSignal(void* param, calldata_t*) {
        auto* self = static_cast<SignalWaiter*>(param);
        std::lock_guard lock(self->mutex_);
        if (!self->when_) self->when_ = os_gettime_ns();
        self->cv_.notify_all();
    }
    obs_source_t* source_;
    std::string signal_;
    std::mutex mutex_;
    std::condition_variable cv_;
    uint64_t when_ = 0;
};

// Waits until `done` holds, or `timeout` passes; true when it held.
inline bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// What OBS's BGRA output makes of a premultiplied channel `c` with alpha `a` in its main view:
// the colour divided by the alpha in linear light, sRGB-encoded again (its DrawAlphaDivide). The
// GPU's own arithmetic may round the last bit the other way.
inline uint8_t Unpremultiplied(uint8_t c, uint8_t a) {
    if (a == 0) return 0;
    auto decode = [](double v) {
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    auto encode = [](double v) {
        return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
    };
    const double linear = std::min(1.0, decode(c / 255.0) / (a / 255.0));
    return static_cast<uint8_t>(std::lround(encode(linear) * 255));
}

// A 16-bit PCM WAV file of `channels` interleaved channels. Written beside it and renamed into
// place, so that a test reading it in another process (ctest runs them at once) never sees half.
inline void WriteWav(const std::filesystem::path& path, const std::vector<float>& interleaved,
                     int channels, int rate) {
    const std::filesystem::path partial =
        path.string() + "." + std::to_string(getpid()) + ".partial";
    {
        std::ofstream out(partial, std::ios::binary);
        auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
        auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
        const auto bytes = static_cast<uint32_t>(interleaved.size() * 2);
        out.write("RIFF", 4);
        u32(36 + bytes);
        out.write("WAVEfmt ", 8);
        u32(16);
        u16(1);
        u16(static_cast<uint16_t>(channels));
        u32(static_cast<uint32_t>(rate));
        u32(static_cast<uint32_t>(rate * channels * 2));
        u16(static_cast<uint16_t>(channels * 2));
        u16(16);
        out.write("data", 4);
        u32(bytes);
        for (float v : interleaved) {
            const float clipped = v > 1 ? 1 : v < -1 ? -1 : v;
            u16(static_cast<uint16_t>(static_cast<int16_t>(clipped * 32767)));
        }
    }
    std::filesystem::rename(partial, path);
}

}  // namespace orvel::testing
