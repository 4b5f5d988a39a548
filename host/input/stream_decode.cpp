// The streaming decoder: libavformat reads the container (a file, standard input through a reader
// of our own that can be interrupted, or a URL), libavcodec decodes the first audio stream and
// libswresample turns it into stereo float at kAnalysisRate, on a thread that runs at most the
// ring's second ahead of the reader. A seek moves the demuxer to a little before the wanted
// moment and drops what it decodes before it, placing the first frame by its timestamp.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <numeric>
#include <thread>

#include "host/av_owners.h"
#include "host/input/audio_source.h"
#include "host/input/audio_streams.h"
#include "host/input/ogg_end.h"
#include "host/input/sample_ring.h"
#include "host/io_failure.h"
#include "host/secrets.h"
#include "host/thread_budget.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace orvel {

namespace {

// About a second of sound between the decoder and the reader.
constexpr size_t kRingFrames = kAnalysisRate;
// How far before a seek's target decoding starts, so that decoders that need to run in (Opus's
// pre-roll, MP3's bit reservoir) give exact sound at the target.
constexpr double kPreRollSeconds = 0.5;
// How much shorter than its stated length a decode may end without a warning: the encoder's
// delay and padding, which some containers count and some do not, are well under this.
constexpr double kLengthTolerance = 0.5;

constexpr const char* kUnreadable = "not an audio or video file FFmpeg can read";

std::string Describe(const std::string& path, const std::string& cause) {
    return path + ": " + cause;
}

// Seconds for a message, as "68.05 s".
std::string Fixed(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", seconds);
    return text;
}

// The errno of reading the start of a file (where a container's header lies), 0 if it reads.
int ReadBackError(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    std::vector<char> buffer(1 << 20);
    int error = 0;
    for (int chunk = 0; chunk < 16 && error == 0; ++chunk) {
        const ssize_t n = read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno != EINTR) error = errno;
        if (n == 0) break;
    }
    close(fd);
    return error;
}

// MP3s joined one after another (`cat a.mp3 b.mp3`) carry each later file's ID3v2 tag in the
// middle of the stream, where the demuxer hands it over as (the start of) a packet that the
// decoder takes for damage: the tag is stepped over, and what follows it in the packet decoded.
void SkipLeadingTag(AVPacket& packet) {
    constexpr int kHeader = 10;
    const uint8_t* d = packet.data;
    if (!d || packet.size < kHeader || d[0] != 'I' || d[1] != 'D' || d[2] != '3' || d[3] == 0xff ||
        d[4] == 0xff || ((d[6] | d[7] | d[8] | d[9]) & 0x80))
        return;
    const int body = (d[6] << 21) | (d[7] << 14) | (d[8] << 7) | d[9];
    const int footer = (d[5] & 0x10) ? kHeader : 0;
    const int length = std::min(packet.size, kHeader + body + footer);
    packet.data += length;
    packet.size -= length;
}

// Converts decoded frames to interleaved stereo float at kAnalysisRate. A stream may change its
// rate, channels or layout from one frame to the next (a chained Ogg, MP3s one after another, ADTS
// AAC): each frame is converted as it is, the resampler made again for it when it differs.
class Resampler {
  public:
    Resampler() = default;
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;
    ~Resampler() { av_channel_layout_uninit(&layout_); }

    Status Open(const AVCodecContext& codec) {
        return Open(codec.ch_layout, codec.sample_fmt, codec.sample_rate);
    }

    // Forgets what it holds (after a seek).
    void Reset() {
        swr_close(swr_.get());
        swr_init(swr_.get());
    }

