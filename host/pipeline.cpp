#include "host/pipeline.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "engine/engine.h"
#include "host/input/sound_reader.h"

extern "C" {
#include <libavutil/imgutils.h>
}

namespace orvel {

namespace {

struct Item {
    int64_t frame;
    FramePtr picture;
    std::vector<float> sound;  // the sound since the previous item, for a sink that takes it
};

int64_t FrameIndex(double seconds) {
    return static_cast<int64_t>(std::llround(seconds * kAnalysisRate));
}

// A bounded queue between one producer and one consumer. Close() from either side wakes the
// other: the producer closes when done, the consumer when it stops early.
class FrameQueue {
  public:
    explicit FrameQueue(size_t capacity) : capacity_(capacity) {}

    bool Push(Item item) {
        std::unique_lock lock(mutex_);
        space_.wait(lock, [&] { return closed_ || items_.size() < capacity_; });
        if (closed_) return false;
        items_.push_back(std::move(item));
        ready_.notify_one();
        return true;
    }

    std::optional<Item> Pop() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return closed_ || !items_.empty(); });
        if (items_.empty()) return std::nullopt;
        Item item = std::move(items_.front());
        items_.pop_front();
        space_.notify_one();
        return item;
    }

    void Close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        ready_.notify_all();
        space_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable ready_, space_;
    std::deque<Item> items_;
    size_t capacity_;
    bool closed_ = false;
};

// Frames a queue holds: six, or fewer of large frames (two of 3840x2160 BGRA, 33 MB each), so
// that the frames waiting and those in the scaler's pool stay well under 200 MB.
size_t QueueDepth(AVPixelFormat format, int width, int height) {
    constexpr int64_t kQueuedBytes = 64 << 20;
    const int64_t frame = std::max(1, av_image_get_buffer_size(format, width, height, 1));
    return static_cast<size_t>(std::clamp<int64_t>(kQueuedBytes / frame, 2, 6));
}

// One run's threads and what they share: the producer (the engine's pictures, scaled, with each
// frame's sound), compositing when asked for, and the sink on the calling thread.
class Run {
  public:
    Run(Engine& engine, Scaler& scaler, AudioSource& source, const RenderPlan& plan,
        FrameSink& sink, const std::atomic<bool>& cancel)
        : engine_(engine),
          scaler_(scaler),
          source_(source),
          plan_(plan),
          sink_(sink),
          cancel_(cancel),
          reader_(source, engine.sound()),
          queue(QueueDepth(sink.pixelFormat(), plan.width, plan.height)),
          composed(QueueDepth(sink.pixelFormat(), plan.width, plan.height)) {}

    Status Start();
    void Produce();
    void Compose();
    Status Deliver(const ProgressFn& progress, RenderOutcome& outcome);
    Result<RenderOutcome> Outcome(const Status& delivered, RenderOutcome outcome);


  private:
    // The picture's moment: picture n of the plan, on a clock that has run clockFrames before.
    Moment At(int64_t n) const {
        return Moment::Frame(plan_.rate, n)
            .ClockedBy(Moment::Frame(plan_.rate, plan_.clockFrames + n));
    }
    // False when the run ends at frame n (no sound left at its moment, a failure, or the queue
    // closed by the sink).
    bool Frame(int64_t n);
    void PushLastIfShort();

    Engine& engine_;
    Scaler& scaler_;
    AudioSource& source_;
    const RenderPlan& plan_;
    FrameSink& sink_;
    const std::atomic<bool>& cancel_;
    SoundReader reader_;
    int64_t soundEnd_ = INT64_MAX;  // the last sound frame for the sink, and one more
    std::optional<Error> producerError_, sourceError_, composeError_;
    int64_t given_ = 0;  // the sound handed to the sink so far (frame 0 at the plan's start)
    int64_t made_ = 0;   // frames rendered, wanted by the sink or not
    bool pushed_ = false;
    std::vector<float> carried_;  // the sound of frames the sink did not want, for the next

