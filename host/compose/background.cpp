#include "host/compose/background.h"

#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "host/compose/filter_graph.h"
#include "host/io_failure.h"
#include "host/secrets.h"
#include "host/thread_budget.h"

extern "C" {
#include <libavutil/parseutils.h>
#include <libavutil/time.h>
}

namespace orvel {

namespace {

Result<FramePtr> Ref(const AVFrame* frame) {
    FramePtr ref(av_frame_clone(frame));
    if (!ref) return Fail("out of memory");
    return ref;
}

FramePtr NewGbrp(int width, int height) {
    FramePtr frame(av_frame_alloc());
    if (!frame) return nullptr;
    frame->format = AV_PIX_FMT_GBRP;
    frame->width = width;
    frame->height = height;
    if (av_frame_get_buffer(frame.get(), 0) < 0) return nullptr;
    return frame;
}

class ColourBackground : public Background {
  public:
    explicit ColourBackground(FramePtr frame) : frame_(std::move(frame)) {}
    Result<FramePtr> At(double) override { return Ref(frame_.get()); }

  private:
    FramePtr frame_;
};

// A decoded picture scaled to cover width x height (the shorter fit, the rest cut off evenly on
// both sides) and turned into GBRP, through a small graph made for the pictures' size and format.
// Two slices each: the render already runs the module, the compositing, the read-ahead and the
// encoder on threads of their own, and more slices cost more in waking them than they save.
constexpr int kCoverThreads = 2;

class Cover {
  public:
    Cover(int width, int height) : width_(width), height_(height) {}

    Result<FramePtr> Scale(const AVFrame* in) {
        if (!graph_ || in->width != inWidth_ || in->height != inHeight_ || in->format != inFormat_)
            if (Status s = Build(in); !s) return s.error();
        FramePtr ref(av_frame_clone(in));
        if (!ref) return Fail("out of memory");
        ref->pts = 0;
        if (av_buffersrc_add_frame(source_, ref.get()) < 0) return Fail("cannot scale a picture");
        FramePtr out(av_frame_alloc());
        if (!out || av_buffersink_get_frame(sink_, out.get()) < 0)
            return Fail("cannot scale a picture");
        return out;
    }

  private:
    Status Build(const AVFrame* in) {
        graph_.reset(avfilter_graph_alloc());
        if (!graph_) return Fail("out of memory");
        graph_->nb_threads = kCoverThreads;
        inWidth_ = in->width, inHeight_ = in->height, inFormat_ = in->format;
        Result<AVFilterContext*> source =
            AddSource(graph_.get(), in->width, in->height, static_cast<AVPixelFormat>(in->format),
                      {1, 1}, in->sample_aspect_ratio);
        if (!source) return source.error();
        AVFilterContext* last = *source;
        // A picture with transparency is laid over black, as the flower is.
        const AVPixFmtDescriptor* desc =
            av_pix_fmt_desc_get(static_cast<AVPixelFormat>(in->format));
        if (desc && (desc->flags & AV_PIX_FMT_FLAG_ALPHA))
            for (auto [filter, options] :
                 {std::pair<const char*, FilterOptions>{"format", {{"pix_fmts", "gbrap"}}},
                  {"premultiply", {{"inplace", "1"}}}}) {
                Result<AVFilterContext*> next = AddFilter(graph_.get(), filter, options);
                if (!next) return next.error();
                if (Status s = Link(last, *next); !s) return s;
                last = *next;
            }
        // Scaled by pixels, not by the stored aspect: a square picture stays square.
        Result<AVFilterContext*> scale =
            AddFilter(graph_.get(), "scale",
                      {{"w", std::to_string(width_)},
                       {"h", std::to_string(height_)},
                       {"force_original_aspect_ratio", "increase"},
                       {"flags", "bicubic+accurate_rnd+full_chroma_int"}});
        if (!scale) return scale.error();
        Result<AVFilterContext*> crop = AddFilter(
            graph_.get(), "crop", {{"w", std::to_string(width_)}, {"h", std::to_string(height_)}});
        if (!crop) return crop.error();
        Result<AVFilterContext*> square = AddFilter(graph_.get(), "setsar", {{"sar", "1"}});
        if (!square) return square.error();
        for (auto [from, to] : {std::pair{last, *scale}, {*scale, *crop}, {*crop, *square}})
            if (Status s = Link(from, to); !s) return s;
        Result<AVFilterContext*> sink = AddSink(graph_.get(), *square, AV_PIX_FMT_GBRP);
        if (!sink) return sink.error();
        if (const int rc = avfilter_graph_config(graph_.get(), nullptr); rc < 0)
            return Fail("cannot set up the picture scaler: " + AvErrorText(rc));
        source_ = *source;
        sink_ = *sink;
        return {};
    }