    // Replaces `out` with the converted frame from its sample `skip` on; frame == nullptr drains
    // what the resampler holds. A frame in another format than the last first drains what the
    // resampler holds of the last into `out`.
    Status Convert(const AVFrame* frame, std::vector<float>& out, int skip = 0) {
        out.clear();
        if (frame && !Same(*frame)) {
            if (Status s = Drain(out); !s) return s;
            if (Status s = Open(frame->ch_layout, static_cast<AVSampleFormat>(frame->format),
                                frame->sample_rate > 0 ? frame->sample_rate : rate_);
                !s)
                return s;
        }
        const int inCount = frame ? frame->nb_samples - skip : 0;
        const int room = swr_get_out_samples(swr_.get(), inCount);
        if (room < 0) return Fail(AvErrorText(room));
        const size_t before = out.size();
        out.resize(before + static_cast<size_t>(room) * 2);
        uint8_t* dst = reinterpret_cast<uint8_t*>(out.data() + before);
        const uint8_t* planes[AV_NUM_DATA_POINTERS] = {};
        if (frame) {
            const auto format = static_cast<AVSampleFormat>(frame->format);
            const int planar = av_sample_fmt_is_planar(format);
            const int step = av_get_bytes_per_sample(format) *
                             (planar ? 1 : frame->ch_layout.nb_channels) * skip;
            for (int i = 0;
                 i < (planar ? frame->ch_layout.nb_channels : 1) && i < AV_NUM_DATA_POINTERS; ++i)
                planes[i] = frame->extended_data[i] + step;
        }
        const int got = swr_convert(swr_.get(), &dst, room, frame ? planes : nullptr, inCount);
        if (got < 0) {
            out.resize(before);
            return Fail(AvErrorText(got));
        }
        out.resize(before + static_cast<size_t>(got) * 2);
        // A float source can hold NaN, infinities or values far past full scale, which the AAC
        // encoder refuses; the host's sound is -1..1 only: such samples become silence or are
        // clipped.
        for (float& v : out) v = std::isfinite(v) ? std::clamp(v, -1.0f, 1.0f) : 0.0f;
        return {};
    }

  private:
    Status Open(const AVChannelLayout& layout, AVSampleFormat format, int rate) {
        AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
        AVChannelLayout in{};
        if (layout.order == AV_CHANNEL_ORDER_UNSPEC || layout.nb_channels <= 0)
            av_channel_layout_default(&in, layout.nb_channels > 0 ? layout.nb_channels : 1);
        else
            av_channel_layout_copy(&in, &layout);
        SwrContext* raw = nullptr;
        int rc = swr_alloc_set_opts2(&raw, &stereo, AV_SAMPLE_FMT_FLT, kAnalysisRate, &in, format,
                                     rate, 0, nullptr);
        swr_.reset(raw);
        av_channel_layout_uninit(&layout_);
        layout_ = in;  // taken over
        format_ = format;
        rate_ = rate;
        if (rc < 0) return Fail(AvErrorText(rc));
        // A mono source is heard at full level in both ears: copy it, rather than spread it as a
        // centre channel 3 dB down.
        if (in.nb_channels == 1) av_opt_set_double(swr_.get(), "center_mix_level", 1.0, 0);
        if ((rc = swr_init(swr_.get())) < 0) return Fail(AvErrorText(rc));
        return {};
    }

    // Whether `frame` is in the format the resampler was made for.
    bool Same(const AVFrame& frame) const {
        if (frame.format != format_ || (frame.sample_rate > 0 && frame.sample_rate != rate_))
            return false;
        if (frame.ch_layout.nb_channels != layout_.nb_channels) return false;
        return frame.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC ||
               av_channel_layout_compare(&frame.ch_layout, &layout_) == 0;
    }

    // Appends what the resampler holds to `out`.
    Status Drain(std::vector<float>& out) {
        if (!swr_) return {};
        const int room = swr_get_out_samples(swr_.get(), 0);
        if (room <= 0) return {};
        const size_t before = out.size();
        out.resize(before + static_cast<size_t>(room) * 2);
        uint8_t* dst = reinterpret_cast<uint8_t*>(out.data() + before);
        const int got = swr_convert(swr_.get(), &dst, room, nullptr, 0);
        out.resize(before + static_cast<size_t>(std::max(got, 0)) * 2);
        return {};
    }

    AVChannelLayout layout_{};
    AVSampleFormat format_ = AV_SAMPLE_FMT_NONE;
    int rate_ = 0;

  private:
    SwrPtr swr_;
};

// Standard input as FFmpeg's reader: waits in poll() a tenth of a second at a time, so that a
// stop or a stall ends the wait (a plain read() on a silent pipe would hold the thread forever).
struct StdinReader {
    const std::atomic<bool>* stop;
    std::atomic<int64_t>* deadline;  // steady-clock nanoseconds; 0 = none

