// GIF output: one palette for the whole clip, made and used by libavfilter. palettegen can give
// its palette only once it has seen the last frame, so the frames go twice through the filters:
// as they come, into palettegen (which keeps a colour histogram, not the frames) and, losslessly
// coded with FFV1, into a store file beside the output; at Finish() the store is read back
// through paletteuse into the GIF encoder. The store keeps memory bounded for any length and,
// unlike rendering twice, works for sound that can be heard only once (standard input, a capture,
// a stream). Both files are temporary (host/output/output_file.h): a failed run leaves neither.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "host/compose/filter_graph.h"
#include "host/output/output_file.h"
#include "host/output/sink.h"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/opt.h>
}

namespace orvel {

namespace {

// The palette's statistics count every pixel of every frame ("full"): the flower's colours
// weighted by how much of the clip they cover. Ordered (Bayer) dithering softens the glows'
// falloff into the black without the frame-to-frame crawl of error diffusion, and its regular
// pattern costs LZW less: at 480x270 a clip was 4% smaller than with sierra2_4a.
struct PaletteFilter {
    const char* name;
    FilterOptions options;
    AVPixelFormat gives;  // what it gives: a palette (16x16, packed RGB) or the GIF's pictures
};
const PaletteFilter kPaletteGen{"palettegen", {{"stats_mode", "full"}}, AV_PIX_FMT_RGB32};
const PaletteFilter kPaletteUse{
    "paletteuse", {{"dither", "bayer"}, {"bayer_scale", "5"}}, AV_PIX_FMT_PAL8};

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

class GifSink final : public FrameSink {
  public:
    GifSink(const std::string& path, int width, int height, FrameRate rate,
            const std::atomic<bool>* cancel, int threads)
        : gif_(path),
          store_(path),
          width_(width),
          height_(height),
          rate_(rate),
          cancel_(cancel),
          threads_(std::clamp(threads, 1, kSlices)) {}

    Status Open() {
        file_.reset(std::fopen(store_.temporaryPath().c_str(), "w+b"));
        if (!file_)
            return Fail(Name() + ": cannot create the file: " + std::strerror(errno),
                        FailureOfErrno(errno));
        const AVCodec* ffv1 = avcodec_find_encoder(AV_CODEC_ID_FFV1);
        if (!ffv1) return Fail(Name() + ": no FFV1 encoder for the frames");
        coder_.reset(avcodec_alloc_context3(ffv1));
        if (!coder_) return Fail(Name() + ": out of memory", Failure::Temporary);
        coder_->width = width_;
        coder_->height = height_;
        coder_->pix_fmt = AV_PIX_FMT_BGRA;
        coder_->time_base = TimeBase();
        // FFV1 version 3 codes slices in parallel: four take its time per frame from 3.4 ms to
        // 1.4 ms at 480x270, the same size to within 3%; on the threads the run is given.
        coder_->level = 3;
        coder_->thread_count = threads_;
        AVDictionary* options = nullptr;
        av_dict_set_int(&options, "slices", SlicesFor(width_, height_), 0);
        const int rc = avcodec_open2(coder_.get(), ffv1, &options);
        av_dict_free(&options);
        if (rc < 0) return Fail(Name() + ": cannot start the FFV1 encoder: " + AvErrorText(rc));
        packet_.reset(av_packet_alloc());
        if (!packet_) return Fail(Name() + ": out of memory", Failure::Temporary);
        return MakeGraph(palettes_, kPaletteGen, false);
    }

    // palettegen and paletteuse take packed 32-bit RGB: BGRA in memory.
    AVPixelFormat pixelFormat() const override { return AV_PIX_FMT_BGRA; }

    Status Write(int64_t frame, FramePtr picture) override {
        picture->pts = frame;
        // PUSH: palettegen counts the frame now; otherwise it would wait, held, in the graph.
        if (int rc = av_buffersrc_add_frame_flags(
                palettes_.in, picture.get(), AV_BUFFERSRC_FLAG_KEEP_REF | AV_BUFFERSRC_FLAG_PUSH);
            rc < 0)
            return Fail(Name() + ": the palette failed: " + AvErrorText(rc));
        if (int rc = avcodec_send_frame(coder_.get(), picture.get()); rc < 0)
            return Fail(Name() + ": cannot keep the frame: " + AvErrorText(rc),
                        FailureOfAvError(rc));
        return StorePackets();
    }

