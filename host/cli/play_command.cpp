// `orvel play`: the sink is a window. The sound is either played (SDL2's callback pulls it from
// the streaming source and keeps the last few tenths of a second of what it handed the device in
// the engine's recent sound) or captured live (nothing is played back). Each displayed frame is
// the engine's picture of the sound being heard at that moment: for playback the window centred
// on the position written to the device, less what is still queued in it, advanced by the time
// since the last callback; for capture the window that ends with the newest sound. The surface is
// shown scaled smoothly to the window; with a background, a title or a place asked for, it is
// scaled to the window's size here and composited over the background of the moment heard.
#include <SDL2/SDL.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "engine/engine.h"
#include "host/cli/commands.h"
#include "host/cli/options.h"
#include "host/input/sound_reader.h"
#include "host/output/picture.h"
#include "host/secrets.h"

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

// Standard error sent to /dev/null for as long as the object lives (a library that prints its
// own lines on the way to an error orvel reports itself).
class QuietStandardError {
  public:
    QuietStandardError() : saved_(dup(STDERR_FILENO)) {
        std::fflush(stderr);
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0) {
            dup2(null, STDERR_FILENO);
            close(null);
        }
    }
    ~QuietStandardError() {
        if (saved_ < 0) return;
        dup2(saved_, STDERR_FILENO);
        close(saved_);
    }
    QuietStandardError(const QuietStandardError&) = delete;
    QuietStandardError& operator=(const QuietStandardError&) = delete;

  private:
    int saved_;
};

// The sound heard while it plays: what the callback copies to the device goes on into the
// engine's recent sound (the last kHistoryFrames of it), under the device's lock, which the
// picture holds while the engine reads it.
class AudioDevice {
  public:
    static constexpr int64_t kHistoryFrames = 16384;

    ~AudioDevice() {
        if (device_) SDL_CloseAudioDevice(device_);
    }
    AudioDevice() = default;
    AudioDevice(const AudioDevice&) = delete;
    AudioDevice& operator=(const AudioDevice&) = delete;

    // Without a device (`silent`), the sound is read at its pace by Pump() and not heard.
    Status Open(AudioSource& source, RecentSound& sound, bool silent) {
        source_ = &source;
        sound_ = &sound;
        written_ = seekedTo_ = soundEnd_ =
            static_cast<int64_t>(std::llround(source.position() * kAnalysisRate));
        sound.Restart(written_);
        callbackTicks_ = SDL_GetPerformanceCounter();
        if (silent) {
            bufferFrames_ = 0;
            return {};
        }
        SDL_AudioSpec want{}, have{};
        want.freq = kAnalysisRate;
        want.format = AUDIO_F32SYS;
        want.channels = 2;
        want.samples = 1024;
        want.callback = &AudioDevice::Callback;
        want.userdata = this;
        {
            // ALSA prints a page of its own on the way to failing; orvel says it once.
            QuietStandardError quiet;
            device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        }
        if (!device_)
            return Fail(std::string("cannot open the sound device (") + SDL_GetError() +
                        "); orvel play --silent shows the pictures without sound, and orvel "
                        "render writes a video");
        bufferFrames_ = have.samples;
        callbackTicks_ = SDL_GetPerformanceCounter();
        return {};
    }

    void Pause(bool paused) {
        SDL_LockAudioDevice(device_);
        paused_ = paused;
        callbackTicks_ = SDL_GetPerformanceCounter();
        SDL_UnlockAudioDevice(device_);
        if (device_) SDL_PauseAudioDevice(device_, paused ? 1 : 0);
    }