    static int Read(void* self, uint8_t* buffer, int size) {
        const auto* r = static_cast<StdinReader*>(self);
        for (;;) {
            if (*r->stop) return AVERROR_EXIT;
            const int64_t until = r->deadline->load();
            if (until && std::chrono::steady_clock::now().time_since_epoch().count() > until)
                return AVERROR(ETIMEDOUT);
            pollfd fd{STDIN_FILENO, POLLIN, 0};
            const int ready = poll(&fd, 1, 100);
            if (ready < 0 && errno != EINTR) return AVERROR(errno);
            if (ready <= 0) continue;
            const ssize_t n = read(STDIN_FILENO, buffer, static_cast<size_t>(size));
            if (n > 0) return static_cast<int>(n);
            if (n == 0) return AVERROR_EOF;
            if (errno != EINTR && errno != EAGAIN) return AVERROR(errno);
        }
    }
};

struct AvioFreer {
    void operator()(AVIOContext* c) const {
        if (c) av_freep(&c->buffer);
        avio_context_free(&c);
    }
};
using AvioPtr = std::unique_ptr<AVIOContext, AvioFreer>;

class StreamSource final : public AudioSource {
  public:
    StreamSource(std::string path, int audioStream, double timeout)
        : path_(std::move(path)),
          name_(path_ == "-" ? "standard input" : MaskSecrets(path_)),
          audioStream_(audioStream),
          timeout_(timeout) {}

    ~StreamSource() override {
        Stop();
        if (thread_.joinable()) thread_.join();
    }