  public:
    FrameQueue queue, composed;
};

// Places the sound: a file's frame shows the window centred on its moment, so reading starts
// half a window before the start; a live source's frame shows the window that ends at its
// moment, the newest sound.
Status Run::Start() {
    if (plan_.seconds >= 0) soundEnd_ = FrameIndex(plan_.seconds);
    PrimeFrom(source_, engine_, plan_.start);
    if (source_.live() || plan_.start <= 0) return {};
    const int64_t startFrame = FrameIndex(plan_.start);
    const int64_t first =
        std::max<int64_t>(0, startFrame + engine_.WindowEnd(At(0)) - engine_.windowSize());
    engine_.sound().Restart(first - startFrame);
    return source_.Seek(static_cast<double>(first) / kAnalysisRate);
}

bool Run::Frame(int64_t n) {
    const Moment moment = At(n);
    const int64_t at = engine_.SampleAt(moment), windowEnd = engine_.WindowEnd(moment);
    const int64_t frameEnd =
        std::min(soundEnd_, engine_.SampleAt(Moment::Frame(plan_.rate, n + 1)));
    if (Status s = reader_.ReadTo(std::max(windowEnd, frameEnd)); !s) {
        sourceError_ = s.error();
        return false;
    }
    RecentSound& sound = engine_.sound();
    // No sound left at this frame's moment: the end.
    if ((reader_.ended() && sound.end() <= at) || at >= soundEnd_) {
        PushLastIfShort();
        return false;
    }
    made_ = n + 1;
    const Surface& picture = engine_.Picture(moment);
    Item item{n, nullptr, {}};
    if (const int64_t until = std::min(frameEnd, sound.end()); until > given_) {
        if (sink_.takesSound()) {
            item.sound.resize(static_cast<size_t>(until - given_) * 2);
            sound.Copy(given_, until - given_, item.sound.data());
        }
        given_ = until;
    }
    sound.Forget(std::min(given_, windowEnd - engine_.windowSize()));
    if (!sink_.Wants(n)) {
        carried_.insert(carried_.end(), item.sound.begin(), item.sound.end());
        return true;
    }
    Result<FramePtr> scaled = scaler_.Scale(picture.pixels());
    if (!scaled) {
        producerError_ = scaled.error();
        return false;
    }
    item.picture = std::move(*scaled);
    if (!carried_.empty()) {
        item.sound.insert(item.sound.begin(), carried_.begin(), carried_.end());
        carried_.clear();
    }
    if (!queue.Push(std::move(item))) return false;
    pushed_ = true;
    return true;
}

// When the sound ends before any frame the sink wants, it gets the last one drawn.
void Run::PushLastIfShort() {
    if (!plan_.lastIfShort || pushed_ || made_ == 0) return;
    const Surface* last = engine_.lastPicture();
    if (!last) return;
    if (Result<FramePtr> scaled = scaler_.Scale(last->pixels()))
        queue.Push({made_ - 1, std::move(*scaled), {}});
    else
        producerError_ = scaled.error();
}

void Run::Produce() {
    for (int64_t n = 0; (plan_.frames < 0 || n < plan_.frames) && !cancel_; ++n)
        if (!Frame(n)) break;
    // The sound of the last frames, if the sink took none of their pictures.
    if (!carried_.empty()) queue.Push({made_ - 1, nullptr, std::move(carried_)});
    queue.Close();
    // Live sound goes on arriving: what comes while the output finishes is not the run's.
    if (source_.live()) source_.Stop();
}

// Each frame laid over the background of its moment, on a thread of its own between the
// producer and the sink, so that it overlaps both the module and the encoder.
void Run::Compose() {
    while (std::optional<Item> item = queue.Pop()) {
        if (item->picture) {
            Result<FramePtr> frame = plan_.compositor->Compose(
                plan_.start + plan_.rate.FrameSeconds(item->frame), std::move(item->picture));
            if (!frame) {
                composeError_ = frame.error();
                break;
            }
            item->picture = std::move(*frame);
        }
        if (!composed.Push(std::move(*item))) break;
    }
    queue.Close();
    composed.Close();
}

