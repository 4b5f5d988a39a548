// Video output: one video and one audio encoder into a muxer, written to a file under a
// temporary name, or sent to a live URL. Audio is fed ahead of each video frame up to that
// frame's end time, so the muxer interleaves the two closely and the sound track lasts exactly as
// long as the sound given. The muxer and the encoders are the output's row of the format table
// (formats.h): with alpha, ProRes 4444 with PCM in .mov or VP9 with its alpha stream in .webm.
#include <netdb.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <optional>
#include <thread>

#include "host/input/audio_streams.h"
#include "host/io_failure.h"
#include "host/output/encoder_memory.h"
#include "host/output/output_file.h"
#include "host/output/picture.h"
#include "host/output/sink.h"
#include "host/secrets.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

namespace orvel {

namespace {

bool StartsWith(const std::string& s, const char* prefix) {
    return s.rfind(prefix, 0) == 0;
}

// The presets that look ahead little or not at all.
bool IsFastPreset(const std::string& preset) {
    return preset == "ultrafast" || preset == "superfast" || preset == "veryfast";
}

// An encoder row's options ("key=value key=value", "{gop}" for `gop`) into `options`.
void SetOptions(AVDictionary*& options, const char* text, int gop = 0) {
    std::string written = text;
    for (size_t at; (at = written.find("{gop}")) != std::string::npos;)
        written.replace(at, 5, std::to_string(gop));
    if (!written.empty()) av_dict_parse_string(&options, written.c_str(), "=", " ", 0);
}

// The pixel formats the pipeline's scaler makes; others are converted from planar RGB here.
bool ScalerMakes(AVPixelFormat pixels) {
    for (AVPixelFormat p :
         {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUVA420P, AV_PIX_FMT_YUVA444P10LE, AV_PIX_FMT_GBRP,
          AV_PIX_FMT_GBRAP, AV_PIX_FMT_BGRA, AV_PIX_FMT_RGB24, AV_PIX_FMT_RGBA})
        if (pixels == p) return true;
    return false;
}

// How much less CPU an encoder kept to the clock gets than the threads of the sound (the
// niceness it adds, which the threads it starts inherit).
constexpr int kEncoderNiceness = 5;

// Adds `more` to the calling thread's niceness, for good (Linux sets it per thread, and a
// thread starts with its creator's; without the right to, it could not be raised back).
void BeNicer(int more) {
    const auto tid = static_cast<id_t>(syscall(SYS_gettid));
    errno = 0;
    const int now = getpriority(PRIO_PROCESS, tid);
    if (errno == 0) setpriority(PRIO_PROCESS, tid, now + more);
}

// Opens the encoder on a thread of its own made nicer, so that the threads the encoder starts
// are too, while the calling thread keeps its niceness for the threads it starts later.
int OpenNicer(AVCodecContext* codec, const AVCodec* encoder, AVDictionary** options, int more) {
    int rc = 0;
    std::thread opener([&] {
        BeNicer(more);
        rc = avcodec_open2(codec, encoder, options);
    });
    opener.join();
    return rc;
}

// A URL's "host[:port]" ("scheme://user@host:port/path?query").
std::string HostPort(const std::string& url) {
    const auto scheme = url.find("://");
    std::string rest = scheme == std::string::npos ? url : url.substr(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("/?"));
    if (const auto at = rest.rfind('@'); at != std::string::npos) rest = rest.substr(at + 1);
    return rest;
}

// How long closing an SRT connection waits for the far end to acknowledge the end of the stream.
constexpr const char* kSrtLingerSeconds = "10";

// The value of `key` in the URL's query ("" when it is not there).
std::string QueryValue(const std::string& url, const std::string& key) {
    const auto query = url.find('?');
    if (query == std::string::npos) return {};
    for (size_t at = query + 1; at < url.size();) {
        const size_t end = std::min(url.find('&', at), url.size());
        const std::string pair = url.substr(at, end - at);
        if (pair.rfind(key + "=", 0) == 0) return pair.substr(key.size() + 1);
        at = end + 1;
    }
    return {};
}

// Keeping to the clock: a picture this late is dropped rather than encoded.
constexpr auto kMaxLateness = std::chrono::milliseconds(500);

class VideoSink final : public FrameSink {
  public:
    // A file at `path` (written under a temporary name) or a live stream to the URL.
    explicit VideoSink(const std::string& path) : live_(IsLiveOutput(path)), url_(path) {
        if (!live_) file_.emplace(path);
    }

    ~VideoSink() override {
        // SVT-AV1 waits for ever in its close unless told the pictures have ended: a sink that
        // fails or is stopped before Finish() tells it first.
        if (video_ && avcodec_is_open(video_.get()) && !flushed_ &&
            std::strcmp(video_->codec->name, "libsvtav1") == 0) {
            avcodec_send_frame(video_.get(), nullptr);
            PacketPtr scratch(av_packet_alloc());
            while (scratch && avcodec_receive_packet(video_.get(), scratch.get()) >= 0)
                av_packet_unref(scratch.get());
        }
        // A muxer that opens its own files (HLS: its segments) closes them only in its trailer;
        // freed without one, FFmpeg's leaks the open segment. What it writes goes with the
        // unfinished output's temporary and side files.
        if (output_ && headerWritten_ && !trailerWritten_ &&
            (output_->oformat->flags & AVFMT_NOFILE))
            av_write_trailer(output_.get());
    }

