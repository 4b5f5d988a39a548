// `orvel play`: the sink is a window. SDL2 plays the audio through a callback that copies from
// the decoded clip; each displayed frame analyses the audio being heard at that moment (the
// position written to the device, less what is still queued in it, advanced by the time since
// the last callback), lets the module draw, and shows the surface scaled smoothly to the window.
#include <SDL2/SDL.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

#include "host/commands.h"
#include "host/module_host.h"
#include "host/options.h"
#include "host/picture.h"
#include "host/spectrum.h"
#include "stage/module_clock.h"
#include "stage/trails.h"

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

class AudioDevice {
  public:
    ~AudioDevice() {
        if (device_) SDL_CloseAudioDevice(device_);
    }
    AudioDevice() = default;
    AudioDevice(const AudioDevice&) = delete;
    AudioDevice& operator=(const AudioDevice&) = delete;

    Status Open(const AudioClip& clip, size_t start) {
        clip_ = &clip;
        written_ = seekedTo_ = start;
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

    void Seek(double seconds) {
        SDL_LockAudioDevice(device_);
        const double to = std::clamp(seconds, 0.0, clip_->seconds());
        written_ = static_cast<size_t>(to * kAnalysisRate);
        seekedTo_ = written_;
        callbackTicks_ = SDL_GetPerformanceCounter();
        SDL_UnlockAudioDevice(device_);
    }

    // Seconds into the clip of the sound leaving the speakers now.
    double HeardSeconds() {
        SDL_LockAudioDevice(device_);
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
        const double seconds = std::min(frames, static_cast<double>(written_)) / kAnalysisRate;
        SDL_UnlockAudioDevice(device_);
        return std::max(0.0, seconds);
    }

  private:
    static void Callback(void* self, Uint8* stream, int bytes) {
        static_cast<AudioDevice*>(self)->Fill(reinterpret_cast<float*>(stream),
                                              static_cast<size_t>(bytes) / (2 * sizeof(float)));
    }
    void Fill(float* out, size_t frames) {
        const size_t total = clip_->frames();
        const size_t from = std::min(written_, total);
        const size_t n = std::min(frames, total - from);
        std::memcpy(out, clip_->samples.data() + from * 2, n * 2 * sizeof(float));
        std::memset(out + n * 2, 0, (frames - n) * 2 * sizeof(float));
        written_ += frames;
        callbackTicks_ = SDL_GetPerformanceCounter();
    }

    SDL_AudioDeviceID device_ = 0;
    const AudioClip* clip_ = nullptr;
    size_t written_ = 0, seekedTo_ = 0;  // in sample frames; guarded by the device lock
    Uint64 callbackTicks_ = 0;
    int bufferFrames_ = 1024;
    bool paused_ = false;
};

}  // namespace

Status RunPlay(const PlayOptions& o, const std::atomic<bool>& cancel) {
    Result<Size> size = ParseSize(o.size, false);
    if (!size) return size.error();
    if (Status s = CheckLook(o.look); !s) return s;
    double start = 0;
    if (!o.start.empty()) {
        Result<double> t = ParseTime("--start", o.start);
        if (!t) return t.error();
        start = *t;
    }
    Result<Module> module =
        Module::Load(o.look.module.empty() ? DefaultModulePath() : o.look.module);
    if (!module) return module.error();
    Result<AudioClip> track = LoadTrack(o.audio);
    if (!track) return track.error();
    if (start >= track->seconds())
        return Fail("--start '" + o.start +
                    "': " + (o.audio.empty() ? std::string("the demo track") : o.audio) +
                    " is only " + SecondsText(track->seconds()) + " long");
    Result<ClipAnalyser> analyser = ClipAnalyser::Create(MappingFor(o.look));
    if (!analyser) return analyser.error();

    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_AUDIO | SDL_INIT_EVENTS) != 0)
        return Fail(std::string("cannot open a window: ") + SDL_GetError());
    SdlQuitter quitter;
    const std::string title =
        "orvel - " +
        (o.audio.empty() ? std::string("demo track") : o.audio.substr(o.audio.rfind('/') + 1));
    WindowPtr window(SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                      size->width, size->height,
                                      SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI));
    if (!window) return Fail(std::string("cannot open a window: ") + SDL_GetError());
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "linear");
    RendererPtr renderer(SDL_CreateRenderer(window.get(), -1, SDL_RENDERER_PRESENTVSYNC));
    if (!renderer) renderer.reset(SDL_CreateRenderer(window.get(), -1, SDL_RENDERER_SOFTWARE));
    if (!renderer) return Fail(std::string("cannot draw in the window: ") + SDL_GetError());

    AudioDevice audio;
    if (Status s = audio.Open(*track, static_cast<size_t>(start * kAnalysisRate)); !s) return s;

    std::unique_ptr<Trails> trails;
    TexturePtr texture;
    int shownWidth = 0, shownHeight = 0;
    bool fullscreen = false;
    audio.Pause(false);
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
            switch (e.key.keysym.sym) {
                case SDLK_q:
                case SDLK_ESCAPE:
                    quit = true;
                    break;
                case SDLK_SPACE:
                    audio.Pause(!audio.paused());
                    break;
                case SDLK_LEFT:
                    audio.Seek(audio.HeardSeconds() - 5);
                    break;
                case SDLK_RIGHT:
                    audio.Seek(audio.HeardSeconds() + 5);
                    break;
                case SDLK_f:
                    fullscreen = !fullscreen;
                    SDL_SetWindowFullscreen(window.get(),
                                            fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
                    break;
                default:
                    break;
            }
        }
        if (quit) break;
        const double now = audio.HeardSeconds();
        if (!audio.paused() && now >= track->seconds()) break;  // the end of the track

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
            texture.reset(SDL_CreateTexture(renderer.get(), SDL_PIXELFORMAT_ARGB8888,
                                            SDL_TEXTUREACCESS_STREAMING, surface.width,
                                            surface.height));
            if (!texture) return Fail(std::string("cannot draw in the window: ") + SDL_GetError());
        }

        const int64_t due = std::max<int64_t>(StepsThroughSeconds(played), 1);
        if (due > taken || fresh) {
            Snapshot snapshot{};
            analyser->Analyse(*track, now, played - analysedAt, snapshot);
            analysedAt = played;
            trails->Steps(std::max<int64_t>(1, due - taken), snapshot);
            taken = std::max(due, taken + 1);
            // The module's fourth lane is not alpha; the texture's blend mode is none, so it is
            // ignored when shown.
            SDL_UpdateTexture(texture.get(), nullptr, trails->pixels(), trails->width() * 4);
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
        if (!audio.paused())
            played += static_cast<double>(frameEnd - lastFrame) /
                      static_cast<double>(SDL_GetPerformanceFrequency());
        lastFrame = frameEnd;
    }
    return {};
}

}  // namespace orvel
