#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "host/audio.h"
#include "host/av_owners.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace orvel {

namespace {

// Converts decoded frames to interleaved stereo float at kAnalysisRate and appends them.
class Resampler {
  public:
    Status Open(const AVCodecContext& codec) {
        AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
        AVChannelLayout in{};
        if (codec.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || codec.ch_layout.nb_channels <= 0)
            av_channel_layout_default(
                &in, codec.ch_layout.nb_channels > 0 ? codec.ch_layout.nb_channels : 1);
        else
            av_channel_layout_copy(&in, &codec.ch_layout);
        SwrContext* raw = nullptr;
        int rc = swr_alloc_set_opts2(&raw, &stereo, AV_SAMPLE_FMT_FLT, kAnalysisRate, &in,
                                     codec.sample_fmt, codec.sample_rate, 0, nullptr);
        av_channel_layout_uninit(&in);
        swr_.reset(raw);
        if (rc < 0) return Fail(AvErrorText(rc));
        // A mono source is heard at full level in both ears: copy it, rather than spread it as a
        // centre channel 3 dB down.
        if (codec.ch_layout.nb_channels == 1)
            av_opt_set_double(swr_.get(), "center_mix_level", 1.0, 0);
        if ((rc = swr_init(swr_.get())) < 0) return Fail(AvErrorText(rc));
        return {};
    }

    // frame == nullptr drains what the resampler still holds.
    Status Append(const AVFrame* frame, std::vector<float>& out) {
        const int inCount = frame ? frame->nb_samples : 0;
        const int room = swr_get_out_samples(swr_.get(), inCount);
        if (room < 0) return Fail(AvErrorText(room));
        const size_t at = out.size();
        out.resize(at + static_cast<size_t>(room) * 2);
        uint8_t* dst = reinterpret_cast<uint8_t*>(out.data() + at);
        const int got = swr_convert(
            swr_.get(), &dst, room,
            frame ? const_cast<const uint8_t**>(frame->extended_data) : nullptr, inCount);
        if (got < 0) {
            out.resize(at);
            return Fail(AvErrorText(got));
        }
        out.resize(at + static_cast<size_t>(got) * 2);
        // A float source can hold NaN, infinities or values far past full scale, which the AAC
        // encoder refuses; the clip holds -1..1 only: such samples become silence or are clipped.
        for (size_t i = at; i < out.size(); ++i)
            out[i] = std::isfinite(out[i]) ? std::clamp(out[i], -1.0f, 1.0f) : 0.0f;
        return {};
    }

  private:
    SwrPtr swr_;
};

constexpr const char* kUnreadable = "not an audio or video file FFmpeg can read";

std::string Describe(const std::string& path, const std::string& cause) {
    return path + ": " + cause;
}

}  // namespace