    Status Open(const VideoSettings& settings) {
        Result<const OutputFormat*> format = FindOutputFormat(url_);
        if (!format) return format.error();
        const char* muxer = (*format)->muxer;
        const Encoding c =
            settings.encoding ? *settings.encoding : (*format)->EncodingFor(settings.transparent);
        settings_ = settings;
        backlog_ = std::max<int64_t>(2, std::lround(settings.rate.fps() / 10));
        encoded_format_ = c.pixels;
        format_ = ScalerMakes(c.pixels) ? c.pixels : AV_PIX_FMT_GBRP;
        if (format_ != encoded_format_) {
            // 4:4:4 and 10-bit pictures: from the scaler's lossless planar RGB, in the colours
            // the video is tagged with (BT.709 for HD, BT.601 else; limited range).
            converter_.reset(sws_getContext(settings.width, settings.height, format_,
                                            settings.width, settings.height, encoded_format_,
                                            SWS_POINT, nullptr, nullptr, nullptr));
            if (!converter_)
                return Fail(Name() + ": cannot convert the pictures to " +
                            av_get_pix_fmt_name(encoded_format_));
            const int* matrix =
                sws_getCoefficients(IsHdHeight(settings.height) ? SWS_CS_ITU709 : SWS_CS_ITU601);
            sws_setColorspaceDetails(converter_.get(), matrix, 1, matrix, 0, 0, 1 << 16, 1 << 16);
        }
        const std::string& target = live_ ? url_ : file_->temporaryPath();
        AVFormatContext* raw = nullptr;
        int rc = avformat_alloc_output_context2(&raw, nullptr, muxer, target.c_str());
        if (rc < 0 || !raw) return Fail(Name() + ": cannot set up the " + muxer + " writer");
        output_.reset(raw);
        output_->interrupt_callback = {&VideoSink::Interrupted, this};
        if (Status s = OpenVideo(c); !s) return s;
        if (Status s = settings.copyAudioOf.empty() ? OpenAudio(c) : OpenCopy(); !s) return s;
        AVDictionary* io = nullptr;
        if (live_ && settings_.timeout > 0)
            av_dict_set_int(&io, "rw_timeout", std::llround(settings_.timeout * 1e6), 0);
        if (StartsWith(url_, "udp://") || StartsWith(url_, "srt://"))
            av_dict_set(&io, "pkt_size", "1316", 0);  // seven MPEG-TS packets a datagram
        // libsrt closes a live connection at once, dropping what the far end has not yet
        // acknowledged (the last second or more): the close waits for it, as long as a lost
        // connection takes to be noticed, unless the URL says how long itself.
        if (StartsWith(url_, "srt://")) {
            lingers_ = QueryValue(url_, "linger");
            if (lingers_.empty()) av_dict_set(&io, "linger", kSrtLingerSeconds, 0);
        }
        // FFmpeg says "Input/output error" of a host that does not exist: looked up first.
        if (live_)
            if (Status s = LookUp(); !s) {
                av_dict_free(&io);
                return s;
            }
        Watch();
        rc = avio_open2(&output_->pb, target.c_str(), AVIO_FLAG_WRITE, &output_->interrupt_callback,
                        &io);
        av_dict_free(&io);
        // libsrt tells FFmpeg no more of a caller nobody answered (a refusal, or no listener)
        // than "Input/output error", after its connect timeout.
        if (rc == AVERROR(EIO) && StartsWith(url_, "srt://") && !timedOut_)
            return TemporaryError(Name() + ": cannot connect: no SRT listener answered at " +
                                  HostPort(url_) + " (refused, or nothing listening there)");
        if (rc < 0)
            return WriteFailed(live_ ? ": cannot connect: " : ": cannot create the file: ", rc);
        // A muxer that opens its own files (HLS: the playlist and each segment) takes none from
        // here: the file was made only to find that it can be, and the muxer's own writes replace
        // it (left open, it would never be closed).
        if (output_->oformat->flags & AVFMT_NOFILE) avio_closep(&output_->pb);
        for (const auto& [key, value] : settings_.metadata)
            av_dict_set(&output_->metadata, key.c_str(), value.c_str(), 0);
        AVDictionary* options = nullptr;
        // Every muxer of the MP4 family (mp4, mov, ipod, ...) can put its index first, so that
        // a player starts before the whole file is there.
        const AVClass* muxerClass = output_->oformat->priv_class;
        if (muxerClass &&
            av_opt_find(&muxerClass, "movflags", nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ) != nullptr)
            av_dict_set(&options, "movflags", "+faststart", 0);
        // An HLS playlist names every segment (FFmpeg's own default keeps the last five, as for
        // a live stream, so a longer render played only its end), and its segments are named by
        // the output, visible and of this run alone: "song-3fa9c0d1e2b4a5f6-0-000.ts".
        if (file_ && std::strcmp(output_->oformat->name, "hls") == 0) {
            av_dict_set(&options, "hls_playlist_type", "vod", 0);
            av_dict_set(&options, "hls_segment_filename", file_->SideFilePattern("ts").c_str(), 0);
        }
        if (std::strcmp(muxer, "flv") == 0)
            av_dict_set(&options, "flvflags", "no_duration_filesize", 0);  // a stream has neither
        lead_ = HowSoundLeads(muxer);
        // Times before zero (the audio encoder's delay) are kept as they are where the container
        // holds them, rather than every stream moved later by the delay (the pictures then
        // started 21 ms after the sound in Matroska and MPEG-TS).
        if (lead_ != SoundLead::Dropped && settings.copyAudioOf.empty())
            output_->avoid_negative_ts = AVFMT_AVOID_NEG_TS_DISABLED;
        rc = avformat_write_header(output_.get(), &options);
        headerWritten_ = rc >= 0;
        av_dict_free(&options);
        if (rc < 0) return WriteFailed(": cannot write the header: ", rc);
        packet_.reset(av_packet_alloc());
        return {};
    }

