// `orvel play`: the sink is a window. The sound is either played (SDL2's callback pulls it from
// the streaming source and keeps the last few tenths of a second of what it handed the device)
// or captured live (nothing is played back). Each displayed frame analyses the sound being heard
// at that moment: for playback the window centred on the position written to the device, less
// what is still queued in it, advanced by the time since the last callback; for capture the
// window that ends with the newest sound. Then the module draws and the surface is shown scaled
// smoothly to the window; with a background, a title or a place asked for, it is scaled to the
// window's size here and composited over the background of the moment heard.
#include <SDL2/SDL.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "engine/module.h"
#include "engine/module_clock.h"
#include "engine/trails.h"
#include "host/cli/commands.h"
#include "host/cli/options.h"
#include "host/input/sound_window.h"
#include "host/output/picture.h"
#include "host/spectrum.h"

namespace orvel {

namespace {

struct SdlQuitter {
    ~SdlQuitter() { SDL_Quit(); }
};
struct WindowCloser {
    void operator()(SDL_Window* w) const { SDL_DestroyWindow(w); }
};
struct RendererCloser {
    void operator()(SDL_Renderer* r) const { SDL_DestroyRenderer(r); }
};
struct TextureCloser {
    void operator()(SDL_Texture* t) const { SDL_DestroyTexture(t); }
};
using WindowPtr = std::unique_ptr<SDL_Window, WindowCloser>;
using RendererPtr = std::unique_ptr<SDL_Renderer, RendererCloser>;
using TexturePtr = std::unique_ptr<SDL_Texture, TextureCloser>;

// The sound heard while it plays: what the callback copied to the device, the last
// kHistoryFrames of it kept for the analysis.
class AudioDevice {
  public:
    static constexpr int64_t kHistoryFrames = 16384;

    ~AudioDevice() {
        if (device_) SDL_CloseAudioDevice(device_);
    }
    AudioDevice() = default;
    AudioDevice(const AudioDevice&) = delete;
    AudioDevice& operator=(const AudioDevice&) = delete;

    Status Open(AudioSource& source) {
        source_ = &source;
        written_ = seekedTo_ = soundEnd_ =
            static_cast<int64_t>(std::llround(source.position() * kAnalysisRate));
        history_.assign(static_cast<size_t>(kHistoryFrames) * 2, 0.0f);
        SDL_AudioSpec want{}, have{};
        want.freq = kAnalysisRate;
        want.format = AUDIO_F32SYS;
        want.channels = 2;
        want.samples = 1024;
        want.callback = &AudioDevice::Callback;
        want.userdata = this;
        device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        if (!device_) return Fail(std::string("cannot open the sound device: ") + SDL_GetError());
        bufferFrames_ = have.samples;
        callbackTicks_ = SDL_GetPerformanceCounter();
        return {};
    }

    void Pause(bool paused) {
        SDL_LockAudioDevice(device_);
        paused_ = paused;
        callbackTicks_ = SDL_GetPerformanceCounter();
        SDL_UnlockAudioDevice(device_);
        SDL_PauseAudioDevice(device_, paused ? 1 : 0);
    }
    bool paused() const { return paused_; }

    // Seeks the source; a stream that cannot go back says so and plays on.
    Status Seek(double seconds) {
        SDL_LockAudioDevice(device_);
        double to = std::max(0.0, seconds);
        if (const double length = source_->duration(); length >= 0) to = std::min(to, length);
        Status status = source_->Seek(to);
        if (status) {
            written_ = seekedTo_ = soundEnd_ =
                static_cast<int64_t>(std::llround(source_->position() * kAnalysisRate));
            callbackTicks_ = SDL_GetPerformanceCounter();
        }
        SDL_UnlockAudioDevice(device_);
        return status;
    }

    // Seconds into the sound of what leaves the speakers now.
    double HeardSeconds() {
        SDL_LockAudioDevice(device_);
        const double seconds = static_cast<double>(HeardFrame()) / kAnalysisRate;
        SDL_UnlockAudioDevice(device_);
        return seconds;
    }

    // The analysis window of `frames` frames centred on what is heard now; silence where the
    // history has nothing.
    void Window(int64_t frames, float* out) {
        SDL_LockAudioDevice(device_);
        const int64_t first = HeardFrame() - frames / 2;
        for (int64_t i = 0; i < frames; ++i) {
            const int64_t at = first + i;
            const bool held = at < written_ && at >= std::max(written_ - kHistoryFrames, seekedTo_);
            const size_t slot =
                static_cast<size_t>(((at % kHistoryFrames) + kHistoryFrames) % kHistoryFrames) * 2;
            out[2 * i] = held ? history_[slot] : 0.0f;
            out[2 * i + 1] = held ? history_[slot + 1] : 0.0f;
        }
        SDL_UnlockAudioDevice(device_);
    }