Status Run::Deliver(const ProgressFn& progress, RenderOutcome& outcome) {
    FrameQueue& delivered = plan_.compositor ? composed : queue;
    Status status;
    while (std::optional<Item> item = delivered.Pop()) {
        if (cancel_ && !plan_.keepOnCancel) break;
        if (!item->sound.empty())
            status = sink_.WriteSound(item->sound.data(), item->sound.size() / 2);
        if (status && item->picture) status = sink_.Write(item->frame, std::move(item->picture));
        if (!status) break;
        outcome.frames = item->frame + 1;
        if (progress) progress(outcome.frames);
    }
    queue.Close();
    composed.Close();
    return status;
}

Result<RenderOutcome> Run::Outcome(const Status& delivered, RenderOutcome outcome) {
    if (!delivered) return delivered.error();
    if (producerError_) return *producerError_;
    if (composeError_) return *composeError_;
    if (cancel_ && !plan_.keepOnCancel) return Fail("interrupted", Failure::Interrupted);
    if (made_ == 0) {
        if (sourceError_) return *sourceError_;
        return Fail(source_.name() + ": no sound at " + std::to_string(plan_.start) + " s");
    }
    outcome.frames = made_;
    outcome.seconds = static_cast<double>(given_) / kAnalysisRate;
    outcome.sourceError = sourceError_;
    if (Status s = sink_.Finish(); !s) return s.error();
    return outcome;
}

Result<std::unique_ptr<Engine>> EngineFor(std::shared_ptr<const Module> module,
                                          const RenderPlan& plan, bool live) {
    EngineSettings settings;
    settings.sampleRate = kAnalysisRate;
    settings.width = plan.width;
    settings.height = plan.height;
    settings.look = plan.look;
    settings.window = live ? WindowPlace::Ending : WindowPlace::Centred;
    settings.clock = ClockStart::Zero;  // a picture late in a track takes every step before it
    return Engine::Create(std::move(module), settings);
}

}  // namespace

Result<RenderOutcome> RunPipeline(std::shared_ptr<const Module> module, AudioSource& source,
                                  const RenderPlan& plan, FrameSink& sink,
                                  const std::atomic<bool>& cancel, const ProgressFn& progress) {
    Result<std::unique_ptr<Engine>> engine = EngineFor(std::move(module), plan, source.live());
    if (!engine) return engine.error();
    // A composited picture (never transparent: render refuses the two together) is made from
    // the flower as the compositor takes it.
    Result<Scaler> scaler =
        Scaler::Create((*engine)->surface(), plan.width, plan.height,
                       plan.compositor ? Compositor::kFlowerFormat : sink.pixelFormat(),
                       sink.transparent() ? Alpha::Brightness : Alpha::Opaque,
                       plan.threads.threads);
    if (!scaler) return scaler.error();
    Run run(**engine, *scaler, source, plan, sink, cancel);
    if (Status s = run.Start(); !s) return s.error();

    std::thread producer([&] {
        NameThisThread("orvel-render");
        run.Produce();
    });
    // A cancel also stops the source, so that a reader waiting for sound (a live source, a
    // stalled stream) comes back at once.
    std::atomic<bool> done{false};
    std::thread watcher([&] {
        NameThisThread("orvel-watch");
        while (!done && !cancel) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (cancel) source.Stop();
    });
    std::thread compositing;
    if (plan.compositor)
        compositing = std::thread([&] {
            NameThisThread("orvel-compose");
            run.Compose();
        });

    RenderOutcome outcome;
    const Status delivered = run.Deliver(progress, outcome);
    done = true;
    watcher.join();
    if (compositing.joinable()) compositing.join();
    producer.join();
    return run.Outcome(delivered, outcome);
}

}  // namespace orvel