    AVPixelFormat pixelFormat() const override { return format_; }
    bool transparent() const override { return settings_.transparent; }
    bool takesSound() const override { return true; }

    // Frames of live sound are made as it is heard; while pictures made before this one still
    // wait for the encoder, scaling this one would only make it later.
    bool Wants(int64_t frame) const override {
        for (int64_t seen = made_.load(); frame + 1 > seen;)
            if (made_.compare_exchange_weak(seen, frame + 1)) break;
        if (!settings_.liveInput || wanted_.load() - taken_.load() < backlog_) {
            ++wanted_;
            return true;
        }
        Dropped();
        return false;
    }

    std::string note() const override {
        if (lingers_.empty() || std::atof(lingers_.c_str()) > 0) return {};
        return "linger=" + lingers_ +
               " in the URL: SRT closed without waiting, and the far end may not have the last "
               "second of the stream";
    }

    std::string warning() const override {
        const int64_t dropped = dropped_.load();
        if (!finished_ || dropped == 0) return {};
        return "the output could not keep up with the sound: " + std::to_string(dropped) + " of " +
               std::to_string(std::max(dropped, made_.load())) +
               " pictures were dropped, the sound kept whole (a faster --preset or a smaller "
               "--size helps)";
    }

    Status WriteSound(const float* stereo, size_t frames) override {
        if (copy_) return {};  // the sound comes from the file as it is
        pending_.insert(pending_.end(), stereo, stereo + frames * 2);
        received_ += frames;
        return {};
    }

    Status Write(int64_t frame, FramePtr picture) override {
        ++taken_;
        // Sound first, up to the end of this frame.
        const auto end =
            static_cast<size_t>(settings_.rate.FrameSeconds(frame + 1) * kAnalysisRate);
        if (copy_) {
            lastFrame_ = frame;
            if (Status s = CopyAudio(settings_.rate.FrameSeconds(frame + 1)); !s) return s;
        } else if (Status s = FeedAudio(std::min(end, received_), false); !s) {
            return s;
        }
        if (paced()) {
            // The sink's thread encodes too (all of it, where the encoder has no threads of its
            // own); by now the threads of the sound have started, at their own niceness.
            if (!started_) BeNicer(kEncoderNiceness);
            // The clock starts with the first frame; a live output fed from a file waits for
            // each frame's time, and a picture that comes too late is dropped, its sound kept.
            const auto at = std::chrono::duration_cast<Clock::duration>(
                std::chrono::duration<double>(settings_.rate.FrameSeconds(frame)));
            const bool first = !started_;
            if (first) start_ = Clock::now() - at;
            started_ = true;
            if (settings_.realTime) std::this_thread::sleep_until(start_ + at);
            if (!first && Clock::now() - (start_ + at) > kMaxLateness) {
                Dropped();
                return {};
            }
        }
        if (converter_) {
            FramePtr converted(av_frame_alloc());
            converted->format = encoded_format_;
            converted->width = picture->width;
            converted->height = picture->height;
            if (!converted || av_frame_get_buffer(converted.get(), 0) < 0)
                return Fail(Name() + ": out of memory", Failure::Temporary);
            sws_scale(converter_.get(), picture->data, picture->linesize, 0, picture->height,
                      converted->data, converted->linesize);
            picture = std::move(converted);
        }
        picture->pts = frame;
        ++encoded_;
        return Encode(video_.get(), videoStream_, picture.get());
    }

    Status Finish() override {
        finished_ = true;
        if (paced())
            finishBy_ = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(kLiveFinishSeconds));
        if (copy_) {
            if (Status s = CopyAudio(settings_.rate.FrameSeconds(lastFrame_ + 1)); !s) return s;
        } else if (Status s = FeedAudio(received_, true); !s) {
            return s;
        }
        flushed_ = true;
        if (Status s = Encode(video_.get(), videoStream_, nullptr); !s) return s;
        if (!copy_)
            if (Status s = Encode(audio_codec_.get(), audioStream_, nullptr); !s) return s;
        Watch();
        trailerWritten_ = true;
        int rc = av_write_trailer(output_.get());
        if (rc < 0) return WriteFailed(": cannot finish: ", rc);
        rc = avio_closep(&output_->pb);
        if (rc < 0) return WriteFailed(": cannot write: ", rc);
        return live_ ? Status{} : file_->Commit();
    }

