#include "host/pipeline.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "stage/trails.h"

namespace orvel {

namespace {

struct Item {
    int64_t frame;
    FramePtr picture;
};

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

Status RunPipeline(const Module& module, const AudioClip& track, const RenderPlan& plan,
                   FrameSink& sink, const std::atomic<bool>& cancel, const ProgressFn& progress) {
    const SurfaceSize surface = SurfaceFor(plan.width, plan.height, plan.zoom);
    Result<Scaler> scaler = Scaler::Create(surface, plan.width, plan.height, sink.pixelFormat());
    if (!scaler) return scaler.error();
    Result<ClipAnalyser> analyser = ClipAnalyser::Create(plan.mapping);
    if (!analyser) return analyser.error();

    FrameQueue queue(6);
    std::optional<Error> producerError;
    std::thread producer([&] {
        Trails trails(module.renderOp(), surface.width, surface.height, plan.fade);
        Snapshot snapshot{};
        double analysed = 0;  // the moment of the last analysis
        for (int64_t n = 0; n < plan.frames && !cancel; ++n) {
            const int64_t due = StepsThroughFrame(plan.rate, n);
            if (due > trails.steps()) {
                const double at = plan.rate.FrameSeconds(n);
                analyser->Analyse(track, plan.start + at, at - analysed, snapshot);
                analysed = at;
                trails.StepTo(due, snapshot);
            }
            if (!sink.Wants(n)) continue;
            Result<FramePtr> picture = scaler->Scale(trails.pixels());
            if (!picture) {
                producerError = picture.error();
                break;
            }
            if (!queue.Push({n, std::move(*picture)})) break;
        }
        queue.Close();
    });

    Status status;
    while (std::optional<Item> item = queue.Pop()) {
        if (cancel) break;
        status = sink.Write(item->frame, std::move(item->picture));
        if (!status) break;
        if (progress) progress(item->frame + 1);
    }
    queue.Close();
    producer.join();
    if (!status) return status;
    if (producerError) return *producerError;
    if (cancel) return Fail("interrupted");
    return sink.Finish();
}

}  // namespace orvel