    // The sound has ended and the device has played it; or the source failed.
    bool finished() {
        SDL_LockAudioDevice(device_);
        const bool done = failure_ || (source_->ended() && HeardFrame() >= soundEnd_);
        SDL_UnlockAudioDevice(device_);
        return done;
    }
    std::optional<Error> failure() {
        SDL_LockAudioDevice(device_);
        std::optional<Error> f = failure_;
        SDL_UnlockAudioDevice(device_);
        return f;
    }

  private:
    // With the device lock held.
    int64_t HeardFrame() const {
        // The device still holds about two buffers of what was written (the one playing and
        // the one just handed over), so the sound heard lags the write position by that much.
        double frames = static_cast<double>(written_) - 2.0 * bufferFrames_;
        if (!paused_) {
            const double elapsed =
                static_cast<double>(SDL_GetPerformanceCounter() - callbackTicks_) /
                static_cast<double>(SDL_GetPerformanceFrequency());
            frames += std::min(elapsed, static_cast<double>(bufferFrames_) / kAnalysisRate) *
                      kAnalysisRate;
        }
        // Just after a seek nothing new has been heard yet.
        frames = std::max(frames, static_cast<double>(seekedTo_));
        return std::max<int64_t>(
            0, static_cast<int64_t>(std::min(frames, static_cast<double>(written_))));
    }

    static void Callback(void* self, Uint8* stream, int bytes) {
        static_cast<AudioDevice*>(self)->Fill(reinterpret_cast<float*>(stream),
                                              static_cast<size_t>(bytes) / (2 * sizeof(float)));
    }
    // On SDL's audio thread, with the device lock held. Where the source has nothing ready (a
    // slow stream, or the end) the device plays silence.
    void Fill(float* out, size_t frames) {
        size_t n = 0;
        if (!failure_) {
            Result<size_t> got = source_->ReadReady(out, frames);
            if (got)
                n = *got;
            else
                failure_ = got.error();
        }
        std::memset(out + n * 2, 0, (frames - n) * 2 * sizeof(float));
        for (size_t i = 0; i < frames; ++i) {
            const size_t slot =
                static_cast<size_t>((written_ + static_cast<int64_t>(i)) % kHistoryFrames) * 2;
            history_[slot] = out[2 * i];
            history_[slot + 1] = out[2 * i + 1];
        }
        if (n > 0) soundEnd_ = written_ + static_cast<int64_t>(n);
        written_ += static_cast<int64_t>(frames);
        callbackTicks_ = SDL_GetPerformanceCounter();
    }