  private:
    using Clock = std::chrono::steady_clock;

    // One more picture dropped; the first half second of them is told at once.
    void Dropped() const {
        const int64_t now = ++dropped_;
        if (settings_.fallingBehind &&
            now == std::max<int64_t>(1, std::lround(settings_.rate.fps() / 2)))
            settings_.fallingBehind(
                "the output cannot keep up with the sound; pictures are being dropped to keep the "
                "sound whole (a faster --preset or a smaller --size helps)");
    }

    std::string Name() const { return live_ ? MaskSecrets(url_) : file_->finalPath(); }
    bool paced() const { return settings_.realTime || settings_.liveInput; }

    // A blocking write to the network gives up once the timeout passes (never with none).
    void Watch() {
        deadline_ = settings_.timeout > 0 ? (std::chrono::steady_clock::now() +
                                             std::chrono::duration_cast<Clock::duration>(
                                                 std::chrono::duration<double>(settings_.timeout)))
                                                .time_since_epoch()
                                                .count()
                                          : INT64_MAX;
    }
    static int Interrupted(void* self) {
        auto* sink = static_cast<VideoSink*>(self);
        if (!sink->live_) return 0;
        if (std::chrono::steady_clock::now().time_since_epoch().count() < sink->deadline_) return 0;
        sink->timedOut_ = true;
        return 1;
    }
    std::string Cause(int rc) const {
        // Ours, or the protocol's own limit (rw_timeout), whichever came first.
        if (timedOut_ || (live_ && rc == AVERROR(ETIMEDOUT)))
            return "no answer for " + WaitedText(settings_.timeout);
        return AvErrorText(rc);
    }
    // The live URL's host, known to the resolver: an error naming it when it is not.
    Status LookUp() const {
        std::string host = HostPort(url_);
        if (host.starts_with('[')) {
            host = host.substr(1, host.find(']') - 1);  // [::1]:9000
        } else if (const auto colon = host.rfind(':'); colon != std::string::npos) {
            host.resize(colon);
        }
        if (host.empty()) return Fail(Name() + ": no host in the URL");
        addrinfo* found = nullptr;
        const int rc = getaddrinfo(host.c_str(), nullptr, nullptr, &found);
        if (found) freeaddrinfo(found);
        if (rc == 0) return {};
        if (rc == EAI_NONAME || rc == EAI_NODATA)
            return Fail(Name() + ": cannot connect: no host named " + host);
        return TemporaryError(Name() + ": cannot connect: cannot look up " + host + " (" +
                              gai_strerror(rc) + ")");
    }

    // A write, a connection or the end that failed; a live connection may be there again later.
    Error WriteFailed(const std::string& what, int rc) const {
        return Fail(Name() + what + Cause(rc),
                    live_ || timedOut_ ? Failure::Temporary : FailureOfAvError(rc));
    }