    Status Open() {
        AVFormatContext* raw = avformat_alloc_context();
        if (!raw) return Fail(Describe(name_, "out of memory"), Failure::Temporary);
        raw->interrupt_callback = {&StreamSource::Interrupted, this};
        const bool stdinput = path_ == "-";
        if (stdinput) {
            constexpr int kBufferSize = 64 * 1024;
            auto* buffer = static_cast<uint8_t*>(av_malloc(kBufferSize));
            stdin_ = {&stop_, &deadline_};
            avio_.reset(avio_alloc_context(buffer, kBufferSize, 0, &stdin_, &StdinReader::Read,
                                           nullptr, nullptr));
            if (!buffer || !avio_) {
                if (!avio_) av_free(buffer);
                avformat_free_context(raw);
                return Fail(Describe(name_, "out of memory"), Failure::Temporary);
            }
            raw->pb = avio_.get();
            raw->flags |= AVFMT_FLAG_CUSTOM_IO;
        }
        if (stdinput || IsUrl(path_)) WatchForStall();
        // Some demuxers take an empty file for one of no streams: say what it is first.
        if (struct stat st{}; !stdinput && !IsUrl(path_) && stat(path_.c_str(), &st) == 0 &&
                              S_ISREG(st.st_mode) && st.st_size == 0) {
            avformat_free_context(raw);
            return Fail(Describe(name_, "the file is empty"));
        }
        // The protocol's own limit on a read or a write that gets nothing, beside ours.
        AVDictionary* io = nullptr;
        if (IsUrl(path_) && timeout_ > 0)
            av_dict_set_int(&io, "rw_timeout", std::llround(timeout_ * 1e6), 0);
        int rc = avformat_open_input(&raw, stdinput ? "" : path_.c_str(), nullptr, &io);
        av_dict_free(&io);
        if (rc < 0) return OpenFailed(rc, stdinput);
        input_.reset(raw);
        if ((rc = avformat_find_stream_info(input_.get(), nullptr)) < 0) {
            if (stalled_ || rc == AVERROR(ETIMEDOUT)) return NoAnswer(stdinput);
            return Fail(Describe(name_, "cannot read the stream layout: " + AvErrorText(rc)));
        }
        deadline_ = 0;

        const AVCodec* decoder = nullptr;
        const int audioStreams = AudioStreamCount(*input_);
        if (audioStream_ >= 0 && audioStreams > 0) {
            stream_ = NthAudioStream(*input_, audioStream_);
            if (stream_ < 0)
                return UsageError("--audio-stream " + std::to_string(audioStream_) + ": " + name_ +
                                  " has " + std::to_string(audioStreams) + " audio stream" +
                                  (audioStreams == 1 ? "" : "s") + " (" +
                                  AudioStreamsText(*input_) + ")");
            decoder = avcodec_find_decoder(input_->streams[stream_]->codecpar->codec_id);
        } else {
            stream_ = av_find_best_stream(input_.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
        }
        if (stream_ == AVERROR_STREAM_NOT_FOUND) {
            // Random bytes can pass a format's probe as a stream of nothing (an "mp3" of no
            // channels): only a file with real pictures in it is a video without sound.
            bool pictures = false;
            for (unsigned i = 0; i < input_->nb_streams; ++i)
                pictures |= input_->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
                            input_->streams[i]->codecpar->width > 0 &&
                            !(input_->streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC);
            return Fail(Describe(name_, pictures ? "has no audio stream" : kUnreadable));
        }
        if (stream_ < 0 || !decoder)
            return Fail(Describe(name_, "no decoder for its audio stream"));
        // Only the chosen stream's packets are wanted; the demuxer may skip the others.
        for (unsigned i = 0; i < input_->nb_streams; ++i)
            if (static_cast<int>(i) != stream_) input_->streams[i]->discard = AVDISCARD_ALL;
        const AVStream* stream = input_->streams[stream_];

        codec_.reset(avcodec_alloc_context3(decoder));
        if (!codec_) return Fail(Describe(name_, "out of memory"), Failure::Temporary);
        avcodec_parameters_to_context(codec_.get(), stream->codecpar);
        codec_->pkt_timebase = stream->time_base;
        if ((rc = avcodec_open2(codec_.get(), decoder, nullptr)) < 0)
            return Fail(Describe(name_, "cannot open the audio decoder: " + AvErrorText(rc)));
        if (codec_->sample_rate <= 0)
            return Fail(Describe(name_, "audio stream has no sample rate"));
        if (Status s = resampler_.Open(*codec_); !s)
            return Fail(Describe(name_, "cannot convert its audio: " + s.message()));

        timeBase_ = av_q2d(stream->time_base);
        startTime_ = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
        seekable_ = !stdinput && input_->pb && (input_->pb->seekable & AVIO_SEEKABLE_NORMAL);
        if (input_->duration > 0) duration_ = static_cast<double>(input_->duration) / AV_TIME_BASE;
        promised_ = PromisedSeconds(*stream);
        network_ = IsUrl(path_);
        // Ogg states the length of its last whole page: only the file's end tells a cut one.
        cutShort_ = !stdinput && !network_ && std::strcmp(input_->iformat->name, "ogg") == 0 &&
                    OggFileCutShort(path_);

        packet_.reset(av_packet_alloc());
        frame_.reset(av_frame_alloc());
        if (!packet_ || !frame_) return Fail(Describe(name_, "out of memory"), Failure::Temporary);
        thread_ = std::thread([this] {
            NameThisThread("orvel-decode");
            Decode();
        });
        // The first sound, or the reason there is none, before the caller goes on: an empty or
        // undecodable file fails here, as it would have when decoded whole.
        Result<size_t> first = ring_.Read(nullptr, 0, true);
        if (!first) return first.error();
        return {};
    }

    Result<size_t> Read(float* out, size_t frames) override {
        return ring_.Read(out, frames, true);
    }

    Result<size_t> ReadReady(float* out, size_t frames) override {
        return ring_.Read(out, frames, false);
    }
    bool ended() const override { return ring_.ended(); }

    Status Seek(double seconds) override {
        seconds = std::max(0.0, seconds);
        const auto target = static_cast<int64_t>(std::llround(seconds * kAnalysisRate));
        if (seekable_) {
            ring_.Restart(seconds, target);
            return {};
        }
        // A stream goes only forward: decode and drop up to the target.
        if (target < ring_.position()) return Fail(Describe(name_, "cannot seek back in a stream"));
        std::vector<float> scratch(8192);
        while (ring_.position() < target) {
            const auto want = static_cast<size_t>(std::min<int64_t>(
                static_cast<int64_t>(scratch.size() / 2), target - ring_.position()));
            Result<size_t> n = ring_.Read(scratch.data(), want, true);
            if (!n) return n.error();
            if (*n == 0) break;
        }
        return {};
    }

    void Stop() override {
        stop_ = true;
        ring_.Stop();
    }

    double duration() const override { return duration_; }
    bool live() const override { return false; }
    Result<std::unique_ptr<AudioSource>> Reopen() const override {
        if (!seekable_) return Fail(name_ + ": cannot be read ahead");
        return OpenAudioStream(path_, audioStream_, timeout_);
    }
    double position() const override {
        return static_cast<double>(ring_.position()) / kAnalysisRate;
    }
    const std::string& name() const override { return name_; }
    std::string warning() const override {
        std::lock_guard lock(warningMutex_);
        return warning_;
    }

  private:
    // Why the container could not be opened, in words that do not mislead: demuxers say "end of
    // file" of an empty or cut file and "I/O error" of a damaged header, so a file that reads
    // back well is said to be unreadable instead; a signal that breaks the wait for a pipe's
    // writer is an interruption.
    Error OpenFailed(int rc, bool stdinput) const {
        if (rc == AVERROR(ENOENT)) return Fail(Describe(name_, "no such file"));
        if (rc == AVERROR(EACCES)) return Fail(Describe(name_, "permission denied"));
        if (rc == AVERROR(EINTR) || (rc == AVERROR_EXIT && stop_))
            return Fail(Describe(name_, "interrupted before any sound came"), Failure::Interrupted);
        struct stat st {};
        const bool file =
            !stdinput && !IsUrl(path_) && stat(path_.c_str(), &st) == 0 && S_ISREG(st.st_mode);
        if (rc == AVERROR_INVALIDDATA || rc == AVERROR(EINVAL))
            return Fail(Describe(name_, kUnreadable));
        if (stalled_ || rc == AVERROR(ETIMEDOUT)) return NoAnswer(stdinput);
        if (file && (rc == AVERROR_EOF || rc == AVERROR(EIO))) {
            if (const int error = ReadBackError(path_); error != 0)
                return Fail(Describe(name_, std::string("cannot read: ") + std::strerror(error)),
                            FailureOfErrno(error));
            return Fail(Describe(name_, std::string(kUnreadable) + " (or its header is damaged)"));
        }
        // A URL that cannot be reached now may be there later (a server's 5xx too); so may a
        // file on a disk that fails to read. A server that answers that the request itself is
        // wrong (404 Not Found, 403 Forbidden, 401 Unauthorized, 400 Bad Request) will answer so
        // again; FFmpeg's "other 4xx" also holds 408 and 429, which ask for a later try.
        const bool refusedRequest = rc == AVERROR_HTTP_BAD_REQUEST ||
                                    rc == AVERROR_HTTP_UNAUTHORIZED ||
                                    rc == AVERROR_HTTP_FORBIDDEN || rc == AVERROR_HTTP_NOT_FOUND;
        return Fail(Describe(name_, "cannot open: " + AvErrorText(rc)),
                    IsUrl(path_) && !refusedRequest ? Failure::Temporary : FailureOfAvError(rc));
    }

    // Nothing came in time: from a server that took the connection and never answered, or from
    // a pipe whose writer has not begun.
    Error NoAnswer(bool stdinput) const {
        return Fail(Describe(name_, (stdinput ? "no data for " : "cannot open: no answer for ") +
                                        WaitedText(timeout_)),
                    Failure::Temporary);
    }

    // The audio's length as the container or the stream's header states it (an MP3's frame
    // count, Ogg's last page, FLAC's sample count, a WAV's data size), against which a decode
    // that ends early is told; negative when only an estimate from the bit rate is known, or
    // when the container's length may be that of its pictures.
    // Both it and the span decoded are counted from the stream's zero: its first timestamp,
    // except in Ogg, whose granule positions count from the stream's true beginning, so that a
    // file whose first pages are unreadable starts late.
    double PromisedSeconds(const AVStream& stream) {
        zero_ = std::strcmp(input_->iformat->name, "ogg") == 0
                    ? 0.0
                    : static_cast<double>(startTime_) * timeBase_;
        if (input_->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE) return -1;
        if (stream.duration > 0 && stream.duration != AV_NOPTS_VALUE)
            return static_cast<double>(startTime_ + stream.duration) * timeBase_ - zero_;
        int others = 0;
        for (unsigned i = 0; i < input_->nb_streams; ++i)
            others += static_cast<int>(i) != stream_ &&
                      !(input_->streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC);
        return others == 0 ? duration_ : -1;
    }

    static int Interrupted(void* self) {
        auto* s = static_cast<StreamSource*>(self);
        if (s->stop_) return 1;
        const int64_t until = s->deadline_.load();
        if (until && std::chrono::steady_clock::now().time_since_epoch().count() > until) {
            s->stalled_ = true;
            return 1;
        }
        return 0;
    }

    // Reads from now on fail once the timeout passes without one finishing (never with none).
    void WatchForStall() {
        if (timeout_ <= 0) return;
        deadline_ = (std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         std::chrono::duration<double>(timeout_)))
                        .time_since_epoch()
                        .count();
    }

