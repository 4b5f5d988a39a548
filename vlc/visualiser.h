// The VLC visualisation's work, apart from VLC itself: blocks of sound in from VLC's audio thread,
// pictures out on a drawing thread of their own, `fps` a second on VLC's clock, each drawn by the
// engine for the sound heard at its date. Push(), Flush() and Stop() may be called from any
// thread while Run() draws; the engine is touched by Run()'s thread alone. Errors are text for
// the caller's log, never a crash.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/engine_owner.h"
#include "engine/orvel_engine.h"
#include "vlc/sound_timeline.h"

namespace orvel::vlc {

struct Settings {
    int width = 1280, height = 720;
    double fps = 30;
    double sampleRate = 48000;
    int channels = 2;
    std::string module;  // empty: the engine's default (orvel.so beside the plug-in)
    // A saved look by name (or a look file's path), given before `look`; empty: none.
    std::string lookName;
    // Look options by name, as text the engine takes ("0.8", "adaptive").
    std::vector<std::pair<std::string, std::string>> look;
};

// Where the pictures go: VLC's video output, or a test's stand-in.
class PictureOutput {
  public:
    virtual ~PictureOutput() = default;
    // VLC's clock, microseconds.
    virtual int64_t Now() = 0;
    // A picture to draw into (width x height BGRX words, `pitch` bytes a row); may wait for one to
    // be free. False when there is none to be had.
    virtual bool Get(uint8_t** pixels, ptrdiff_t* pitch, void** picture) = 0;
    // Shows the picture Get() gave at `dateUs`.
    virtual void Put(void* picture, int64_t dateUs) = 0;
};

class Visualiser {
  public:
    using Log = std::function<void(const std::string&)>;

    // The engine made and set up, or null with the reason in `error`.
    static std::unique_ptr<Visualiser> Create(const Settings& settings, Log logError,
                                              std::string* error);
    ~Visualiser();

    // A block of `frames` interleaved float sample frames, its first heard at `dateUs`. Copied;
    // the caller keeps its buffer.
    void Push(const float* samples, int64_t frames, int64_t dateUs);
    // Forgets the sound queued and fed (a seek): the pictures start again from the next block.
    void Flush();
    // Makes Run() return once it is not waiting for a picture from the output.
    void Stop();

    // Draws until Stop().
    void Run(PictureOutput& output);

    // What Run() would do now; for the drawing loop and its tests.
    struct Next {
        bool draw = false;
        int64_t dateUs = 0;   // the picture's date (draw)
        int64_t soundNs = 0;  // the moment of the sound it shows (draw)
        int64_t wakeUs = 0;   // when to look again, if no sound arrives first; 0: only then
        bool early = false;   // (draw) before the sound after its moment has arrived
    };
    // Feeds what was pushed, then decides about the next picture at `nowUs`.
    Next Advance(int64_t nowUs);
    // Draws the picture Advance() chose.
    void Draw(PictureOutput& output, const Next& next);

    // Pictures drawn; of them, those drawn before the sound after their moment had arrived
    // (showing the newest sound there was instead of the sound around the moment); and those
    // left out because their date had passed.
    int pictures() const { return pictures_; }
    int early() const { return early_; }
    int skipped() const { return skipped_; }

  private:
    struct Block {
        std::vector<float> samples;
        int64_t frames;
        int64_t dateUs;
    };
    Visualiser(const Settings& settings, Log logError, orvel_engine* engine);
    int64_t DateOf(int64_t picture) const;
    void Feed(std::vector<Block>& blocks, bool flushed);

    const Settings settings_;
    const Log logError_;
    EnginePtr engine_;
    const int64_t periodUs_;
    const int64_t lookaheadNs_;

    // Shared with the threads that push.
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<Block> queue_;
    int64_t queuedFrames_ = 0;
    bool flushed_ = false;
    bool stopping_ = false;

    // The drawing thread's own.
    SoundTimeline timeline_;
    bool restartFeed_ = true;  // the next block fed says where it lies
    bool gridStarted_ = false;
    int64_t gridOrigin_ = 0, nextPicture_ = 0;
    int pictures_ = 0, early_ = 0, skipped_ = 0;
    bool reported_ = false;  // the engine's first error was logged
};

}  // namespace orvel::vlc
