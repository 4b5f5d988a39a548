#include "host/output/picture.h"

#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace orvel {

bool IsHdHeight(int height) {
    return height > 576;
}

Result<Scaler> Scaler::Create(SurfaceSize from, int width, int height, AVPixelFormat format,
                              Alpha alpha) {
    Scaler s;
    s.from_ = from;
    s.width_ = width;
    s.height_ = height;
    s.format_ = format;
    s.alpha_ = alpha;
    const bool transparent = alpha == Alpha::Brightness;
    if (transparent) {
        const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
        if (!d || !(d->flags & AV_PIX_FMT_FLAG_ALPHA))
            return Fail("the picture scaler cannot make alpha in this pixel format");
    }
    // Upscaling straight to packed RGB is several times slower in libswscale than to planar
    // formats, so packed outputs are scaled to planar RGB and then packed here.
    const bool packed = format == AV_PIX_FMT_BGRA || format == AV_PIX_FMT_RGB24;
    // The module's fourth lane is not alpha: read the words as BGR0. A transparent picture is
    // scaled opaque and given its alpha afterwards, at the output's size: the opaque picture is
    // the flower premultiplied (over black), which is what scales correctly, and each output
    // pixel's alpha is then exactly the brightness of that pixel.
    s.sws_.reset(sws_getContext(from.width, from.height, AV_PIX_FMT_BGR0, width, height,
                                packed || transparent ? AV_PIX_FMT_GBRP : format,
                                SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr,
                                nullptr, nullptr));
    if (!s.sws_) return Fail("cannot set up the picture scaler");
    if (packed || transparent) {
        Result<FramePtr> planar = s.NewFrame(AV_PIX_FMT_GBRP);
        if (!planar) return planar.error();
        s.planar_ = std::move(*planar);
    }
    if (transparent && format != AV_PIX_FMT_RGBA && format != AV_PIX_FMT_GBRAP) {
        // Same size: only the colours are converted, to the matrix the video output tags.
        s.convert_.reset(sws_getContext(width, height, AV_PIX_FMT_GBRAP, width, height, format,
                                        SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INP,
                                        nullptr, nullptr, nullptr));
        if (!s.convert_) return Fail("cannot set up the picture scaler");
        Result<FramePtr> straight = s.NewFrame(AV_PIX_FMT_GBRAP);
        if (!straight) return straight.error();
        s.straight_ = std::move(*straight);
        const int* matrix = sws_getCoefficients(IsHdHeight(height) ? SWS_CS_ITU709 : SWS_CS_ITU601);
        sws_setColorspaceDetails(s.convert_.get(), matrix, 1, matrix, 0, 0, 1 << 16, 1 << 16);
    }
    return s;
}

Result<FramePtr> Scaler::NewFrame(AVPixelFormat format) const {
    FramePtr frame(av_frame_alloc());
    if (!frame) return Fail("out of memory");
    frame->format = format;
    frame->width = width_;
    frame->height = height_;
    if (av_frame_get_buffer(frame.get(), 0) < 0) return Fail("out of memory");
    return frame;
}

Result<FramePtr> Scaler::Scale(const uint32_t* pixels) const {
    const uint8_t* src[1] = {reinterpret_cast<const uint8_t*>(pixels)};
    const int srcStride[1] = {from_.width * 4};
    if (!planar_) {
        Result<FramePtr> frame = NewFrame(format_);
        if (!frame) return frame;
        sws_scale(sws_.get(), src, srcStride, 0, from_.height, (*frame)->data, (*frame)->linesize);
        return frame;
    }
    sws_scale(sws_.get(), src, srcStride, 0, from_.height, planar_->data, planar_->linesize);
    if (alpha_ == Alpha::Brightness) return Transparent();
    Result<FramePtr> frame = NewFrame(format_);
    if (!frame) return frame;
    const bool bgra = format_ == AV_PIX_FMT_BGRA;
    for (int y = 0; y < height_; ++y) {
        // GBRP keeps green, blue and red in planes 0, 1 and 2.
        const uint8_t* g = planar_->data[0] + static_cast<ptrdiff_t>(y) * planar_->linesize[0];
        const uint8_t* b = planar_->data[1] + static_cast<ptrdiff_t>(y) * planar_->linesize[1];
        const uint8_t* r = planar_->data[2] + static_cast<ptrdiff_t>(y) * planar_->linesize[2];
        uint8_t* out = (*frame)->data[0] + static_cast<ptrdiff_t>(y) * (*frame)->linesize[0];
        if (bgra) {
            for (int x = 0; x < width_; ++x, out += 4) {
                out[0] = b[x];
                out[1] = g[x];
                out[2] = r[x];
                out[3] = 255;
            }
        } else {
            for (int x = 0; x < width_; ++x, out += 3) {
                out[0] = r[x];
                out[1] = g[x];
                out[2] = b[x];
            }
        }
    }
    return frame;
}

// The scaled opaque picture in planar_ to straight colour with the brightness as alpha: packed
// RGBA, planar GBRAP, or GBRAP converted to the YUVA format.
Result<FramePtr> Scaler::Transparent() const {
    const bool rgba = format_ == AV_PIX_FMT_RGBA;
    // A YUVA output converts from straight_, kept from frame to frame; only what leaves is new.
    FramePtr own;  // the output itself when it is RGBA or GBRAP
    if (!straight_) {
        Result<FramePtr> made = NewFrame(format_);
        if (!made) return made;
        own = std::move(*made);
    }
    AVFrame& straight = straight_ ? *straight_ : *own;
    const uint8_t* table = UnpremultiplyTable();
    auto row = [](const AVFrame& f, int plane, int y) {
        return f.data[plane] + static_cast<ptrdiff_t>(y) * f.linesize[plane];
    };
    for (int y = 0; y < height_; ++y) {
        const uint8_t* g = row(*planar_, 0, y);
        const uint8_t* b = row(*planar_, 1, y);
        const uint8_t* r = row(*planar_, 2, y);
        if (rgba) {
            uint8_t* out = row(straight, 0, y);
            for (int x = 0; x < width_; ++x, out += 4) {
                const uint8_t a = std::max({r[x], g[x], b[x]});
                const uint8_t* t = table + a * 256;
                out[0] = t[r[x]];
                out[1] = t[g[x]];
                out[2] = t[b[x]];
                out[3] = a;
            }
        } else {
            uint8_t* G = row(straight, 0, y);
            uint8_t* B = row(straight, 1, y);
            uint8_t* R = row(straight, 2, y);
            uint8_t* A = row(straight, 3, y);
            for (int x = 0; x < width_; ++x) {
                const uint8_t a = std::max({r[x], g[x], b[x]});
                const uint8_t* t = table + a * 256;
                G[x] = t[g[x]];
                B[x] = t[b[x]];
                R[x] = t[r[x]];
                A[x] = a;
            }
        }
    }
    if (!convert_) return own;
    Result<FramePtr> out = NewFrame(format_);
    if (!out) return out;
    sws_scale(convert_.get(), straight.data, straight.linesize, 0, height_, (*out)->data,
              (*out)->linesize);
    return out;
}

}  // namespace orvel