    // The decoder thread: decodes ahead into the ring, follows seeks, and at the end waits for a
    // seek (play can go back) or the stop.
    void Decode() {
        uint64_t generation = 0;
        int64_t next = 0;       // frame index of the next converted frame
        int64_t dropUntil = 0;  // frames before this index are decoded but not delivered
        bool placed = true;     // `next` is known (from the start, or from a timestamp)
        bool atEnd = false;
        int64_t delivered = 0;  // frames delivered in this generation
        std::vector<float> chunk;

        // Hands converted sound to the ring, dropping what lies before a seek's target; false
        // when a newer request has made it stale.
        auto deliver = [&](const std::vector<float>& samples) {
            const auto frames = static_cast<int64_t>(samples.size() / 2);
            const int64_t first = next;
            next += frames;
            const int64_t skip = std::clamp<int64_t>(dropUntil - first, 0, frames);
            if (skip == frames) return true;
            delivered += frames - skip;
            return ring_.Push(samples.data() + skip * 2, static_cast<size_t>(frames - skip),
                              generation);
        };

        for (;;) {
            if (std::optional<SampleRing::Request> request = ring_.Pending(generation, atEnd)) {
                if (request->stopped) return;
                generation = request->generation;
                dropUntil = static_cast<int64_t>(std::llround(request->seconds * kAnalysisRate));
                delivered = 0;
                span_ = {};
                const double from = std::max(0.0, request->seconds - kPreRollSeconds);
                const auto ts = static_cast<int64_t>(from * AV_TIME_BASE);
                if (avformat_seek_file(input_.get(), -1, INT64_MIN, ts, ts, 0) < 0 &&
                    av_seek_frame(input_.get(), -1, ts, AVSEEK_FLAG_BACKWARD) < 0) {
                    ring_.Finish(Fail(Describe(name_, "cannot seek to " +
                                                          std::to_string(request->seconds) + " s")),
                                 generation);
                    atEnd = true;
                    continue;
                }
                avcodec_flush_buffers(codec_.get());
                resampler_.Reset();
                placed = false;
                atEnd = false;
                continue;
            }
            if (network_ || path_ == "-") WatchForStall();
            const int rc = av_read_frame(input_.get(), packet_.get());
            deadline_ = 0;
            if (rc < 0) {
                if (stop_) return;
                // The end, or a failure: decode what the decoder and resampler still hold.
                avcodec_send_packet(codec_.get(), nullptr);
                if (!ReceiveFrames(placed, next, dropUntil, chunk, deliver)) continue;
                if (Status s = resampler_.Convert(nullptr, chunk); s && !chunk.empty()) {
                    if (!deliver(chunk)) continue;
                }
                atEnd = true;
                ring_.Finish(EndOf(rc, generation, delivered, next), generation);
                avcodec_flush_buffers(codec_.get());
                continue;
            }
            // Sound made stale by a seek is dropped; the loop's top then takes the seek.
            if (packet_->stream_index == stream_) {
                SkipLeadingTag(*packet_);
                if (packet_->size > 0 && avcodec_send_packet(codec_.get(), packet_.get()) < 0)
                    ++badPackets_;
                ReceiveFrames(placed, next, dropUntil, chunk, deliver);
            }
            av_packet_unref(packet_.get());
        }
    }