    int width_, height_;
    int inWidth_ = 0, inHeight_ = 0, inFormat_ = -1;
    FilterGraphPtr graph_;
    AVFilterContext* source_ = nullptr;
    AVFilterContext* sink_ = nullptr;
};

// A file's video stream, decoded as the moments ask: the picture shown at a moment is the last
// whose time has come. One frame in all makes a still picture. A video either starts again at its
// end (`loop`) or holds its last picture.
class FileBackground : public Background {
  public:
    FileBackground(std::string what, bool loop, int width, int height)
        : what_(std::move(what)), loop_(loop), cover_(width, height) {}

    // A URL is waited for `timeout` seconds (0: for ever) to open, and as long for each read.
    Status Open(const std::string& path, double timeout) {
        AVFormatContext* raw = avformat_alloc_context();
        if (!raw) return Fail("out of memory", Failure::Temporary);
        openUntil_ = timeout > 0 ? av_gettime_relative() + std::llround(timeout * 1e6) : 0;
        raw->interrupt_callback = {&FileBackground::OpenTimePassed, this};
        AVDictionary* io = nullptr;
        if (IsUrl(path) && timeout > 0)
            av_dict_set_int(&io, "rw_timeout", std::llround(timeout * 1e6), 0);
        // avformat_open_input frees `raw` when it fails.
        const int rc = avformat_open_input(&raw, path.c_str(), nullptr, &io);
        av_dict_free(&io);
        const std::string noAnswer = ": cannot read: no answer for " + WaitedText(timeout);
        if (rc < 0)
            return rc == AVERROR_EXIT || rc == AVERROR(ETIMEDOUT)
                       ? Fail(what_ + noAnswer, Failure::Temporary)
                       : Fail(what_ + (rc == AVERROR_INVALIDDATA
                                           ? ": not a picture or video file"
                                           : ": cannot read: " + AvErrorText(rc)));
        input_.reset(raw);
        const int found = avformat_find_stream_info(input_.get(), nullptr);
        openUntil_ = 0;  // its reads from here on are the protocol's to time (rw_timeout)
        if (found == AVERROR_EXIT || found == AVERROR(ETIMEDOUT))
            return Fail(what_ + noAnswer, Failure::Temporary);
        if (found < 0) return Fail(what_ + ": not a picture or video file");
        const AVCodec* codec = nullptr;
        stream_ = av_find_best_stream(input_.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
        if (stream_ == AVERROR_DECODER_NOT_FOUND)
            return Fail(what_ + ": cannot decode its pictures (no decoder for them)");
        if (stream_ < 0) return Fail(what_ + ": has no picture (no video stream)");
        const AVStream* st = input_->streams[stream_];
        for (unsigned i = 0; i < input_->nb_streams; ++i)
            if (static_cast<int>(i) != stream_) input_->streams[i]->discard = AVDISCARD_ALL;
        decoder_.reset(avcodec_alloc_context3(codec));
        if (!decoder_ || avcodec_parameters_to_context(decoder_.get(), st->codecpar) < 0)
            return Fail("out of memory");
        decoder_->thread_count = 0;
        if (avcodec_open2(decoder_.get(), codec, nullptr) < 0)
            return Fail(what_ + ": cannot decode its pictures");
        timeBase_ = av_q2d(st->time_base);
        zero_ = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
        const AVRational rate = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
        frameSeconds_ = rate.num > 0 ? av_q2d(av_inv_q(rate)) : 0.04;
        packet_.reset(av_packet_alloc());
        if (!packet_) return Fail("out of memory");
        // The first two pictures: is there one at all, and is it the only one?
        if (Result<bool> got = Decode(); !got)
            return got.error();
        else if (!*got)
            return Fail(what_ + ": has no picture (nothing could be decoded)");
        shown_ = std::move(next_);
        if (Result<bool> got = Decode(); !got)
            return got.error();
        else if (!*got)
            still_ = true;
        if (still_) return Show();
        return {};
    }

    bool still() const { return still_; }

    Result<FramePtr> At(double seconds) override {
        if (!started_ && !still_) {
            started_ = true;
            if (seconds > 0)
                if (Status s = Start(seconds); !s) return s.error();
        }
        bool changed = false;
        while (!still_ && next_ && nextAt_ <= seconds) {
            shown_ = std::move(next_);
            changed = true;
            if (Result<bool> got = Decode(); !got) return got.error();
        }
        if (changed || !covered_)
            if (Status s = Show(); !s) return s.error();
        return Ref(covered_.get());
    }

  private:
    // The first moment asked for lies within the file: seek near it (for a loop, to the same
    // moment of the pass it falls in) and decode forward from the key frame before it.
    Status Start(double seconds) {
        double local = seconds;
        // The video's own length where the file says it, else the file's (perhaps its sound's).
        const AVStream* st = input_->streams[stream_];
        const double length = st->duration > 0
                                  ? static_cast<double>(st->duration) * timeBase_
                                  : static_cast<double>(input_->duration) / AV_TIME_BASE;
        if (loop_ && length > 0) {
            local = std::fmod(seconds, length);
            offset_ = seconds - local;
        }
        const auto target = static_cast<int64_t>(local / timeBase_) + zero_;
        if (avformat_seek_file(input_.get(), stream_, INT64_MIN, target, target, 0) < 0) {
            // Not seekable: decoding from where it is comes to the same, only slower.
            offset_ = 0;
            return {};
        }
        avcodec_flush_buffers(decoder_.get());
        draining_ = false;
        next_.reset();
        if (Result<bool> got = Decode(); !got) return got.error();
        return {};
    }

    Status Show() {
        Result<FramePtr> covered = cover_.Scale(shown_.get());
        if (!covered) return Fail(what_ + ": " + covered.message());
        covered_ = std::move(*covered);
        return {};
    }

    // The next picture into next_ (its moment in nextAt_); false when there is none: the end of
    // a video that holds, or a file that ends again at once after its start.
    Result<bool> Decode() {
        FramePtr frame(av_frame_alloc());
        if (!frame) return Fail("out of memory");
        bool sinceStart = false;  // a picture decoded since the last start again
        for (;;) {
            const int rc = avcodec_receive_frame(decoder_.get(), frame.get());
            if (rc == 0) {
                const int64_t pts = frame->best_effort_timestamp != AV_NOPTS_VALUE
                                        ? frame->best_effort_timestamp
                                        : frame->pts;
                const double at = pts != AV_NOPTS_VALUE
                                      ? static_cast<double>(pts - zero_) * timeBase_
                                      : (decoded_ > 0 ? last_ + frameSeconds_ : 0);
                last_ = at;
                const double duration = frame->pkt_duration > 0
                                            ? static_cast<double>(frame->pkt_duration) * timeBase_
                                            : frameSeconds_;
                end_ = std::max(end_, at + duration);
                ++decoded_;
                nextAt_ = offset_ + at;
                next_ = std::move(frame);
                return true;
            }
            if (rc == AVERROR_EOF) {
                if (!loop_ || decoded_ < 2 || end_ <= 0) return false;
                if (sinceStart) return false;
                // Once more from the start: its times go on after the pass just played.
                if (av_seek_frame(input_.get(), stream_, zero_, AVSEEK_FLAG_BACKWARD) < 0)
                    return false;
                avcodec_flush_buffers(decoder_.get());
                draining_ = false;
                offset_ += end_;
                end_ = 0;
                sinceStart = true;
                continue;
            }
            if (rc != AVERROR(EAGAIN)) return Fail(what_ + ": cannot decode: " + AvErrorText(rc));
            if (draining_) return false;
            const int read = av_read_frame(input_.get(), packet_.get());
            if (read == AVERROR_EOF) {
                draining_ = true;
                avcodec_send_packet(decoder_.get(), nullptr);
                continue;
            }
            if (read < 0) return Fail(what_ + ": cannot read: " + AvErrorText(read));
            if (packet_->stream_index == stream_) {
                const int sent = avcodec_send_packet(decoder_.get(), packet_.get());
                if (sent < 0 && sent != AVERROR_INVALIDDATA) {
                    av_packet_unref(packet_.get());
                    return Fail(what_ + ": cannot decode: " + AvErrorText(sent));
                }
                sinceStart = false;
            }
            av_packet_unref(packet_.get());
        }
    }

    static int OpenTimePassed(void* self) {
        const int64_t until = static_cast<FileBackground*>(self)->openUntil_;
        return until > 0 && av_gettime_relative() > until;
    }

    std::string what_;
    bool loop_;
    Cover cover_;
    std::atomic<int64_t> openUntil_{0};  // while opening: when to give up; 0: never
    InputPtr input_;
    CodecPtr decoder_;
    PacketPtr packet_;
    int stream_ = -1;
    double timeBase_ = 0, frameSeconds_ = 0;
    int64_t zero_ = 0;
    FramePtr shown_, next_, covered_;
    double nextAt_ = 0;
    double offset_ = 0;  // seconds of the render before this pass of the file began
    double last_ = 0, end_ = 0;
    int64_t decoded_ = 0;
    bool still_ = false, started_ = false, draining_ = false;
};

// Another background read one moment ahead on a thread of its own: while the caller composites
// the picture for t, the one for t + step is decoded and scaled. Asked for the moment it guessed
// (as a render asks, frame after frame) it hands that over; asked for another, it reads that one.
class ReadAhead : public Background {
  public:
    ReadAhead(std::unique_ptr<Background> inner, double step)
        : inner_(std::move(inner)), step_(step), worker_([this] {
              NameThisThread("orvel-backdrop");
              Work();
          }) {}