    Status OpenVideo(const Encoding& c) {
        const VideoEncoder& encoder = *c.videoEncoder;
        const AVCodec* codec = avcodec_find_encoder_by_name(encoder.name);
        if (!codec) return Fail(Name() + std::string(": no ") + encoder.name + " encoder");
        video_.reset(avcodec_alloc_context3(codec));
        AVCodecContext* v = video_.get();
        v->width = settings_.width;
        v->height = settings_.height;
        v->pix_fmt = encoded_format_;
        // The exact rational rate (30000/1001 for 29.97), so no frame drifts against the sound.
        v->framerate =
            AVRational{static_cast<int>(settings_.rate.num), static_cast<int>(settings_.rate.den)};
        v->time_base = av_inv_q(v->framerate);
        v->color_range = AVCOL_RANGE_MPEG;
        v->colorspace = IsHdHeight(settings_.height) ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
        if (output_->oformat->flags & AVFMT_GLOBALHEADER) v->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        // The thread budget, not the machine's cores: a run given two CPUs of many keeps two busy.
        v->thread_count = std::max(0, settings_.threads);
        AVDictionary* options = nullptr;
        // Constant quality, unless an average bit rate is asked for.
        if (c.crf().given() && settings_.bitRate == 0)
            av_dict_set_int(&options, "crf", settings_.crf, 0);
        // The encoder row's own options and its speed for --preset.
        SetOptions(options, encoder.always);
        if (const int preset = PresetIndex(settings_.preset); preset >= 0)
            if (const char* speed = encoder.speeds[preset]) SetOptions(options, speed);
        if (encoder.appleTag && (std::strcmp(output_->oformat->name, "mp4") == 0 ||
                                 std::strcmp(output_->oformat->name, "mov") == 0))
            v->codec_tag = MKTAG(encoder.appleTag[0], encoder.appleTag[1], encoder.appleTag[2],
                                 encoder.appleTag[3]);
        if (c.video() == AV_CODEC_ID_PRORES) {
            // ProRes has no quality setting of ours: 4444's own rate (the alpha kept in 16
            // bits) for 4:4:4, 422 HQ for 4:2:2.
            av_dict_set(&options, "profile",
                        encoded_format_ == AV_PIX_FMT_YUV422P10LE ? "hq" : "4444", 0);
        }
        if (encoder.memory == EncoderMemory::SvtAv1) {
            // Its pictures grow with the processors it runs on (all of them, by default).
            const int processors = EncoderThreads(1);
            const int fit = FitSvtAv1(PictureBytes(), processors, settings_.memoryBudget);
            if (fit != processors)
                av_dict_set(&options, "svtav1-params", ("lp=" + std::to_string(fit)).c_str(), 0);
        } else if (encoder.memory == EncoderMemory::X264) {
            int lookahead = X264Lookahead(settings_.preset.c_str());
            if (live_) {
                // No look-ahead or reordering delay (the key frames: Rates below).
                av_dict_set(&options, "tune", "zerolatency", 0);
                lookahead = 0;
            } else if (settings_.liveInput && !IsFastPreset(settings_.preset)) {
                // A recording of live sound: the encoder holds a sixth of a second of pictures
                // at most (the slower presets look 40 to 60 frames ahead), so that what it still
                // holds at the end can be finished in time even when it is slower than the sound.
                lookahead =
                    static_cast<int>(std::max<long>(1, std::lround(settings_.rate.fps() / 6)));
                av_dict_set_int(&options, "rc-lookahead", lookahead, 0);
                av_dict_set(&options, "bf", "3", 0);
            }
            FitX264Memory(lookahead, options);
        }
        Rates(c, options);
        // Kept to the clock, the sound comes before the pictures on a busy machine too: the
        // encoder's threads, made as it opens, run at a lower priority than those that read
        // and analyse the sound.
        const int rc = paced() ? OpenNicer(v, codec, &options, kEncoderNiceness)
                               : avcodec_open2(v, codec, &options);
        av_dict_free(&options);
        if (rc < 0) return Fail(Name() + ": cannot start the video encoder: " + AvErrorText(rc));
        AVStream* stream = avformat_new_stream(output_.get(), nullptr);
        if (!stream) return Fail(Name() + ": out of memory", Failure::Temporary);
        avcodec_parameters_from_context(stream->codecpar, v);
        stream->time_base = v->time_base;
        stream->avg_frame_rate = v->framerate;
        videoStream_ = stream;
        return {};
    }

    // The encoder's threads: the run's budget, or where the encoder chooses, `perCpu` of each
    // processor the process may run on.
    int EncoderThreads(double perCpu) const {
        if (settings_.threads > 0) return settings_.threads;
        cpu_set_t set;
        CPU_ZERO(&set);
        const int cpus = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
        return std::max(1, static_cast<int>(cpus * perCpu));
    }
    int64_t PictureBytes() const {
        return av_image_get_buffer_size(encoded_format_, settings_.width, settings_.height, 1);
    }

    // libx264 holds pictures for each of its threads and each frame it looks ahead: at 8192x4352
    // its own choice (one and a half threads a CPU, medium's 40 frames) took 12 GB. Within the
    // memory budget the look-ahead, then the threads, are cut; a picture that fits is encoded
    // as it always was.
    void FitX264Memory(int lookahead, AVDictionary*& options) {
        const int threads = EncoderThreads(1.5);  // libx264's own count: 1.5 a processor
        const X264Frames fit =
            FitX264(PictureBytes(), {threads, lookahead}, settings_.memoryBudget);
        if (fit.lookahead != lookahead) av_dict_set_int(&options, "rc-lookahead", fit.lookahead, 0);
        if (fit.threads != threads) video_->thread_count = fit.threads;
    }