    // Receives every frame the decoder has ready and delivers it; false when a request made the
    // sound stale.
    template <class Deliver>
    bool ReceiveFrames(bool& placed, int64_t& next, int64_t dropUntil, std::vector<float>& chunk,
                       Deliver& deliver) {
        for (;;) {
            const int r = avcodec_receive_frame(codec_.get(), frame_.get());
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
            if (r < 0) {
                ++badPackets_;
                return true;
            }
            if (const int64_t ts = frame_->best_effort_timestamp;
                ts != AV_NOPTS_VALUE && frame_->sample_rate > 0) {
                const double begin = static_cast<double>(ts) * timeBase_ - zero_;
                if (!span_.known) span_.begin = begin;
                span_.known = true;
                span_.end = std::max(span_.end, begin + static_cast<double>(frame_->nb_samples) /
                                                            frame_->sample_rate);
            }
            int skip = 0;
            if (!placed) {
                // The first frame after a seek says where the demuxer landed. Resampling starts
                // on an input sample that falls exactly on an output sample (every 147th at
                // 44.1 kHz), so the sound lies on the same grid as when decoded from the start.
                const int64_t ts = frame_->best_effort_timestamp;
                if (ts == AV_NOPTS_VALUE) {
                    next = dropUntil;
                } else {
                    const int64_t rate =
                        frame_->sample_rate > 0 ? frame_->sample_rate : codec_->sample_rate;
                    const int64_t common = std::gcd(rate, int64_t{kAnalysisRate});
                    const int64_t in = std::llround(static_cast<double>(ts - startTime_) *
                                                    timeBase_ * static_cast<double>(rate));
                    const int64_t step = rate / common;
                    const int64_t offset = ((step - in % step) % step + step) % step;
                    if (offset >= frame_->nb_samples) {
                        av_frame_unref(frame_.get());
                        continue;  // the next frame holds the first sample on the grid
                    }
                    skip = static_cast<int>(offset);
                    next = (in + offset) / step * (kAnalysisRate / common);
                }
                placed = true;
            }
            const Status s = resampler_.Convert(frame_.get(), chunk, skip);
            av_frame_unref(frame_.get());
            if (!s) {
                ++badPackets_;
                continue;
            }
            if (!deliver(chunk)) return false;
        }
    }

