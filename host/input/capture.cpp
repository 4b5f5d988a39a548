// libpulse's asynchronous API on a main loop of our own: a short-lived connection answers the
// list of sources; a capture keeps its connection and runs the loop on its thread, which copies
// each fragment the server sends into the ring (dropping the oldest sound if the reader falls
// behind, so what is shown is always what is heard now).
#include "host/input/capture.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "host/input/audio.h"
#include "host/input/sample_ring.h"
#include "host/thread_budget.h"

namespace orvel {

namespace {

struct MainloopFreer {
    void operator()(pa_mainloop* m) const { pa_mainloop_free(m); }
};
struct ContextFreer {
    void operator()(pa_context* c) const {
        pa_context_disconnect(c);
        pa_context_unref(c);
    }
};
struct StreamFreer {
    void operator()(pa_stream* s) const {
        pa_stream_disconnect(s);
        pa_stream_unref(s);
    }
};
using MainloopPtr = std::unique_ptr<pa_mainloop, MainloopFreer>;
using ContextPtr = std::unique_ptr<pa_context, ContextFreer>;
using StreamPtr = std::unique_ptr<pa_stream, StreamFreer>;

constexpr size_t kFrameBytes = 2 * sizeof(float);
// Three seconds of sound between the capture and the reader: more than the first block a server
// may send at once (below), so only a reader that falls behind for good loses sound.
constexpr size_t kRingFrames = 3 * kAnalysisRate;
// A server that sends nothing for this long (a suspended device on some servers) is taken to be
// hearing silence, so that time goes on for the pictures and the recording. Longer than the
// first block a sink may still send at its old latency before it follows our small fragments
// (up to 2 s for a null sink's monitor), since sound that is only late must not be pushed back
// by silence put before it.
constexpr auto kGapTime = std::chrono::milliseconds(2500);

// A connection to the server, driven by whoever holds it.
class Connection {
  public:
    Status Connect() {
        loop_.reset(pa_mainloop_new());
        if (!loop_) return Fail("cannot capture: out of memory", Failure::Temporary);
        context_.reset(pa_context_new(pa_mainloop_get_api(loop_.get()), "orvel"));
        if (!context_) return Fail("cannot capture: out of memory", Failure::Temporary);
        // Never start a server on demand: no server is an error the user should see.
        if (pa_context_connect(context_.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return NoServer();
        for (;;) {
            const pa_context_state_t state = pa_context_get_state(context_.get());
            if (state == PA_CONTEXT_READY) return {};
            if (!PA_CONTEXT_IS_GOOD(state)) return NoServer();
            if (pa_mainloop_iterate(loop_.get(), 1, nullptr) < 0) return NoServer();
        }
    }

    // Runs the loop until the operation is done; false if the connection failed meanwhile.
    bool Finish(pa_operation* operation) {
        if (!operation) return false;
        bool ok = true;
        while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
            if (pa_mainloop_iterate(loop_.get(), 1, nullptr) < 0) {
                ok = false;
                break;
            }
        pa_operation_unref(operation);
        return ok;
    }

    std::string LastError() const { return pa_strerror(pa_context_errno(context_.get())); }
    pa_mainloop* loop() const { return loop_.get(); }
    pa_context* context() const { return context_.get(); }

  private:
    Error NoServer() const {
        return TemporaryError("cannot capture: no sound server (" + LastError() +
                              "); start PulseAudio or PipeWire, or set PULSE_SERVER");
    }

    MainloopPtr loop_;  // outlives the context
    ContextPtr context_;
};

struct ServerDefaults {
    std::string sink, source;
};

Result<std::vector<CaptureSource>> List(Connection& connection) {
    ServerDefaults defaults;
    auto onServer = [](pa_context*, const pa_server_info* info, void* user) {
        auto* d = static_cast<ServerDefaults*>(user);
        if (info->default_sink_name) d->sink = info->default_sink_name;
        if (info->default_source_name) d->source = info->default_source_name;
    };
    if (!connection.Finish(pa_context_get_server_info(connection.context(), onServer, &defaults)))
        return TemporaryError("cannot capture: the sound server did not answer (" +
                              connection.LastError() + ")");

    struct Listing {
        std::vector<CaptureSource> sources;
        const ServerDefaults* defaults;
    } listing{{}, &defaults};
    auto onSource = [](pa_context*, const pa_source_info* info, int eol, void* user) {
        if (eol || !info) return;
        auto* l = static_cast<Listing*>(user);
        CaptureSource s;
        s.name = info->name ? info->name : "";
        s.description = info->description ? info->description : "";
        s.monitor = info->monitor_of_sink != PA_INVALID_INDEX;
        s.isDefault = s.name == l->defaults->source;
        s.defaultOutput = s.monitor && info->monitor_of_sink_name &&
                          l->defaults->sink == info->monitor_of_sink_name;
        l->sources.push_back(std::move(s));
    };
    if (!connection.Finish(
            pa_context_get_source_info_list(connection.context(), onSource, &listing)))
        return TemporaryError("cannot capture: the sound server did not answer (" +
                              connection.LastError() + ")");
    return std::move(listing.sources);
}

class CaptureStream final : public AudioSource {
  public:
    CaptureStream(std::unique_ptr<Connection> connection, std::string source)
        : connection_(std::move(connection)), name_(std::move(source)) {}

    ~CaptureStream() override {
        Stop();
        if (thread_.joinable()) thread_.join();
    }

    Status Start() {
        const pa_sample_spec format{PA_SAMPLE_FLOAT32NE, kAnalysisRate, 2};
        stream_.reset(
            pa_stream_new(connection_->context(), "orvel visualisation", &format, nullptr));
        if (!stream_) return Fail(Describe("cannot record: " + connection_->LastError()));
        // Small fragments: the server's default for a monitor can be two seconds of sound.
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
        attr.fragsize =
            static_cast<uint32_t>(kAnalysisRate * kCaptureFragmentMs / 1000 * kFrameBytes);
        pa_stream_set_read_callback(stream_.get(), &CaptureStream::OnReadable, this);
        // DONT_MOVE: if the source goes away, say so instead of quietly hearing another one.
        const auto flags =
            static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
        if (pa_stream_connect_record(stream_.get(), name_.c_str(), &attr, flags) < 0)
            return Fail(Describe("cannot record: " + connection_->LastError()));
        for (;;) {
            const pa_stream_state_t state = pa_stream_get_state(stream_.get());
            if (state == PA_STREAM_READY) break;
            if (!PA_STREAM_IS_GOOD(state) ||
                pa_mainloop_iterate(connection_->loop(), 1, nullptr) < 0)
                return Fail(Describe("cannot record: " + connection_->LastError()));
        }
        lastSound_ = std::chrono::steady_clock::now();
        thread_ = std::thread([this] {
            NameThisThread("orvel-capture");
            Run();
        });
        return {};
    }

    Result<size_t> Read(float* out, size_t frames) override {
        return ring_.Read(out, frames, true);
    }
    Result<size_t> ReadReady(float* out, size_t frames) override {
        return ring_.Read(out, frames, false);
    }
    bool ended() const override { return ring_.ended(); }
    Status Seek(double) override { return Fail(Describe("live capture cannot seek")); }
    void Stop() override {
        stop_ = true;
        ring_.Stop();
        pa_mainloop_wakeup(connection_->loop());
    }
    double duration() const override { return -1; }
    bool live() const override { return true; }
    double position() const override {
        return static_cast<double>(ring_.position()) / kAnalysisRate;
    }
    const std::string& name() const override { return name_; }
    // Sound lost because the reader fell behind (an encoder slower than real time).
    std::string warning() const override {
        const int64_t dropped = ring_.dropped();
        if (dropped == 0) return {};
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.2f",
                      static_cast<double>(dropped) / kAnalysisRate);
        return Describe(std::string("the output fell behind the sound; ") + seconds +
                        " s of it were dropped (a faster --preset or a smaller --size helps)");
    }

  private:
    std::string Describe(const std::string& cause) const {
        return "capture source '" + name_ + "': " + cause;
    }

    static void OnReadable(pa_stream* stream, size_t, void* self) {
        auto* c = static_cast<CaptureStream*>(self);
        const void* data = nullptr;
        size_t bytes = 0;
        while (pa_stream_readable_size(stream) > 0 && pa_stream_peek(stream, &data, &bytes) == 0) {
            if (bytes == 0) break;
            if (data) {
                c->ring_.PushLatest(static_cast<const float*>(data), bytes / kFrameBytes);
            } else {
                // A hole in the server's buffer: that long a silence.
                const std::vector<float> silence(bytes / sizeof(float), 0.0f);
                c->ring_.PushLatest(silence.data(), bytes / kFrameBytes);
            }
            pa_stream_drop(stream);
            c->lastSound_ = std::chrono::steady_clock::now();
        }
    }

    void Run() {
        pa_mainloop* loop = connection_->loop();
        while (!stop_) {
            // Wake at least every 50 ms, to see a stop or a gap.
            if (pa_mainloop_prepare(loop, 50000) < 0 || pa_mainloop_poll(loop) < 0 ||
                pa_mainloop_dispatch(loop) < 0) {
                if (!stop_) ring_.Finish(TemporaryError(Describe("the sound server went away")), 0);
                return;
            }
            if (stop_) return;
            const pa_stream_state_t state = pa_stream_get_state(stream_.get());
            if (!PA_STREAM_IS_GOOD(state)) {
                const bool serverGone =
                    !PA_CONTEXT_IS_GOOD(pa_context_get_state(connection_->context()));
                ring_.Finish(TemporaryError(Describe(serverGone ? "the sound server went away"
                                                                : "the source went away")),
                             0);
                return;
            }
            const auto now = std::chrono::steady_clock::now();
            if (now - lastSound_ > kGapTime) {
                const auto frames = static_cast<size_t>(
                    std::chrono::duration<double>(now - lastSound_).count() * kAnalysisRate);
                const std::vector<float> silence(frames * 2, 0.0f);
                ring_.PushLatest(silence.data(), frames);
                lastSound_ = now;
            }
        }
    }

    std::unique_ptr<Connection> connection_;
    std::string name_;
    StreamPtr stream_;  // freed before the connection
    SampleRing ring_{kRingFrames};
    std::atomic<bool> stop_{false};
    std::chrono::steady_clock::time_point lastSound_;  // only the capture thread, once started
    std::thread thread_;
};

}  // namespace

Result<std::vector<CaptureSource>> ListCaptureSources() {
    Connection connection;
    if (Status s = connection.Connect(); !s) return s.error();
    return List(connection);
}

Result<std::unique_ptr<AudioSource>> OpenCapture(const std::string& name) {
    auto connection = std::make_unique<Connection>();
    if (Status s = connection->Connect(); !s) return s.error();
    Result<std::vector<CaptureSource>> sources = List(*connection);
    if (!sources) return sources.error();
    const auto chosen = std::find_if(sources->begin(), sources->end(), [&](const CaptureSource& s) {
        return name.empty() ? s.defaultOutput : s.name == name;
    });
    if (chosen == sources->end()) {
        if (name.empty())
            return Fail(
                "cannot capture: the sound server has no default output to capture; give "
                "--capture=NAME (orvel sources lists them)");
        // An output's name, where its monitor is what was meant.
        const std::string monitor = name + ".monitor";
        if (std::any_of(sources->begin(), sources->end(),
                        [&](const CaptureSource& s) { return s.name == monitor; }))
            return Fail("capture source '" + name +
                        "': no such source; that is an output, and "
                        "what it plays is --capture=" +
                        monitor);
        return Fail("capture source '" + name + "': no such source (orvel sources lists them)");
    }
    auto stream = std::make_unique<CaptureStream>(std::move(connection), chosen->name);
    if (Status s = stream->Start(); !s) return s.error();
    return std::unique_ptr<AudioSource>(std::move(stream));
}

}  // namespace orvel