    Status Finish() override {
        if (int rc = avcodec_send_frame(coder_.get(), nullptr); rc < 0)
            return Fail(Name() + ": cannot keep the frame: " + AvErrorText(rc),
                        FailureOfAvError(rc));
        if (Status s = StorePackets(); !s) return s;
        if (std::fflush(file_.get()) != 0 || std::ferror(file_.get()))
            return Fail(Name() + ": cannot write: " + std::strerror(errno), FailureOfErrno(errno));
        Result<FramePtr> palette = TakePalette();
        if (!palette) return palette.error();
        if (Status s = OpenGif(); !s) return s;
        if (Status s = MakeGraph(dither_, kPaletteUse, true); !s) return s;
        (*palette)->pts = 0;  // it holds from the first frame on
        if (av_buffersrc_add_frame(dither_.palette, palette->get()) < 0 ||
            av_buffersrc_add_frame(dither_.palette, nullptr) < 0)
            return Fail(Name() + ": the palette failed");
        if (Status s = ReplayStore(); !s) return s;
        if (int rc = av_buffersrc_add_frame(dither_.in, nullptr); rc < 0)
            return Fail(Name() + ": the palette failed: " + AvErrorText(rc));
        if (Status s = DrainDither(); !s) return s;
        if (Status s = EncodeGif(nullptr); !s) return s;
        if (int rc = av_write_trailer(output_.get()); rc < 0)
            return Fail(Name() + ": cannot finish: " + AvErrorText(rc), FailureOfAvError(rc));
        if (int rc = avio_closep(&output_->pb); rc < 0)
            return Fail(Name() + ": cannot write: " + AvErrorText(rc), FailureOfAvError(rc));
        return gif_.Commit();
    }

  private:
    // A filter chain: "in" (and for paletteuse "palette", its second input) -> filter -> out.
    struct Graph {
        FilterGraphPtr graph;
        AVFilterContext* in = nullptr;
        AVFilterContext* palette = nullptr;
        AVFilterContext* out = nullptr;
    };

    const std::string& Name() const { return gif_.finalPath(); }
    AVRational TimeBase() const {
        return AVRational{static_cast<int>(rate_.den), static_cast<int>(rate_.num)};
    }

    // [in] (and [palette], its second input) -> the filter -> [out].
    Status MakeGraph(Graph& g, const PaletteFilter& filter, bool withPalette) {
        auto failed = [&](const Error& e) {
            return Fail(Name() + ": cannot set up the palette filters: " + e.message);
        };
        g.graph.reset(avfilter_graph_alloc());
        if (!g.graph) return Fail(Name() + ": out of memory", Failure::Temporary);
        g.graph->nb_threads = 1;  // small pictures: threads would cost more than they give
        AVFilterGraph* graph = g.graph.get();
        Result<AVFilterContext*> in =
            AddSource(graph, width_, height_, AV_PIX_FMT_BGRA, TimeBase());
        if (!in) return failed(in.error());
        g.in = *in;
        Result<AVFilterContext*> middle = AddFilter(graph, filter.name, filter.options);
        if (!middle) return failed(middle.error());
        if (Status s = Link(g.in, *middle); !s) return failed(s.error());
        if (withPalette) {
            Result<AVFilterContext*> palette =
                AddSource(graph, 16, 16, AV_PIX_FMT_BGRA, TimeBase());
            if (!palette) return failed(palette.error());
            g.palette = *palette;
            if (Status s = Link(g.palette, *middle, 1); !s) return failed(s.error());
        }
        Result<AVFilterContext*> out = AddSink(graph, *middle, filter.gives);
        if (!out) return failed(out.error());
        g.out = *out;
        if (const int rc = avfilter_graph_config(graph, nullptr); rc < 0)
            return Fail(Name() + ": cannot set up the palette filters: " + AvErrorText(rc));
        return {};
    }

    // Each FFV1 packet into the store as its size (4 bytes, little-endian) and its bytes.
    Status StorePackets() {
        for (;;) {
            int rc = avcodec_receive_packet(coder_.get(), packet_.get());
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return {};
            if (rc < 0)
                return Fail(Name() + ": cannot keep the frame: " + AvErrorText(rc),
                            FailureOfAvError(rc));
            const auto size = static_cast<uint32_t>(packet_->size);
            const unsigned char head[4] = {
                static_cast<unsigned char>(size), static_cast<unsigned char>(size >> 8),
                static_cast<unsigned char>(size >> 16), static_cast<unsigned char>(size >> 24)};
            const bool written = std::fwrite(head, 1, 4, file_.get()) == 4 &&
                                 std::fwrite(packet_->data, 1, size, file_.get()) == size;
            av_packet_unref(packet_.get());
            if (!written)
                return Fail(Name() + ": cannot write: " + std::strerror(errno),
                            FailureOfErrno(errno));
            ++stored_;
        }
    }