    // What the reader learns at the end: nothing (a normal end), or why the sound stopped.
    std::optional<Error> EndOf(int readCode, uint64_t generation, int64_t delivered,
                               int64_t frames) {
        const bool readError = readCode != AVERROR_EOF;
        if (stalled_ || readCode == AVERROR(ETIMEDOUT)) {
            stalled_ = false;
            return Fail(Describe(name_, "the stream stalled: no data for " + WaitedText(timeout_)),
                        Failure::Temporary);
        }
        if (readError && network_)
            return Fail(Describe(name_, "the stream broke off: " + AvErrorText(readCode)),
                        Failure::Temporary);
        if (generation == 0 && delivered == 0) {
            if (badPackets_ > 0 || readError)
                return Fail(Describe(name_, "its audio is damaged: nothing could be decoded"));
            return Fail(Describe(name_, "the audio is empty (zero length)"));
        }
        // Demuxers and decoders that meet a cut or damaged file often just end, or skip ahead,
        // with no error at all: the length the file promised tells it.
        const double decoded = static_cast<double>(frames) / kAnalysisRate;
        const double stopped = span_.known ? span_.end : decoded;
        const bool whole = generation == 0;  // decoded from the start, not from a seek
        const bool stoppedEarly = promised_ > 0 && stopped < promised_ - kLengthTolerance;
        const bool lost = whole && promised_ > 0 && decoded < promised_ - kLengthTolerance;
        const bool cut = whole && cutShort_;
        if (badPackets_ > 0 || readError || stoppedEarly || lost || cut) {
            std::string text = "damaged or truncated audio";
            if (cut && !lost && !stoppedEarly) {
                char seconds[32];
                std::snprintf(seconds, sizeof seconds, "%.1f", decoded);
                text += std::string(
                            ": the file ends part way, without its Ogg stream's last "
                            "page; using the ") +
                        seconds + " s that could be decoded";
            } else if (lost) {
                text += ": " + Fixed(decoded) + " of the " + Fixed(promised_) +
                        " the file promises could be decoded";
                if (span_.known && span_.begin > kLengthTolerance)
                    text += "; the first " + Fixed(span_.begin) + " could not be read";
                if (stoppedEarly) text += "; decoding stopped at " + Fixed(stopped);
            } else if (stoppedEarly) {
                text += ": decoding stopped at " + Fixed(stopped) + " of the " + Fixed(promised_) +
                        " the file promises";
            } else {
                char seconds[32];
                std::snprintf(seconds, sizeof seconds, "%.1f", decoded);
                text += std::string("; using the ") + seconds + " s that could be decoded";
            }
            std::lock_guard lock(warningMutex_);
            warning_ = Describe(name_, text);
        }
        return std::nullopt;
    }