    SDL_AudioDeviceID device_ = 0;
    AudioSource* source_ = nullptr;
    // All below guarded by the device lock.
    std::vector<float> history_;  // a ring: frame i at slot i % kHistoryFrames
    // In sample frames of the sound: written to the device (silence included), the position of
    // the last seek, the end of the last real sound written.
    int64_t written_ = 0, seekedTo_ = 0, soundEnd_ = 0;
    Uint64 callbackTicks_ = 0;
    int bufferFrames_ = 1024;
    bool paused_ = false;
    std::optional<Error> failure_;
};

// An environment variable with a value (an empty one counts as unset, as SDL reads it).
bool Set(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

// SDL falls back to a window nobody can see when there is no display; a player must not.
Status CheckDisplay() {
    const char* driver = SDL_GetCurrentVideoDriver();
    const bool chosen = Set("SDL_VIDEODRIVER");
    if (!chosen && driver &&
        (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0 ||
         std::strcmp(driver, "evdev") == 0))
        return Fail(
            "no display to open a window on (DISPLAY and WAYLAND_DISPLAY are not set); orvel "
            "render writes a video instead");
    return {};
}

}  // namespace

Status RunPlay(const PlayOptions& o, const std::atomic<bool>& cancel) {
    Result<Size> size = ParseSize(o.size, false);
    if (!size) return size.error();
    if (Status s = CheckLook(o.look); !s) return s;
    if (Status s = CheckComposite(o.composite, o.audio, o.capture); !s) return s;
    double start = 0;
    if (!o.start.empty()) {
        if (o.capture) return Fail("--start: live capture starts now; leave --start out");
        Result<double> t = ParseTime("--start", o.start);
        if (!t) return t.error();
        start = *t;
    }
    Result<Module> module =
        Module::Load(o.look.module.empty() ? DefaultModulePath() : o.look.module);
    if (!module) return module.error();
    Result<std::unique_ptr<Analyser>> analyser = CreateAnalyser(MappingFor(o.look));
    if (!analyser) return analyser.error();
    const int64_t windowFrames = (*analyser)->windowSize();
    std::vector<float> heard(static_cast<size_t>(windowFrames) * 2);

    // The sound first, so that what was typed is checked before the machine's display.
    Result<std::unique_ptr<AudioSource>> opened = OpenInput(o.audio, o.capture, o.captureName);
    if (!opened) return opened.error();
    AudioSource& source = **opened;
    if (const double length = source.duration(); length >= 0 && start >= length)
        return UsageError("--start '" + o.start + "': " + source.name() + " is only " +
                          SecondsText(length) + " long");
    if (start > 0)
        if (Status s = source.Seek(start); !s) return s;
    // A background or title that cannot be had is an error before any window opens.
    if (Result<std::optional<CompositeSettings>> c =
            CompositeFor(o.composite, o.audio, size->width, size->height, o.look.zoom, 1.0 / 60);
        !c)
        return c.error();

    // Without a Wayland display SDL's Wayland back-end would only print its complaint on the way
    // to the next; the list ends with the off-screen driver, which CheckDisplay refuses.
    if (!Set("SDL_VIDEODRIVER") && !Set("WAYLAND_DISPLAY"))
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11,kmsdrm,offscreen");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS | (o.capture ? 0 : SDL_INIT_AUDIO)) != 0)
        return Fail(std::string("cannot open a window: ") + SDL_GetError());
    SdlQuitter quitter;
    if (Status s = CheckDisplay(); !s) return s;

    const std::string& name = source.name();
    const std::string title =
        "orvel - " + (o.audio.empty() && !o.capture ? std::string("demo track")
                                                    : name.substr(name.rfind('/') + 1));
    WindowPtr window(SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                      size->width, size->height,
                                      SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI));
    if (!window) return Fail(std::string("cannot open a window: ") + SDL_GetError());
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "linear");
    RendererPtr renderer(SDL_CreateRenderer(window.get(), -1, SDL_RENDERER_PRESENTVSYNC));
    if (!renderer) renderer.reset(SDL_CreateRenderer(window.get(), -1, SDL_RENDERER_SOFTWARE));
    if (!renderer) return Fail(std::string("cannot draw in the window: ") + SDL_GetError());

    // Played sound goes through the device; captured sound only into the window of recent sound.
    std::optional<AudioDevice> audio;
    std::optional<SoundWindow> captured;
    if (source.live()) {
        captured.emplace(source, 0);
    } else {
        audio.emplace();
        if (Status s = audio->Open(source); !s) return s;
        audio->Pause(false);
    }
    bool paused = false;

    std::unique_ptr<Trails> trails;
    TexturePtr texture;
    int shownWidth = 0, shownHeight = 0;
    // For compositing: the surface scaled to the window, and the graph for the window's size,
    // made again when it changes or the sound goes back (backgrounds only go forward).
    std::optional<Scaler> scaler;
    std::unique_ptr<Compositor> compositor;
    double composedAt = 0;
    auto composite = [&]() -> Status {
        compositor.reset();
        scaler.reset();
        Result<std::optional<CompositeSettings>> settings =
            CompositeFor(o.composite, o.audio, shownWidth, shownHeight, o.look.zoom, 1.0 / 60);
        if (!settings) return settings.error();
        if (!*settings) return {};  // at this size, the flower on black in the middle
        (*settings)->format = AV_PIX_FMT_BGRA;
        Result<std::unique_ptr<Compositor>> made = Compositor::Create(std::move(**settings));
        if (!made) return made.error();
        Result<Scaler> made2 = Scaler::Create(SurfaceFor(shownWidth, shownHeight, o.look.zoom),
                                              shownWidth, shownHeight, Compositor::kFlowerFormat);
        if (!made2) return made2.error();
        compositor = std::move(*made);
        scaler = std::move(*made2);
        composedAt = 0;
        return {};
    };
    bool fullscreen = false;
    Uint64 lastFrame = SDL_GetPerformanceCounter();
    const double frameSeconds = 1.0 / 60;
    // The module's clock runs while the music plays: 60 steps a second of playing time, whatever
    // the display's rate; a seek does not jump it.
    double played = 0, analysedAt = 0;
    int64_t taken = 0;  // module steps so far