    // The input's audio stream, to be copied packet by packet into a stream of the same codec.
    Status OpenCopy() {
        const std::string& path = settings_.copyAudioOf;
        const std::string name = "--audio-codec copy: " + path;
        AVFormatContext* raw = nullptr;
        if (int rc = avformat_open_input(&raw, path.c_str(), nullptr, nullptr); rc < 0)
            return Fail(name + ": cannot open: " + AvErrorText(rc), FailureOfAvError(rc));
        copy_.reset(raw);
        if (int rc = avformat_find_stream_info(raw, nullptr); rc < 0)
            return Fail(name + ": cannot read the stream layout: " + AvErrorText(rc));
        copyStream_ = settings_.copyAudioStream >= 0
                          ? NthAudioStream(*raw, settings_.copyAudioStream)
                          : av_find_best_stream(raw, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        if (copyStream_ < 0) return Fail(name + ": has no audio stream");
        const AVStream* in = raw->streams[copyStream_];
        const AVCodecDescriptor* codec = avcodec_descriptor_get(in->codecpar->codec_id);
        const std::string shown = codec ? codec->name : "its codec";
        if (!Holds(output_->oformat->name, in->codecpar->codec_id))
            return UsageError(name + ": its sound is " + shown + ", which " + Name() +
                              " cannot hold; leave --audio-codec out to encode it");
        AVStream* out = avformat_new_stream(output_.get(), nullptr);
        if (!out) return Fail(Name() + ": out of memory", Failure::Temporary);
        avcodec_parameters_copy(out->codecpar, in->codecpar);
        out->codecpar->codec_tag = 0;  // the container's own tag for the codec
        out->time_base = in->time_base;
        audioStream_ = out;
        for (unsigned i = 0; i < raw->nb_streams; ++i)
            if (static_cast<int>(i) != copyStream_) raw->streams[i]->discard = AVDISCARD_ALL;
        // The first packet is the one holding the start: packets are copied whole.
        copyStart_ = av_rescale_q(static_cast<int64_t>(std::llround(settings_.copyFrom * 1e6)),
                                  AVRational{1, 1000000}, in->time_base);
        if (in->start_time != AV_NOPTS_VALUE) copyStart_ += in->start_time;
        if (settings_.copyFrom > 0)
            av_seek_frame(raw, copyStream_, copyStart_, AVSEEK_FLAG_BACKWARD);
        copyPacket_.reset(av_packet_alloc());
        return {};
    }

    // Copies the input's audio packets that begin before `until` seconds of the output.
    Status CopyAudio(double until) {
        const AVStream* in = copy_->streams[copyStream_];
        const int64_t end = copyStart_ + av_rescale_q(static_cast<int64_t>(until * 1e6),
                                                      AVRational{1, 1000000}, in->time_base);
        AVPacket* p = copyPacket_.get();
        for (;;) {
            if (!copyHeld_) {
                const int rc = av_read_frame(copy_.get(), p);
                if (rc == AVERROR_EOF) return {};
                if (rc < 0)
                    return Fail("--audio-codec copy: " + settings_.copyAudioOf +
                                    ": cannot read: " + AvErrorText(rc),
                                FailureOfAvError(rc));
                if (p->stream_index != copyStream_ || p->pts == AV_NOPTS_VALUE) {
                    av_packet_unref(p);
                    continue;
                }
                copyHeld_ = true;
            }
            if (p->pts >= end) return {};  // for a later picture, or past the end
            copyHeld_ = false;
            if (p->pts + p->duration <= copyStart_) {  // before the start
                av_packet_unref(p);
                continue;
            }
            p->pts -= copyStart_;
            p->dts = p->dts == AV_NOPTS_VALUE ? p->pts : p->dts - copyStart_;
            p->stream_index = audioStream_->index;
            av_packet_rescale_ts(p, in->time_base, audioStream_->time_base);
            Watch();
            if (const int rc = av_interleaved_write_frame(output_.get(), p); rc < 0)
                return WriteFailed(live_ ? ": the connection was lost: " : ": cannot write: ", rc);
        }
    }

    // The bit rates and the key frames. A live stream is bounded by default, as streaming
    // services want: to StreamingBitRate, or --bitrate, with a buffer of a second, and with a
    // key frame every 2 s so that a viewer who joins late sees pictures soon. A fixed interval
    // has no key frames at scene cuts (x264 made one every 0.33 s on the flower's beats).
    void Rates(const Encoding& c, AVDictionary*& options) {
        AVCodecContext* v = video_.get();
        const double fps = settings_.rate.fps();
        int64_t maxRate = settings_.maxRate;
        if (maxRate == 0 && live_)
            maxRate = settings_.bitRate > 0
                          ? settings_.bitRate
                          : StreamingBitRate(settings_.width, settings_.height, fps);
        if (c.crf().given()) {
            v->bit_rate = settings_.bitRate;
            v->rc_max_rate = maxRate;
            v->rc_buffer_size = static_cast<int>(
                std::min<int64_t>(INT32_MAX, live_ ? maxRate : 2 * maxRate));  // bits
        }
        const double keyint = settings_.keyint > 0 ? settings_.keyint : (live_ ? 2.0 : 0.0);
        if (keyint <= 0) return;
        const int gop = std::max(1, static_cast<int>(std::lround(keyint * fps)));
        v->gop_size = gop;
        v->keyint_min = gop;
        SetOptions(options, c.videoEncoder->keyFrames, gop);
    }

    Status OpenAudio(const Encoding& c) {
        const AVCodec* codec = avcodec_find_encoder_by_name(c.audioCodec->encoder);
        if (!codec) return Fail(Name() + std::string(": no ") + c.audioCodec->encoder + " encoder");
        audio_codec_.reset(avcodec_alloc_context3(codec));
        AVCodecContext* a = audio_codec_.get();
        a->sample_rate = kAnalysisRate;
        a->ch_layout = AV_CHANNEL_LAYOUT_STEREO;
        a->bit_rate = settings_.audioBitRate > 0 ? settings_.audioBitRate : c.audioBitRate();
        a->time_base = AVRational{1, kAnalysisRate};
        a->sample_fmt = AV_SAMPLE_FMT_NONE;
        for (const AVSampleFormat* f = codec->sample_fmts; f && *f != AV_SAMPLE_FMT_NONE; ++f)
            if (*f == AV_SAMPLE_FMT_FLTP || *f == AV_SAMPLE_FMT_FLT || *f == AV_SAMPLE_FMT_S16) {
                a->sample_fmt = *f;
                break;
            }
        if (a->sample_fmt == AV_SAMPLE_FMT_NONE)
            return Fail(Name() + ": the audio encoder takes no sample format the host makes");
        if (output_->oformat->flags & AVFMT_GLOBALHEADER) a->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        const int rc = avcodec_open2(a, codec, nullptr);
        if (rc < 0) return Fail(Name() + ": cannot start the audio encoder: " + AvErrorText(rc));
        chunk_ = a->frame_size > 0 && !(codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE)
                     ? a->frame_size
                     : 1024;
        AVStream* stream = avformat_new_stream(output_.get(), nullptr);
        if (!stream) return Fail(Name() + ": out of memory", Failure::Temporary);
        avcodec_parameters_from_context(stream->codecpar, a);
        stream->time_base = a->time_base;
        audioStream_ = stream;
        return {};
    }

    // Encodes whole chunks of the sound up to sample frame `until`; at the end also the last,
    // shorter chunk (padded with silence if the encoder needs whole chunks).
    Status FeedAudio(size_t until, bool last) {
        AVCodecContext* a = audio_codec_.get();
        // PCM takes chunks of any size, so its last is as short as the sound.
        const bool smallLast = a->codec->capabilities &
                               (AV_CODEC_CAP_SMALL_LAST_FRAME | AV_CODEC_CAP_VARIABLE_FRAME_SIZE);
        size_t used = 0;  // frames of pending_ encoded
        Status status;
        while (fed_ < until) {
            const size_t left = received_ - fed_;
            if (left < static_cast<size_t>(chunk_) && !last) break;
            if (until - fed_ < static_cast<size_t>(chunk_) && !last) break;
            const int count = static_cast<int>(std::min<size_t>(chunk_, left));
            FramePtr frame(av_frame_alloc());
            frame->format = a->sample_fmt;
            frame->sample_rate = kAnalysisRate;
            av_channel_layout_copy(&frame->ch_layout, &a->ch_layout);
            frame->nb_samples = smallLast ? count : chunk_;
            if (av_frame_get_buffer(frame.get(), 0) < 0) {
                status = Fail(Name() + ": out of memory", Failure::Temporary);
                break;
            }
            const float* src = pending_.data() + used * 2;
            for (int i = 0; i < frame->nb_samples; ++i) {
                const float l = i < count ? src[2 * i] : 0.0f;
                const float r = i < count ? src[2 * i + 1] : 0.0f;
                switch (a->sample_fmt) {
                    case AV_SAMPLE_FMT_FLTP:
                        reinterpret_cast<float*>(frame->data[0])[i] = l;
                        reinterpret_cast<float*>(frame->data[1])[i] = r;
                        break;
                    case AV_SAMPLE_FMT_FLT:
                        reinterpret_cast<float*>(frame->data[0])[2 * i] = l;
                        reinterpret_cast<float*>(frame->data[0])[2 * i + 1] = r;
                        break;
                    default:
                        reinterpret_cast<int16_t*>(frame->data[0])[2 * i] =
                            static_cast<int16_t>(std::clamp(l, -1.0f, 1.0f) * 32767.0f);
                        reinterpret_cast<int16_t*>(frame->data[0])[2 * i + 1] =
                            static_cast<int16_t>(std::clamp(r, -1.0f, 1.0f) * 32767.0f);
                }
            }
            frame->pts = static_cast<int64_t>(fed_);
            fed_ += static_cast<size_t>(count);
            used += static_cast<size_t>(count);
            if (status = Encode(a, audioStream_, frame.get()); !status) break;
        }
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<ptrdiff_t>(used * 2));
        return status;
    }