    Result<FramePtr> TakePalette() {
        if (int rc = av_buffersrc_add_frame(palettes_.in, nullptr); rc < 0)
            return Fail(Name() + ": the palette failed: " + AvErrorText(rc));
        FramePtr palette(av_frame_alloc());
        if (!palette) return Fail(Name() + ": out of memory", Failure::Temporary);
        if (int rc = av_buffersink_get_frame(palettes_.out, palette.get()); rc < 0)
            return Fail(Name() + ": the palette failed: " + AvErrorText(rc));
        palettes_.graph.reset();
        return palette;
    }

    Status OpenGif() {
        AVFormatContext* raw = nullptr;
        if (avformat_alloc_output_context2(&raw, nullptr, "gif", gif_.temporaryPath().c_str()) <
                0 ||
            !raw)
            return Fail(Name() + ": cannot set up the GIF writer");
        output_.reset(raw);
        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_GIF);
        if (!codec) return Fail(Name() + ": no GIF encoder");
        encoder_.reset(avcodec_alloc_context3(codec));
        if (!encoder_) return Fail(Name() + ": out of memory", Failure::Temporary);
        encoder_->width = width_;
        encoder_->height = height_;
        encoder_->pix_fmt = AV_PIX_FMT_PAL8;
        encoder_->time_base = TimeBase();
        encoder_->framerate = av_inv_q(TimeBase());
        if (int rc = avcodec_open2(encoder_.get(), codec, nullptr); rc < 0)
            return Fail(Name() + ": cannot start the GIF encoder: " + AvErrorText(rc));
        stream_ = avformat_new_stream(output_.get(), nullptr);
        if (!stream_) return Fail(Name() + ": out of memory", Failure::Temporary);
        avcodec_parameters_from_context(stream_->codecpar, encoder_.get());
        stream_->time_base = encoder_->time_base;
        if (int rc = avio_open(&output_->pb, gif_.temporaryPath().c_str(), AVIO_FLAG_WRITE); rc < 0)
            return Fail(Name() + ": cannot create the file: " + AvErrorText(rc),
                        FailureOfAvError(rc));
        AVDictionary* options = nullptr;
        av_dict_set(&options, "loop", "0", 0);  // for ever
        const int rc = avformat_write_header(output_.get(), &options);
        av_dict_free(&options);
        if (rc < 0)
            return Fail(Name() + ": cannot write the header: " + AvErrorText(rc),
                        FailureOfAvError(rc));
        return {};
    }

    // The store read back in order, each frame decoded and sent through paletteuse.
    Status ReplayStore() {
        std::rewind(file_.get());
        const AVCodec* ffv1 = avcodec_find_decoder(AV_CODEC_ID_FFV1);
        CodecPtr decoder(ffv1 ? avcodec_alloc_context3(ffv1) : nullptr);
        if (!decoder) return Fail(Name() + ": no FFV1 decoder for the frames");
        decoder->width = width_;
        decoder->height = height_;
        decoder->pix_fmt = AV_PIX_FMT_BGRA;
        decoder->time_base = TimeBase();
        decoder->thread_count = threads_;
        decoder->thread_type = FF_THREAD_SLICE;  // frame threads would hold frames back
        // FFV1 version 3 keeps its header in the extradata, which goes to the decoder as a
        // container would pass it.
        if (coder_->extradata_size > 0) {
            decoder->extradata = static_cast<uint8_t*>(av_mallocz(
                static_cast<size_t>(coder_->extradata_size) + AV_INPUT_BUFFER_PADDING_SIZE));
            if (!decoder->extradata) return Fail(Name() + ": out of memory", Failure::Temporary);
            std::memcpy(decoder->extradata, coder_->extradata,
                        static_cast<size_t>(coder_->extradata_size));
            decoder->extradata_size = coder_->extradata_size;
        }
        if (int rc = avcodec_open2(decoder.get(), ffv1, nullptr); rc < 0)
            return Fail(Name() + ": cannot start the FFV1 decoder: " + AvErrorText(rc));
        FramePtr frame(av_frame_alloc());
        if (!frame) return Fail(Name() + ": out of memory", Failure::Temporary);
        auto readFailed = [&] { return Fail(Name() + ": cannot read the kept frames back"); };
        // Each decoded frame through paletteuse; a null packet at the end flushes the decoder.
        auto dither = [&]() -> Status {
            for (;;) {
                const int rc = avcodec_receive_frame(decoder.get(), frame.get());
                if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return {};
                if (rc < 0) return readFailed();
                frame->pts = next_++;
                const int added = av_buffersrc_add_frame(dither_.in, frame.get());
                av_frame_unref(frame.get());
                if (added < 0) return Fail(Name() + ": the palette failed: " + AvErrorText(added));
                if (Status s = DrainDither(); !s) return s;
            }
        };
        for (int64_t n = 0; n < stored_; ++n) {
            if (cancel_ && *cancel_) return Fail("interrupted", Failure::Interrupted);
            unsigned char head[4];
            if (std::fread(head, 1, 4, file_.get()) != 4) return readFailed();
            const uint32_t size =
                head[0] | head[1] << 8 | head[2] << 16 | static_cast<uint32_t>(head[3]) << 24;
            if (size > INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE ||
                av_new_packet(packet_.get(), static_cast<int>(size)) < 0)
                return readFailed();
            const bool read = std::fread(packet_->data, 1, size, file_.get()) == size;
            packet_->pts = n;
            const int sent = read ? avcodec_send_packet(decoder.get(), packet_.get()) : -1;
            av_packet_unref(packet_.get());
            if (sent < 0) return readFailed();
            if (Status s = dither(); !s) return s;
        }
        if (avcodec_send_packet(decoder.get(), nullptr) < 0) return readFailed();
        return dither();
    }