    std::string path_, name_;
    int audioStream_;  // the file's Nth audio stream; -1: FFmpeg's best
    double timeout_;   // seconds a URL or standard input may give nothing; 0: no limit
    std::atomic<bool> stop_{false}, stalled_{false};
    std::atomic<int64_t> deadline_{0};
    StdinReader stdin_{};
    AvioPtr avio_;    // standard input's reader; outlives the input below
    InputPtr input_;  // touched only by the decoder thread once it runs
    CodecPtr codec_;
    PacketPtr packet_;
    FramePtr frame_;
    Resampler resampler_;
    int stream_ = -1;
    double timeBase_ = 0;
    int64_t startTime_ = 0;
    bool seekable_ = false, network_ = false;
    double duration_ = -1;
    double promised_ = -1;   // PromisedSeconds(), or negative
    bool cutShort_ = false;  // an Ogg file that ends part way (OggFileCutShort)
    double zero_ = 0;        // the stream time, in seconds, that PromisedSeconds counts from
    struct Span {
        bool known = false;
        double begin = 0, end = 0;  // seconds from zero_
    } span_;                        // what the frames decoded so far cover (the decoder thread's)
    std::atomic<int> badPackets_{0};
    mutable std::mutex warningMutex_;
    std::string warning_;
    SampleRing ring_{kRingFrames};
    std::thread thread_;
};

class MemorySource final : public AudioSource {
  public:
    MemorySource(std::shared_ptr<const AudioClip> clip, std::string name)
        : shared_(std::move(clip)), clip_(*shared_), name_(std::move(name)) {}

    Result<size_t> Read(float* out, size_t frames) override { return ReadReady(out, frames); }
    Result<size_t> ReadReady(float* out, size_t frames) override {
        std::lock_guard lock(mutex_);
        const size_t from = std::min(next_, clip_.frames());
        const size_t n = std::min(frames, clip_.frames() - from);
        std::memcpy(out, clip_.samples.data() + from * 2, n * 2 * sizeof(float));
        next_ = from + n;
        return n;
    }
    bool ended() const override {
        std::lock_guard lock(mutex_);
        return next_ >= clip_.frames();
    }
    Status Seek(double seconds) override {
        std::lock_guard lock(mutex_);
        next_ = static_cast<size_t>(std::llround(std::max(0.0, seconds) * kAnalysisRate));
        return {};
    }
    void Stop() override {
        std::lock_guard lock(mutex_);
        next_ = clip_.frames();
    }
    double duration() const override { return clip_.seconds(); }
    bool live() const override { return false; }
    Result<std::unique_ptr<AudioSource>> Reopen() const override {
        return std::unique_ptr<AudioSource>(std::make_unique<MemorySource>(shared_, name_));
    }
    double position() const override {
        std::lock_guard lock(mutex_);
        return static_cast<double>(next_) / kAnalysisRate;
    }
    const std::string& name() const override { return name_; }

  private:
    std::shared_ptr<const AudioClip> shared_;
    const AudioClip& clip_;
    std::string name_;
    mutable std::mutex mutex_;
    size_t next_ = 0;
};

}  // namespace

Result<std::unique_ptr<AudioSource>> OpenAudioStream(const std::string& path, int audioStream,
                                                     double timeout) {
    auto source = std::make_unique<StreamSource>(path, audioStream, timeout);
    if (Status s = source->Open(); !s) return s.error();
    return std::unique_ptr<AudioSource>(std::move(source));
}

std::unique_ptr<AudioSource> ClipSource(AudioClip clip, std::string name) {
    return std::make_unique<MemorySource>(std::make_shared<const AudioClip>(std::move(clip)),
                                          std::move(name));
}

Result<AudioClip> ReadAll(AudioSource& source) {
    AudioClip clip;
    constexpr size_t kChunk = 16384;
    for (;;) {
        const size_t at = clip.samples.size();
        clip.samples.resize(at + kChunk * 2);
        Result<size_t> n = source.Read(clip.samples.data() + at, kChunk);
        if (!n) return n.error();
        clip.samples.resize(at + *n * 2);
        if (*n == 0) return clip;
    }
}

}  // namespace orvel