    // FFmpeg's encode order: send a frame (null to flush), then write every packet it yields.
    // Kept to the clock, the video's flush stops when its time is up (once it has a picture),
    // and what the encoder still holds is dropped.
    Status Encode(AVCodecContext* codec, AVStream* stream, const AVFrame* frame) {
        int rc = avcodec_send_frame(codec, frame);
        if (rc < 0) return Fail(Name() + ": the encoder failed: " + AvErrorText(rc));
        const bool video = codec == video_.get();
        for (;;) {
            // A video always keeps its first picture, however long that takes.
            if (video && !frame && paced() && returned_ > 0 && Clock::now() > finishBy_) {
                dropped_ += encoded_ - returned_;
                return {};
            }
            rc = avcodec_receive_packet(codec, packet_.get());
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return {};
            if (rc < 0) return Fail(Name() + ": the encoder failed: " + AvErrorText(rc));
            av_packet_rescale_ts(packet_.get(), codec->time_base, stream->time_base);
            packet_->stream_index = stream->index;
            if (!video && settings_.copyAudioOf.empty() && !PlaceSound(*codec, *stream, *packet_)) {
                av_packet_unref(packet_.get());
                continue;
            }
            returned_ += video;
            Watch();
            rc = av_interleaved_write_frame(output_.get(), packet_.get());
            if (rc < 0)
                return WriteFailed(live_ ? ": the connection was lost: " : ": cannot write: ", rc);
        }
    }