    // Every paletted frame paletteuse has ready, into the GIF encoder.
    Status DrainDither() {
        FramePtr frame(av_frame_alloc());
        if (!frame) return Fail(Name() + ": out of memory", Failure::Temporary);
        for (;;) {
            const int rc = av_buffersink_get_frame(dither_.out, frame.get());
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return {};
            if (rc < 0) return Fail(Name() + ": the palette failed: " + AvErrorText(rc));
            Status s = EncodeGif(frame.get());
            av_frame_unref(frame.get());
            if (!s) return s;
        }
    }

    Status EncodeGif(const AVFrame* frame) {
        if (int rc = avcodec_send_frame(encoder_.get(), frame); rc < 0)
            return Fail(Name() + ": the GIF encoder failed: " + AvErrorText(rc));
        for (;;) {
            int rc = avcodec_receive_packet(encoder_.get(), packet_.get());
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return {};
            if (rc < 0) return Fail(Name() + ": the GIF encoder failed: " + AvErrorText(rc));
            av_packet_rescale_ts(packet_.get(), encoder_->time_base, stream_->time_base);
            packet_->stream_index = stream_->index;
            rc = av_interleaved_write_frame(output_.get(), packet_.get());
            if (rc < 0)
                return Fail(Name() + ": cannot write: " + AvErrorText(rc), FailureOfAvError(rc));
        }
    }

    OutputFile gif_;    // the GIF, under its temporary name until complete
    OutputFile store_;  // the FFV1 frames, never committed: removed with the sink
    std::unique_ptr<std::FILE, FileCloser> file_;  // store_, open; closed before it is removed
    int width_, height_;
    FrameRate rate_;
    const std::atomic<bool>* cancel_;
    static constexpr int kSlices = 4;
    // FFV1 codes a slice of about 3 million pixels at most (4096x4096 in four failed with
    // "Function not implemented"): more slices for a bigger picture, in the counts it takes.
    static int SlicesFor(int width, int height) {
        const int64_t pixels = static_cast<int64_t>(width) * height;
        for (int slices : {kSlices, 6, 9, 12, 16, 24, 30, 36, 42, 48, 56, 64})
            if (pixels / slices <= 3'000'000) return slices;
        return 64;
    }
    const int threads_;  // the FFV1 coder's and decoder's, at most one a slice
    CodecPtr coder_, encoder_;
    PacketPtr packet_;
    Graph palettes_, dither_;
    int64_t stored_ = 0, next_ = 0;
    OutputPtr output_;
    AVStream* stream_ = nullptr;
};

}  // namespace

Result<std::unique_ptr<FrameSink>> OpenGifSink(const std::string& path, int width, int height,
                                               FrameRate rate, const std::atomic<bool>* cancel,
                                               int threads) {
    auto sink = std::make_unique<GifSink>(path, width, height, rate, cancel, threads);
    if (Status s = sink->Open(); !s) return s.error();
    return std::unique_ptr<FrameSink>(std::move(sink));
}

}  // namespace orvel