Result<DecodedAudio> DecodeAudioFile(const std::string& path) {
    AVFormatContext* rawInput = nullptr;
    int rc = avformat_open_input(&rawInput, path.c_str(), nullptr, nullptr);
    if (rc < 0) {
        if (rc == AVERROR(ENOENT)) return Fail(Describe(path, "no such file"));
        if (rc == AVERROR(EACCES)) return Fail(Describe(path, "permission denied"));
        if (rc == AVERROR_INVALIDDATA || rc == AVERROR(EINVAL))
            return Fail(Describe(path, kUnreadable));
        return Fail(Describe(path, "cannot open: " + AvErrorText(rc)));
    }
    InputPtr input(rawInput);
    if ((rc = avformat_find_stream_info(input.get(), nullptr)) < 0)
        return Fail(Describe(path, "cannot read the stream layout: " + AvErrorText(rc)));

    const AVCodec* decoder = nullptr;
    const int stream = av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (stream == AVERROR_STREAM_NOT_FOUND) {
        // Random bytes can pass a format's probe as a stream of nothing (an "mp3" of no
        // channels): only a file with real pictures in it is a video without sound.
        bool pictures = false;
        for (unsigned i = 0; i < input->nb_streams; ++i)
            pictures |= input->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
                        input->streams[i]->codecpar->width > 0 &&
                        !(input->streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC);
        return Fail(Describe(path, pictures ? "has no audio stream" : kUnreadable));
    }
    if (stream < 0 || !decoder) return Fail(Describe(path, "no decoder for its audio stream"));
    // Only the chosen stream's packets are wanted; the demuxer may skip the others.
    for (unsigned i = 0; i < input->nb_streams; ++i)
        if (static_cast<int>(i) != stream) input->streams[i]->discard = AVDISCARD_ALL;

    CodecPtr codec(avcodec_alloc_context3(decoder));
    if (!codec) return Fail(Describe(path, "out of memory"));
    avcodec_parameters_to_context(codec.get(), input->streams[stream]->codecpar);
    codec->pkt_timebase = input->streams[stream]->time_base;
    if ((rc = avcodec_open2(codec.get(), decoder, nullptr)) < 0)
        return Fail(Describe(path, "cannot open the audio decoder: " + AvErrorText(rc)));
    if (codec->sample_rate <= 0) return Fail(Describe(path, "audio stream has no sample rate"));

    Resampler resampler;
    if (Status s = resampler.Open(*codec); !s)
        return Fail(Describe(path, "cannot convert its audio: " + s.message()));

    DecodedAudio decoded;
    std::vector<float>& out = decoded.clip.samples;
    // Room for the whole track at once where its length is known, so that a long file is not
    // copied again and again as it grows.
    if (input->duration > 0 && input->duration < int64_t{24} * 3600 * AV_TIME_BASE)
        out.reserve(static_cast<size_t>(static_cast<double>(input->duration) / AV_TIME_BASE *
                                            kAnalysisRate * 1.01 +
                                        kAnalysisRate) *
                    2);
    PacketPtr packet(av_packet_alloc());
    FramePtr frame(av_frame_alloc());
    int badPackets = 0;
    bool readError = false;

    // FFmpeg's decode order: send a packet, receive every frame it yields; at the end send a
    // null packet and receive the rest.
    auto receiveAll = [&]() -> Status {
        for (;;) {
            const int r = avcodec_receive_frame(codec.get(), frame.get());
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return {};
            if (r < 0) {
                ++badPackets;
                return {};
            }
            Status s = resampler.Append(frame.get(), out);
            av_frame_unref(frame.get());
            if (!s) return s;
        }
    };

    for (;;) {
        rc = av_read_frame(input.get(), packet.get());
        if (rc == AVERROR_EOF) break;
        if (rc < 0) {
            readError = true;
            break;
        }
        if (packet->stream_index == stream) {
            if (avcodec_send_packet(codec.get(), packet.get()) < 0) ++badPackets;
            if (Status s = receiveAll(); !s) return Fail(Describe(path, s.message()));
        }
        av_packet_unref(packet.get());
    }
    avcodec_send_packet(codec.get(), nullptr);
    if (Status s = receiveAll(); !s) return Fail(Describe(path, s.message()));
    if (Status s = resampler.Append(nullptr, out); !s) return Fail(Describe(path, s.message()));

    if (decoded.clip.frames() == 0) {
        if (badPackets > 0 || readError)
            return Fail(Describe(path, "its audio is damaged: nothing could be decoded"));
        return Fail(Describe(path, "the audio is empty (zero length)"));
    }
    if (badPackets > 0 || readError) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.1f", decoded.clip.seconds());
        decoded.warning = Describe(path, std::string("damaged or truncated audio; using the ") +
                                             seconds + " s that could be decoded");
    }
    return decoded;
}

AudioSpan Slice(const AudioClip& clip, double start, double duration) {
    const size_t total = clip.frames();
    size_t from = static_cast<size_t>(std::max(0.0, start) * kAnalysisRate + 0.5);
    if (from > total) from = total;
    size_t to = total;
    if (duration >= 0) {
        const size_t want = static_cast<size_t>(duration * kAnalysisRate + 0.5);
        if (want < total - from) to = from + want;
    }
    return AudioSpan{clip.samples.data() + from * 2, to - from};
}

}  // namespace orvel