    // How a container holds the audio encoder's delay (AAC's 1024 samples, Opus's 312), so that
    // the first sound given plays with the first picture, both at zero.
    enum class SoundLead {
        EditList,    // the MP4 family: an edit list hides the delay's samples
        CodecDelay,  // Opus in Matroska: the track's stated delay; its packets from zero
        Negative,    // Matroska, MPEG-TS: the delay's packets at their times before zero
        Dropped,     // FLV, whose times cannot go below zero: packets wholly before it dropped
    };
    SoundLead HowSoundLeads(const char* muxer) const {
        const AVClass* muxerClass = output_->oformat->priv_class;
        if (muxerClass &&
            av_opt_find(&muxerClass, "movflags", nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ) != nullptr)
            return SoundLead::EditList;
        const bool matroska =
            std::strcmp(muxer, "matroska") == 0 || std::strcmp(muxer, "webm") == 0;
        if (matroska && audioStream_ && audioStream_->codecpar->codec_id == AV_CODEC_ID_OPUS)
            return SoundLead::CodecDelay;
        if (matroska || std::strcmp(muxer, "mpegts") == 0) return SoundLead::Negative;
        return SoundLead::Dropped;
    }

    // Moves an encoded sound packet to where the container wants it; false to leave it out.
    bool PlaceSound(const AVCodecContext& codec, const AVStream& stream, AVPacket& packet) const {
        if (packet.pts == AV_NOPTS_VALUE) return true;
        switch (lead_) {
            case SoundLead::EditList:
            case SoundLead::Negative:
                return true;
            case SoundLead::CodecDelay: {
                const int64_t delay = av_rescale_q(
                    codec.initial_padding, AVRational{1, codec.sample_rate}, stream.time_base);
                packet.pts += delay;
                if (packet.dts != AV_NOPTS_VALUE) packet.dts += delay;
                return true;
            }
            case SoundLead::Dropped:
                return packet.pts + packet.duration > 0;
        }
        return true;
    }

    bool live_;
    SoundLead lead_ = SoundLead::EditList;
    std::string url_;
    std::string lingers_;             // an SRT URL's own linger, if it gives one
    std::optional<OutputFile> file_;  // none for a live output
    std::vector<float> pending_;      // sound received but not yet encoded
    size_t received_ = 0;             // sample frames received in all
    VideoSettings settings_;
    AVPixelFormat format_ = AV_PIX_FMT_YUV420P;          // what the sink takes
    AVPixelFormat encoded_format_ = AV_PIX_FMT_YUV420P;  // what the encoder takes
    SwsPtr converter_;                                   // from one to the other, where they differ
    std::atomic<int64_t> deadline_{0};
    bool timedOut_ = false, started_ = false;
    Clock::time_point start_;  // when frame 0 was due, kept to the clock
    // Kept to the clock: frames offered, pictures wanted (both counted in Wants, on the
    // pipeline's thread), pictures taken by Write, and pictures dropped; pictures given to the
    // video encoder and packets it gave back.
    mutable std::atomic<int64_t> made_{0}, wanted_{0}, dropped_{0};
    std::atomic<int64_t> taken_{0};
    int64_t backlog_ = 2;  // pictures a live input's picture may wait behind (a tenth of a second)
    int64_t encoded_ = 0, returned_ = 0;
    std::atomic<bool> finished_{false};
    bool flushed_ = false;  // the video encoder has been told the pictures end
    bool headerWritten_ = false, trailerWritten_ = false;
    Clock::time_point finishBy_;
    OutputPtr output_;
    CodecPtr video_, audio_codec_;
    InputPtr copy_;  // the file whose sound is copied as it is, if so
    int copyStream_ = -1;
    int64_t copyStart_ = 0;  // in its stream's time base
    PacketPtr copyPacket_;
    bool copyHeld_ = false;  // copyPacket_ holds a packet read but not yet written
    int64_t lastFrame_ = 0;
    AVStream* videoStream_ = nullptr;
    AVStream* audioStream_ = nullptr;
    PacketPtr packet_;
    int chunk_ = 1024;
    size_t fed_ = 0;
};

Result<std::unique_ptr<FrameSink>> Opened(std::unique_ptr<VideoSink> sink,
                                          const VideoSettings& settings) {
    if (Status s = sink->Open(settings); !s) return s.error();
    return std::unique_ptr<FrameSink>(std::move(sink));
}

}  // namespace

Result<std::unique_ptr<FrameSink>> OpenVideoSink(const std::string& path,
                                                 const VideoSettings& settings) {
    return Opened(std::make_unique<VideoSink>(path), settings);
}

Result<std::unique_ptr<FrameSink>> OpenLiveSink(const std::string& url,
                                                const VideoSettings& settings) {
    return Opened(std::make_unique<VideoSink>(url), settings);
}

}  // namespace orvel