    // Silent: reads the sound that has come due since the last call, as a device would have
    // played it (waiting for a stream, so nothing is skipped).
    void Pump() {
        if (device_ || paused_ || failure_) return;
        const Uint64 now = SDL_GetPerformanceCounter();
        due_ += static_cast<double>(now - callbackTicks_) /
                static_cast<double>(SDL_GetPerformanceFrequency()) * kAnalysisRate;
        callbackTicks_ = now;
        const auto frames = static_cast<int64_t>(due_);
        due_ -= static_cast<double>(frames);
        float* out = sound_->Grow(frames);
        int64_t n = 0;
        while (n < frames && !source_->ended()) {
            Result<size_t> got = source_->Read(out + n * 2, static_cast<size_t>(frames - n));
            if (!got) {
                failure_ = got.error();
                break;
            }
            if (*got == 0) break;
            n += static_cast<int64_t>(*got);
        }
        std::memset(out + n * 2, 0, static_cast<size_t>(frames - n) * 2 * sizeof(float));
        if (n > 0) soundEnd_ = written_ + n;
        written_ += frames;
        sound_->Forget(written_ - kHistoryFrames);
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
            sound_->Restart(written_);
            callbackTicks_ = SDL_GetPerformanceCounter();
        }
        SDL_UnlockAudioDevice(device_);
        return status;
    }

    // Runs `f(heard)` with the device's lock held: `heard` is the sound frame that leaves the
    // speakers now, and the recent sound holds what was played up to now.
    template <class F>
    auto WhileHeard(F&& f) {
        SDL_LockAudioDevice(device_);
        struct Unlock {
            SDL_AudioDeviceID device;
            ~Unlock() { SDL_UnlockAudioDevice(device); }
        } unlock{device_};
        return f(HeardFrame());
    }

    // Seconds into the sound of what leaves the speakers now.
    double HeardSeconds() {
        return WhileHeard([](int64_t heard) { return static_cast<double>(heard) / kAnalysisRate; });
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
        if (!paused_ && device_) {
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
        std::memcpy(sound_->Grow(static_cast<int64_t>(frames)), out, frames * 2 * sizeof(float));
        if (n > 0) soundEnd_ = written_ + static_cast<int64_t>(n);
        written_ += static_cast<int64_t>(frames);
        sound_->Forget(written_ - kHistoryFrames);
        callbackTicks_ = SDL_GetPerformanceCounter();
    }

    SDL_AudioDeviceID device_ = 0;
    AudioSource* source_ = nullptr;
    // All below guarded by the device lock.
    RecentSound* sound_ = nullptr;  // the engine's: frame i of the sound at index i
    // In sample frames of the sound: written to the device (silence included), the position of
    // the last seek, the end of the last real sound written.
    int64_t written_ = 0, seekedTo_ = 0, soundEnd_ = 0;
    Uint64 callbackTicks_ = 0;
    int bufferFrames_ = 1024;
    double due_ = 0;  // silent: sound frames come due, not yet read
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

// One run of orvel play: the window, the sound (played through the device, or captured), and
// the engine drawing the moment heard at 60 steps a second of playing time.
class Player {
  public:
    Player(const PlayOptions& o, const std::atomic<bool>& cancel) : o_(o), cancel_(cancel) {}

    Status Run();

  private:
    Status Prepare();
    Status OpenWindow();
    Status OpenSound();
    bool HandleEvents();     // false: quit
    Result<bool> Playing();  // false: the sound is over
    Status FitWindow();
    Status Draw();
    Status Composite();
    void Pace();

    const PlayOptions& o_;
    const std::atomic<bool>& cancel_;
    std::unique_ptr<Engine> engine_;
    std::unique_ptr<AudioSource> source_;
    Size size_{};

    WindowPtr window_;
    RendererPtr renderer_;
    TexturePtr texture_;
    int shownWidth_ = 0, shownHeight_ = 0;
    bool fullscreen_ = false, paused_ = false;

    // Played sound goes through the device; captured sound only into the recent sound.
    std::optional<AudioDevice> audio_;
    std::optional<SoundReader> captured_;

    // For compositing: the surface scaled to the window, and the graph for the window's size,
    // made again when it changes or the sound goes back (backgrounds only go forward).
    std::optional<Scaler> scaler_;
    std::unique_ptr<Compositor> compositor_;
    double composedAt_ = 0;

    // The module's clock runs while the music plays: 60 steps a second of playing time, whatever
    // the display's rate; a seek does not jump it.
    double played_ = 0;
    double start_ = 0;  // --start: where the title's times count from
    Uint64 lastFrame_ = 0;
};

// The options, the module and the engine, and the sound, all before any window: what was typed
// is checked before the machine's display.
Status Player::Prepare() {
    Result<Size> size = ParseSize(o_.size, false);
    if (!size) return size.error();
    size_ = *size;
    Result<Look> look = LookFor(o_.look);
    if (!look) return look.error();
    if (Status s = CheckComposite(o_.composite, o_.audio, o_.capture); !s) return s;
    double start = 0;
    if (!o_.start.empty()) {
        if (o_.capture) return Fail("--start: live capture starts now; leave --start out");
        Result<double> t = ParseTime("--start", o_.start);
        if (!t) return t.error();
        start = *t;
    }
    start_ = start;
    Result<std::shared_ptr<const Module>> module = LoadModule(o_.look);
    if (!module) return module.error();
    EngineSettings settings;
    settings.sampleRate = kAnalysisRate;
    settings.width = size_.width;
    settings.height = size_.height;
    settings.look = *look;
    // Played sound is heard around its moment; captured sound is the newest there is.
    settings.window = o_.capture ? WindowPlace::Ending : WindowPlace::Centred;
    settings.clock = ClockStart::Zero;
    Result<std::unique_ptr<Engine>> engine = Engine::Create(std::move(*module), settings);
    if (!engine) return engine.error();
    engine_ = std::move(*engine);

    Result<std::unique_ptr<AudioSource>> opened =
        OpenInput(o_.audio, o_.capture, o_.captureName, o_.audioStream, o_.timeout);
    if (!opened) return opened.error();
    source_ = std::move(*opened);
    if (const double length = source_->duration(); length >= 0 && start >= length)
        return UsageError("--start '" + o_.start + "': " + source_->name() + " is only " +
                          SecondsText(length) + " long");
    if (start > 0)
        if (Status s = source_->Seek(start); !s) return s;
    PrimeFrom(*source_, *engine_, start);
    // A background or title that cannot be had is an error before any window opens.
    if (Result<std::optional<CompositeSettings>> c = CompositeFor(
            o_.composite, o_.audio, size_.width, size_.height, look->zoom, 1.0 / 60, start,
            o_.timeout);
        !c)
        return c.error();
    return {};
}

Status Player::OpenWindow() {
    if (Status s = CheckDisplay(); !s) return s;
    const std::string& name = source_->name();
    const std::string title =
        "orvel - " + (o_.audio.empty() && !o_.capture ? std::string("demo track")
                                                      : name.substr(name.rfind('/') + 1));
    window_.reset(SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                   size_.width, size_.height,
                                   SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI));
    if (!window_) return Fail(std::string("cannot open a window: ") + SDL_GetError());
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "linear");
    renderer_.reset(SDL_CreateRenderer(window_.get(), -1, SDL_RENDERER_PRESENTVSYNC));
    if (!renderer_) renderer_.reset(SDL_CreateRenderer(window_.get(), -1, SDL_RENDERER_SOFTWARE));
    if (!renderer_) return Fail(std::string("cannot draw in the window: ") + SDL_GetError());
    return {};
}