    while (!cancel) {
        SDL_Event e;
        bool quit = false;
        while (SDL_PollEvent(&e)) {
            if (e.type == SDL_QUIT) quit = true;
            if (e.type != SDL_KEYDOWN) continue;
            const SDL_Keycode key = e.key.keysym.sym;
            if (key == SDLK_q || key == SDLK_ESCAPE) quit = true;
            if (key == SDLK_SPACE) {
                paused = !paused;
                if (audio) audio->Pause(paused);
            }
            if ((key == SDLK_LEFT || key == SDLK_RIGHT) && audio) {
                const double to = audio->HeardSeconds() + (key == SDLK_LEFT ? -5 : 5);
                if (Status s = audio->Seek(to); !s)
                    std::fprintf(stderr, "orvel: %s\n", s.message().c_str());
            }
            if (key == SDLK_f) {
                fullscreen = !fullscreen;
                SDL_SetWindowFullscreen(window.get(),
                                        fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
            }
        }
        if (quit) break;
        if (audio) {
            if (std::optional<Error> failure = audio->failure()) return *failure;
            if (!paused && audio->finished()) break;  // the end of the sound
        } else {
            // Everything captured since the last picture; the window is its newest part.
            if (Status s = captured->ReadReady(); !s) return s;
            if (captured->ended()) break;
            captured->Forget(captured->end() - windowFrames);
        }

        // The picture follows the window: a new surface whenever the drawable size changes.
        int width = 0, height = 0;
        SDL_GetRendererOutputSize(renderer.get(), &width, &height);
        bool fresh = false;  // a new, empty surface: draw into it even while paused
        if (width != shownWidth || height != shownHeight || !trails) {
            fresh = true;
            shownWidth = std::max(width, 2);
            shownHeight = std::max(height, 2);
            const SurfaceSize surface = SurfaceFor(shownWidth, shownHeight, o.look.zoom);
            trails = std::make_unique<Trails>(module->renderOp(), surface.width, surface.height,
                                              o.look.fade);
            if (Status s = composite(); !s) return s;
            // A composited picture is the window's size, in BGRA: ARGB words in memory.
            texture.reset(SDL_CreateTexture(renderer.get(), SDL_PIXELFORMAT_ARGB8888,
                                            SDL_TEXTUREACCESS_STREAMING,
                                            compositor ? shownWidth : surface.width,
                                            compositor ? shownHeight : surface.height));
            if (!texture) return Fail(std::string("cannot draw in the window: ") + SDL_GetError());
        }

        const int64_t due = std::max<int64_t>(StepsThroughSeconds(played), 1);
        if (due > taken || fresh) {
            if (audio)
                audio->Window(windowFrames, heard.data());
            else
                captured->Copy(captured->end() - windowFrames, windowFrames, heard.data());
            Snapshot snapshot{};
            (*analyser)->Analyse(heard.data(), played - analysedAt, snapshot);
            analysedAt = played;
            trails->Steps(std::max<int64_t>(1, due - taken), snapshot);
            taken = std::max(due, taken + 1);
            if (compositor) {
                const double moment = audio ? audio->HeardSeconds() : played;
                if (moment < composedAt - 0.25)
                    if (Status s = composite(); !s) return s;
                composedAt = moment;
                Result<FramePtr> flower = scaler->Scale(trails->pixels());
                if (!flower) return flower.error();
                Result<FramePtr> picture = compositor->Compose(moment, std::move(*flower));
                if (!picture) return picture.error();
                SDL_UpdateTexture(texture.get(), nullptr, (*picture)->data[0],
                                  (*picture)->linesize[0]);
            } else {
                // The module's fourth lane is not alpha; the texture's blend mode is none, so it
                // is ignored when shown.
                SDL_UpdateTexture(texture.get(), nullptr, trails->pixels(), trails->width() * 4);
            }
        }
        SDL_SetRenderDrawColor(renderer.get(), 0, 0, 0, 255);
        SDL_RenderClear(renderer.get());
        SDL_SetTextureBlendMode(texture.get(), SDL_BLENDMODE_NONE);
        SDL_RenderCopy(renderer.get(), texture.get(), nullptr, nullptr);
        SDL_RenderPresent(renderer.get());

        // Without vsync (a software renderer), hold to about 60 frames a second.
        const double spent = static_cast<double>(SDL_GetPerformanceCounter() - lastFrame) /
                             static_cast<double>(SDL_GetPerformanceFrequency());
        if (spent < frameSeconds) SDL_Delay(static_cast<Uint32>((frameSeconds - spent) * 1000));
        const Uint64 frameEnd = SDL_GetPerformanceCounter();
        if (!paused)
            played += static_cast<double>(frameEnd - lastFrame) /
                      static_cast<double>(SDL_GetPerformanceFrequency());
        lastFrame = frameEnd;
    }
    if (const std::string warning = source.warning(); !warning.empty())
        std::fprintf(stderr, "orvel: warning: %s\n", warning.c_str());
    return {};
}

}  // namespace orvel
