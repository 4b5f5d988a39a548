/*
 * Turns dated blocks of sound into dated pictures. Push() queues copies of the blocks; on the
 * drawing thread Run() calls Advance(), which takes the queue, feeds the engine and the timeline
 * and picks the next date on a regular grid, and then Draw(), which has the engine paint that
 * picture and hands it to the output. The queue and the two flags are shared under mutex_, while
 * the timeline, grid and counters belong to the drawing thread and have no lock. Flush() and
 * Stop() only set a flag and wake that thread.
 */
#include "vlc/visualiser.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "analysis/analyser.h"

namespace orvel::vlc {

namespace {

// VLC's video output keeps a small pool of pictures for each picture shown; past a picture of
// 8K UHD's size the pool alone would take gigabytes.
constexpr int64_t kMostPixels = int64_t{7680} * 4320;
// Sound queued beyond this while the drawing thread is held up is dropped, and the pictures
// start again from the next block.
constexpr double kMostQueuedSeconds = 10;
// A picture waits for the sound after its moment (the second half of the analysis window) until
// this long before its date, then shows the newest sound there is.
constexpr int64_t kLongestWaitUs = 20000;

}  // namespace

std::unique_ptr<Visualiser> Visualiser::Create(const Settings& settings, Log logError,
                                               std::string* error) {
    auto fail = [error](std::string why) {
        if (error) *error = std::move(why);
        return nullptr;
    };
    // Widened to 64 bits before multiplying, so large sides cannot overflow an int.
    if (static_cast<int64_t>(settings.width) * settings.height > kMostPixels)
        return fail("a picture of " + std::to_string(settings.width) + "x" +
                    std::to_string(settings.height) +
                    " is too big: at most 33177600 pixels (7680x4320)");
    // Written as a negated range so that NaN, for which both comparisons are false, is refused
    // too.
    if (!(settings.fps >= 1 && settings.fps <= 240))
        return fail("the frame rate " + std::to_string(settings.fps) + " is not 1 to 240");
    if (settings.channels < 1 || settings.channels > 64)
        return fail("cannot take sound of " + std::to_string(settings.channels) + " channels");

    // Each visualisation its own animation, even with two players in one process.
    std::string why;
    EnginePtr made = MakePluginEngine(settings.module, settings.sampleRate, settings.width,
                                      settings.height, why);
    if (!made) return fail(why);
    orvel_engine* engine = made.get();
    // Ownership of the engine moves into the Visualiser; the bare pointer stays good for the setup
    // below as long as v lives.
    std::unique_ptr<Visualiser> v{new Visualiser(settings, std::move(logError), made.release())};
    if (!settings.lookName.empty() && orvel_engine_set_look(engine, settings.lookName.c_str()) != 0)
        return fail(orvel_engine_error(engine));
    for (const auto& [name, value] : settings.look)
        if (orvel_engine_set_option(engine, name.c_str(), value.c_str()) != 0)
            return fail(orvel_engine_error(engine));
    return v;
}

// At 30 pictures a second the period is 33333 us. The lookahead is half the analysis window as
// time: a window of 4096 frames at 48000 Hz, for example, gives 2048 frames or 42666667 ns.
Visualiser::Visualiser(const Settings& settings, Log logError, orvel_engine* engine)
    : settings_(settings),
      logError_(std::move(logError)),
      engine_(engine),
      periodUs_(std::max<int64_t>(1, std::llround(1e6 / settings.fps))),
      lookaheadNs_(
          std::llround(WindowSizeFor(settings.sampleRate) / 2 * 1e9 / settings.sampleRate)),
      timeline_(settings.sampleRate) {}

// Does not end Run(): the caller must have called Stop() and joined the drawing thread before.
Visualiser::~Visualiser() = default;

void Visualiser::Push(const float* samples, int64_t frames, int64_t dateUs) {
    if (frames <= 0 || !samples) return;
    const auto count = static_cast<size_t>(frames) * static_cast<size_t>(settings_.channels);
    Block block{std::vector<float>(samples, samples + count), frames, dateUs};
    std::lock_guard lock(mutex_);
    // At 48000 Hz the limit is 480000 frames. The block that would pass it is itself kept, as the
    // first after the gap, and flushed_ makes Feed() restart there.
    if (static_cast<double>(queuedFrames_ + frames) > kMostQueuedSeconds * settings_.sampleRate) {
        queue_.clear();
        queuedFrames_ = 0;
        flushed_ = true;
    }
    queue_.push_back(std::move(block));
    queuedFrames_ += frames;
    wake_.notify_one();
}

void Visualiser::Flush() {
    std::lock_guard lock(mutex_);
    queue_.clear();
    queuedFrames_ = 0;
    flushed_ = true;
    wake_.notify_one();
}

void Visualiser::Stop() {
    std::lock_guard lock(mutex_);
    // Set under the mutex so that it cannot fall between Run()'s last check and its wait, where
    // the wake-up would be lost.
    stopping_ = true;
    wake_.notify_one();
}

int64_t Visualiser::DateOf(int64_t picture) const {
    // Worked out from the picture's number so that rounding does not add up: at 30 a second
    // picture 3 falls at 100000 us, where three periods of 33333 would give 99999.
    return gridOrigin_ + std::llround(static_cast<double>(picture) * 1e6 / settings_.fps);
}

void Visualiser::Feed(std::vector<Block>& blocks, bool flushed) {
    auto restart = [this] {
        orvel_engine_restart(engine_.get());
        timeline_.Forget();
        gridStarted_ = false;
        restartFeed_ = true;
    };
    // Flushing empties the queue, so the blocks here all came after the flush and the restart has
    // to come before them.
    if (flushed) restart();
    for (Block& b : blocks) {
        // A date before the last one: VLC's clock has started again (a new stream).
        if (!timeline_.empty() && b.dateUs < timeline_.lastDate()) restart();
        const int64_t start = timeline_.Add(b.dateUs, b.frames);
        // Only the first block after a restart carries its start, as the timeline's own time runs
        // on across it. The feed must stay the left operand: behind !reported_ it would stop after
        // the first error.
        if (orvel_engine_feed(engine_.get(), b.samples.data(), b.frames, settings_.channels,
                              restartFeed_ ? start : ORVEL_TIME_NONE) != 0 &&
            !reported_) {
            logError_(orvel_engine_error(engine_.get()));
            reported_ = true;
        }
        restartFeed_ = false;
    }
}

Visualiser::Next Visualiser::Advance(int64_t nowUs) {
    std::vector<Block> blocks;
    bool flushed;
    {
        std::lock_guard lock(mutex_);
        // The blocks and the flag are taken in one step, and the lock is let go before the slow
        // feeding so that the audio thread is not held up.
        blocks.swap(queue_);
        queuedFrames_ = 0;
        flushed = flushed_;
        flushed_ = false;
    }
    Feed(blocks, flushed);

    Next next;
    if (timeline_.empty()) return next;  // nothing to show until sound comes
    if (!gridStarted_) {
        gridOrigin_ = timeline_.firstDate();
        nextPicture_ = 0;
        gridStarted_ = true;
    }
    // VLC's video output drops a picture later than half a period; do not draw those.
    const int64_t late = nowUs - periodUs_ / 2;
    // Jumps straight to the first picture still in time. With 30 a second, origin 0 and now
    // 1000000, late is 983334, the division gives 29.50002 and picture 30 is next. The loop makes
    // up for dates rounded down to just before late.
    if (DateOf(nextPicture_) < late) {
        int64_t first = static_cast<int64_t>(
            std::ceil(static_cast<double>(late - gridOrigin_) * settings_.fps / 1e6));
        while (DateOf(first) < late) ++first;
        skipped_ += static_cast<int>(first - nextPicture_);
        nextPicture_ = first;
    }
    const int64_t date = DateOf(nextPicture_);
    timeline_.DropBefore(date);
    const int64_t sound = timeline_.SoundAt(date);
    const int64_t fed = timeline_.fedEndNs();
    const int64_t deadline = date - std::min(periodUs_, kLongestWaitUs);
    // Draws once the sound covers the half window after the moment, or at the deadline if it
    // reaches at least the moment itself. The deadline is 20000 us before the date at 30 a second,
    // but one period, 4167 us, at 240. With less sound than that, wakeUs stays 0 and Run() waits
    // for more.
    if (fed >= sound + lookaheadNs_ || (fed >= sound && nowUs >= deadline)) {
        next.draw = true;
        next.dateUs = date;
        next.soundNs = sound;
        next.early = fed < sound + lookaheadNs_;
    } else if (fed >= sound) {
        next.wakeUs = deadline;
    }
    return next;
}

void Visualiser::Draw(PictureOutput& output, const Next& next) {
    // Counted on before Get(), so a picture the output cannot supply is passed over, not tried
    // again without end.
    ++nextPicture_;
    uint8_t* pixels = nullptr;
    ptrdiff_t pitch = 0;
    void* picture = nullptr;
    if (!output.Get(&pixels, &pitch, &picture)) return;
    if (orvel_engine_draw(engine_.get(), next.soundNs, pixels, pitch, ORVEL_LAYOUT_BGRX) != 0) {
        if (!reported_) logError_(orvel_engine_error(engine_.get()));
        reported_ = true;
        // The picture is shown black and still goes through Put(), which gives it back to the
        // output. Rows are cleared one by one because the pitch may be wider than the pixels.
        for (int y = 0; y < settings_.height; ++y)
            std::memset(pixels + y * pitch, 0, static_cast<size_t>(settings_.width) * 4);
    }
    output.Put(picture, next.dateUs);
    ++pictures_;
    if (next.early) ++early_;
}

void Visualiser::Run(PictureOutput& output) {
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
        }
        const Next next = Advance(output.Now());
        if (next.draw) {
            Draw(output, next);
            continue;
        }
        std::unique_lock lock(mutex_);
        if (stopping_) return;
        // Checked under the same lock the wait releases, so a block pushed since Advance() is not
        // slept through. Waking for no reason is harmless, as the loop decides afresh.
        if (!queue_.empty() || flushed_) continue;
        if (next.wakeUs != 0) {
            const int64_t wait = next.wakeUs - output.Now();
            if (wait > 0) wake_.wait_for(lock, std::chrono::microseconds(wait));
        } else {
            wake_.wait(lock);
        }
    }
}

}  // namespace orvel::vlc