Status Player::OpenSound() {
    if (source_->live()) {
        captured_.emplace(*source_, engine_->sound());
        return {};
    }
    audio_.emplace();
    if (Status s = audio_->Open(*source_, engine_->sound(), o_.silent); !s) return s;
    audio_->Pause(false);
    return {};
}

bool Player::HandleEvents() {
    SDL_Event e;
    bool go = true;
    while (SDL_PollEvent(&e)) {
        if (e.type == SDL_QUIT) go = false;
        if (e.type != SDL_KEYDOWN) continue;
        const SDL_Keycode key = e.key.keysym.sym;
        if (key == SDLK_q || key == SDLK_ESCAPE) go = false;
        if (key == SDLK_SPACE) {
            paused_ = !paused_;
            if (audio_) audio_->Pause(paused_);
        }
        if ((key == SDLK_LEFT || key == SDLK_RIGHT) && audio_) {
            const double to = audio_->HeardSeconds() + (key == SDLK_LEFT ? -5 : 5);
            if (Status s = audio_->Seek(to); !s)
                std::fprintf(stderr, "orvel: %s\n", MaskSecrets(s.message()).c_str());
        }
        if (key == SDLK_f) {
            fullscreen_ = !fullscreen_;
            SDL_SetWindowFullscreen(window_.get(), fullscreen_ ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
        }
    }
    return go;
}

Result<bool> Player::Playing() {
    if (audio_) {
        audio_->Pump();
        if (std::optional<Error> failure = audio_->failure()) return *failure;
        return paused_ || !audio_->finished();
    }
    // Everything captured since the last picture; the window is its newest part.
    if (Status s = captured_->ReadReady(); !s) return s.error();
    if (captured_->ended()) return false;
    engine_->sound().Forget(engine_->sound().end() - engine_->windowSize());
    return true;
}

// The picture follows the window: a new surface whenever the drawable size changes.
Status Player::FitWindow() {
    int width = 0, height = 0;
    SDL_GetRendererOutputSize(renderer_.get(), &width, &height);
    if (texture_ && width == shownWidth_ && height == shownHeight_) return {};
    shownWidth_ = std::max(width, 2);
    shownHeight_ = std::max(height, 2);
    // The engine's new surface is drawn at the next picture, even while paused.
    engine_->Resize(shownWidth_, shownHeight_);
    if (Status s = Composite(); !s) return s;
    // A composited picture is the window's size, in BGRA: ARGB words in memory.
    const SurfaceSize surface = engine_->surface();
    texture_.reset(SDL_CreateTexture(
        renderer_.get(), SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
        compositor_ ? shownWidth_ : surface.width, compositor_ ? shownHeight_ : surface.height));
    if (!texture_) return Fail(std::string("cannot draw in the window: ") + SDL_GetError());
    return {};
}

Status Player::Composite() {
    compositor_.reset();
    scaler_.reset();
    Result<std::optional<CompositeSettings>> settings = CompositeFor(
        o_.composite, o_.audio, shownWidth_, shownHeight_, engine_->look().zoom, 1.0 / 60, start_,
        o_.timeout);
    if (!settings) return settings.error();
    if (!*settings) return {};  // at this size, the flower on black in the middle
    (*settings)->format = AV_PIX_FMT_BGRA;
    Result<std::unique_ptr<Compositor>> made = Compositor::Create(std::move(**settings));
    if (!made) return made.error();
    Result<Scaler> scaler =
        Scaler::Create(engine_->surface(), shownWidth_, shownHeight_, Compositor::kFlowerFormat);
    if (!scaler) return scaler.error();
    compositor_ = std::move(*made);
    scaler_ = std::move(*scaler);
    composedAt_ = 0;
    return {};
}

// The engine's picture of what is heard now, into the texture when it drew anything new.
Status Player::Draw() {
    const Moment clock = Moment::Seconds(played_);
    const Surface* picture = nullptr;
    if (audio_) {
        picture = audio_->WhileHeard([&](int64_t heard) {
            return &engine_->Picture(
                Moment::Seconds(static_cast<double>(heard) / kAnalysisRate).ClockedBy(clock));
        });
    } else {
        const auto newest = static_cast<double>(engine_->sound().end()) / kAnalysisRate;
        picture = &engine_->Picture(Moment::Seconds(newest).ClockedBy(clock));
    }
    if (!engine_->stepped()) return {};
    if (!compositor_) {
        // The module's fourth lane is not alpha; the texture's blend mode is none, so it is
        // ignored when shown.
        SDL_UpdateTexture(texture_.get(), nullptr, picture->pixels(), picture->width() * 4);
        return {};
    }
    const double moment = audio_ ? audio_->HeardSeconds() : played_;
    if (moment < composedAt_ - 0.25)
        if (Status s = Composite(); !s) return s;
    composedAt_ = moment;
    Result<FramePtr> flower = scaler_->Scale(picture->pixels());
    if (!flower) return flower.error();
    Result<FramePtr> composed = compositor_->Compose(moment, std::move(*flower));
    if (!composed) return composed.error();
    SDL_UpdateTexture(texture_.get(), nullptr, (*composed)->data[0], (*composed)->linesize[0]);
    return {};
}

// Without vsync (a software renderer), holds to about 60 frames a second; the clock runs on
// while the music plays.
void Player::Pace() {
    constexpr double kFrameSeconds = 1.0 / 60;
    const double spent = static_cast<double>(SDL_GetPerformanceCounter() - lastFrame_) /
                         static_cast<double>(SDL_GetPerformanceFrequency());
    if (spent < kFrameSeconds) SDL_Delay(static_cast<Uint32>((kFrameSeconds - spent) * 1000));
    const Uint64 frameEnd = SDL_GetPerformanceCounter();
    if (!paused_)
        played_ += static_cast<double>(frameEnd - lastFrame_) /
                   static_cast<double>(SDL_GetPerformanceFrequency());
    lastFrame_ = frameEnd;
}

Status Player::Run() {
    if (Status s = Prepare(); !s) return s;
    // Without a Wayland display SDL's Wayland back-end would only print its complaint on the way
    // to the next; the list ends with the off-screen driver, which CheckDisplay refuses.
    if (!Set("SDL_VIDEODRIVER") && !Set("WAYLAND_DISPLAY"))
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11,kmsdrm,offscreen");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0)
        return Fail(std::string("cannot open a window: ") + SDL_GetError());
    if (!o_.capture && !o_.silent) {
        QuietStandardError quiet;  // ALSA's own lines, when it finds no device
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
            return Fail(std::string("cannot open the sound device (") + SDL_GetError() +
                        "); orvel play --silent shows the pictures without sound, and orvel "
                        "render writes a video");
    }
    SdlQuitter quitter;
    // The window, the sound and the textures go before SDL itself.
    struct Close {
        Player& p;
        ~Close() {
            p.audio_.reset();
            p.texture_.reset();
            p.renderer_.reset();
            p.window_.reset();
        }
    } close{*this};
    if (Status s = OpenWindow(); !s) return s;
    if (Status s = OpenSound(); !s) return s;
    lastFrame_ = SDL_GetPerformanceCounter();
    while (!cancel_ && HandleEvents()) {
        Result<bool> playing = Playing();
        if (!playing) return playing.error();
        if (!*playing) break;
        if (Status s = FitWindow(); !s) return s;
        if (Status s = Draw(); !s) return s;
        SDL_SetRenderDrawColor(renderer_.get(), 0, 0, 0, 255);
        SDL_RenderClear(renderer_.get());
        SDL_SetTextureBlendMode(texture_.get(), SDL_BLENDMODE_NONE);
        SDL_RenderCopy(renderer_.get(), texture_.get(), nullptr, nullptr);
        SDL_RenderPresent(renderer_.get());
        Pace();
    }
    if (const std::string warning = source_->warning(); !warning.empty())
        std::fprintf(stderr, "orvel: warning: %s\n", MaskSecrets(warning).c_str());
    // Stopped by a signal (Ctrl-C, SIGTERM, SIGHUP, SIGQUIT), not by q or the track's end: a
    // scheduler or a script is told so, as every command tells it.
    if (cancel_) return Fail(source_->name() + ": interrupted", Failure::Interrupted);
    return {};
}

}  // namespace

Status RunPlay(const PlayOptions& o, const std::atomic<bool>& cancel) {
    Player player(o, cancel);
    return player.Run();
}

}  // namespace orvel