    ~ReadAhead() override {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        worker_.join();
    }

    Result<FramePtr> At(double seconds) override {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return !busy_; });
        std::optional<Result<FramePtr>> picture;
        // The same moment to within a microsecond: frame times are sums of fractions.
        if (ready_ && std::abs(readyAt_ - seconds) < 1e-6) picture = std::move(ready_);
        ready_.reset();
        if (!picture) picture = inner_->At(seconds);
        if (*picture) {
            readyAt_ = seconds + step_;
            busy_ = true;
            wake_.notify_one();
        }
        return std::move(*picture);
    }

  private:
    void Work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return busy_ || stop_; });
            if (stop_) return;
            const double at = readyAt_;
            lock.unlock();
            Result<FramePtr> picture = inner_->At(at);
            lock.lock();
            ready_ = std::move(picture);
            busy_ = false;
            done_.notify_all();
        }
    }

    std::unique_ptr<Background> inner_;
    const double step_;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    bool busy_ = false, stop_ = false;
    std::optional<Result<FramePtr>> ready_;
    double readyAt_ = 0;
    std::thread worker_;  // last: it starts once everything it uses is there
};

bool Exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

}  // namespace

Result<std::unique_ptr<Background>> OpenBackground(const std::string& what,
                                                   const std::string& audio, int width, int height,
                                                   double step, double timeout) {
    // A still picture is made once; a video is worth reading ahead.
    auto ahead = [step](std::unique_ptr<FileBackground> file) -> std::unique_ptr<Background> {
        if (file->still()) return file;
        return std::make_unique<ReadAhead>(std::move(file), step);
    };
    if (what == "input") {
        auto file =
            std::make_unique<FileBackground>("--background input: " + audio, false, width, height);
        if (Status s = file->Open(audio, timeout); !s) return s.error();
        return ahead(std::move(file));
    }
    uint8_t rgba[4] = {};
    // A name that is a file is a file, even when it is also a colour's name.
    if (!Exists(what) && av_parse_color(rgba, what.c_str(), -1, nullptr) >= 0) {
        FramePtr frame = NewGbrp(width, height);
        if (!frame) return Fail("out of memory");
        // A colour with transparency is laid over black.
        auto over = [&](int c) { return static_cast<int>((rgba[c] * rgba[3] + 127) / 255); };
        const int planes[3] = {over(1), over(2), over(0)};  // GBRP: green, blue, red
        for (int p = 0; p < 3; ++p)
            for (int y = 0; y < height; ++y)
                std::memset(frame->data[p] + static_cast<ptrdiff_t>(y) * frame->linesize[p],
                            planes[p], static_cast<size_t>(width));
        return std::unique_ptr<Background>(std::make_unique<ColourBackground>(std::move(frame)));
    }
    if (!Exists(what) && what.find_first_of("./") == std::string::npos)
        return Fail("--background '" + what +
                    "': no such file, and not a colour (a name such as navy, #RRGGBB or "
                    "0xRRGGBB)");
    auto file = std::make_unique<FileBackground>("--background " + what, true, width, height);
    if (Status s = file->Open(what, timeout); !s) return s.error();
    return ahead(std::move(file));
}

}  // namespace orvel
