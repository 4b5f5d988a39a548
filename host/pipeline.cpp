#include "host/pipeline.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "engine/trails.h"
#include "host/input/sound_window.h"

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

}  // namespace

Result<RenderOutcome> RunPipeline(const Module& module, AudioSource& source, const RenderPlan& plan,
                                  FrameSink& sink, const std::atomic<bool>& cancel,
                                  const ProgressFn& progress) {
    const SurfaceSize surface = SurfaceFor(plan.width, plan.height, plan.zoom);
    // A composited picture (never transparent: render refuses the two together) is made from
    // the flower as the compositor takes it.
    Result<Scaler> scaler =
        Scaler::Create(surface, plan.width, plan.height,
                       plan.compositor ? Compositor::kFlowerFormat : sink.pixelFormat(),
                       sink.transparent() ? Alpha::Brightness : Alpha::Opaque);
    if (!scaler) return scaler.error();
    Result<std::unique_ptr<Analyser>> analyser = CreateAnalyser(plan.mapping);
    if (!analyser) return analyser.error();
    Analyser& engine = **analyser;
    const int64_t size = engine.windowSize(), half = size / 2;

    // A file's frame shows the window centred on its moment, so reading starts half a window
    // before; a live source's frame shows the window that ends at its moment, the newest sound.
    const bool live = source.live();
    const int64_t startFrame = live ? 0 : FrameIndex(plan.start);
    int64_t first = startFrame;
    if (!live && plan.start > 0) {
        first = std::max<int64_t>(0, startFrame - half);
        if (Status s = source.Seek(static_cast<double>(first) / kAnalysisRate); !s)
            return s.error();
    }
    const int64_t soundEnd = plan.seconds >= 0 ? startFrame + FrameIndex(plan.seconds) : INT64_MAX;

    FrameQueue queue(6);
    std::optional<Error> producerError, sourceError;
    int64_t given = startFrame;  // the sound handed to the sink so far
    int64_t made = 0;            // frames rendered, wanted by the sink or not
    std::thread producer([&] {
        bool pushed = false;
        SoundWindow sound(source, first);
        Trails trails(module.renderOp(), surface.width, surface.height, plan.fade);
        Snapshot snapshot{};
        std::vector<float> window(static_cast<size_t>(size) * 2);
        double analysed = 0;         // the moment of the last analysis
        std::vector<float> carried;  // the sound of frames the sink did not want, for the next
        for (int64_t n = 0; (plan.frames < 0 || n < plan.frames) && !cancel; ++n) {
            const double at = plan.rate.FrameSeconds(n);
            const int64_t moment = startFrame + FrameIndex(at);
            const int64_t windowEnd = live ? moment : moment + half;
            const int64_t frameEnd =
                std::min(soundEnd, startFrame + FrameIndex(plan.rate.FrameSeconds(n + 1)));
            if (Status s = sound.ReadTo(std::max(windowEnd, frameEnd)); !s) {
                sourceError = s.error();
                break;
            }
            // No sound left at this frame's moment: the end.
            if ((sound.ended() && sound.end() <= moment) || moment >= soundEnd) {
                if (plan.lastIfShort && !pushed && made > 0) {
                    if (Result<FramePtr> last = scaler->Scale(trails.pixels()))
                        queue.Push({made - 1, std::move(*last), {}});
                    else
                        producerError = last.error();
                }
                break;
            }
            made = n + 1;
            const int64_t due = StepsThroughFrame(plan.rate, plan.clockFrames + n);
            if (due > trails.steps()) {
                sound.Copy(windowEnd - size, size, window.data());
                engine.Analyse(window.data(), at - analysed, snapshot);
                analysed = at;
                trails.StepTo(due, snapshot);
            }
            Item item{n, nullptr, {}};
            if (const int64_t until = std::min(frameEnd, sound.end()); until > given) {
                if (sink.takesSound()) {
                    item.sound.resize(static_cast<size_t>(until - given) * 2);
                    sound.Copy(given, until - given, item.sound.data());
                }
                given = until;
            }
            sound.Forget(std::min(given, windowEnd - size));
            if (!sink.Wants(n)) {
                carried.insert(carried.end(), item.sound.begin(), item.sound.end());
                continue;
            }
            Result<FramePtr> picture = scaler->Scale(trails.pixels());
            if (!picture) {
                producerError = picture.error();
                break;
            }
            item.picture = std::move(*picture);
            if (!carried.empty()) {
                item.sound.insert(item.sound.begin(), carried.begin(), carried.end());
                carried.clear();
            }
            if (!queue.Push(std::move(item))) break;
            pushed = true;
        }
        // The sound of the last frames, if the sink took none of their pictures.
        if (!carried.empty()) queue.Push({made - 1, nullptr, std::move(carried)});
        queue.Close();
        // Live sound goes on arriving: what comes while the output finishes is not the run's.
        if (live) source.Stop();
    });

    // A cancel also stops the source, so that a reader waiting for sound (a live source, a
    // stalled stream) comes back at once.
    std::atomic<bool> done{false};
    std::thread watcher([&] {
        while (!done && !cancel) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (cancel) source.Stop();
    });

    // Compositing, when asked for, runs on a thread of its own between the two, so that it
    // overlaps both the module and the encoder. Each frame is laid over the background of its
    // moment.
    FrameQueue composed(6);
    std::optional<Error> composeError;
    std::thread compositing;
    if (plan.compositor)
        compositing = std::thread([&] {
            while (std::optional<Item> item = queue.Pop()) {
                if (!item->picture) {  // sound alone
                    if (!composed.Push(std::move(*item))) break;
                    continue;
                }
                Result<FramePtr> frame = plan.compositor->Compose(
                    plan.start + plan.rate.FrameSeconds(item->frame), std::move(item->picture));
                if (!frame) {
                    composeError = frame.error();
                    break;
                }
                item->picture = std::move(*frame);
                if (!composed.Push(std::move(*item))) break;
            }
            queue.Close();
            composed.Close();
        });
    FrameQueue& delivered = plan.compositor ? composed : queue;

    Status status;
    RenderOutcome outcome;
    while (std::optional<Item> item = delivered.Pop()) {
        if (cancel && !plan.keepOnCancel) break;
        if (!item->sound.empty())
            status = sink.WriteSound(item->sound.data(), item->sound.size() / 2);
        if (status && item->picture) status = sink.Write(item->frame, std::move(item->picture));
        if (!status) break;
        outcome.frames = item->frame + 1;
        if (progress) progress(outcome.frames);
    }
    queue.Close();
    composed.Close();
    done = true;
    watcher.join();
    if (compositing.joinable()) compositing.join();
    producer.join();
    if (!status) return status.error();
    if (producerError) return *producerError;
    if (composeError) return *composeError;
    if (cancel && !plan.keepOnCancel) return Fail("interrupted");
    if (made == 0) {
        if (sourceError) return *sourceError;
        return Fail(source.name() + ": no sound at " + std::to_string(plan.start) + " s");
    }
    outcome.frames = made;
    outcome.seconds = static_cast<double>(given - startFrame) / kAnalysisRate;
    outcome.sourceError = sourceError;
    if (Status s = sink.Finish(); !s) return s.error();
    return outcome;
}

}  // namespace orvel
