#include "host/picture.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace orvel {

Result<Scaler> Scaler::Create(SurfaceSize from, int width, int height, AVPixelFormat format) {
    Scaler s;
    s.from_ = from;
    s.width_ = width;
    s.height_ = height;
    s.format_ = format;
    // Upscaling straight to packed RGB is several times slower in libswscale than to planar
    // formats, so packed outputs are scaled to planar RGB and then packed here.
    const bool packed = format == AV_PIX_FMT_BGRA || format == AV_PIX_FMT_RGB24;
    // The module's fourth lane is not alpha: read the words as BGR0; outputs are opaque.
    s.sws_.reset(sws_getContext(
        from.width, from.height, AV_PIX_FMT_BGR0, width, height, packed ? AV_PIX_FMT_GBRP : format,
        SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr));
    if (!s.sws_) return Fail("cannot set up the picture scaler");
    if (packed) {
        s.planar_.reset(av_frame_alloc());
        if (!s.planar_) return Fail("out of memory");
        s.planar_->format = AV_PIX_FMT_GBRP;
        s.planar_->width = width;
        s.planar_->height = height;
        if (av_frame_get_buffer(s.planar_.get(), 0) < 0) return Fail("out of memory");
    }
    return s;
}

Result<FramePtr> Scaler::Scale(const uint32_t* pixels) const {
    FramePtr frame(av_frame_alloc());
    if (!frame) return Fail("out of memory");
    frame->format = format_;
    frame->width = width_;
    frame->height = height_;
    if (av_frame_get_buffer(frame.get(), 0) < 0) return Fail("out of memory");
    const uint8_t* src[1] = {reinterpret_cast<const uint8_t*>(pixels)};
    const int srcStride[1] = {from_.width * 4};
    if (!planar_) {
        sws_scale(sws_.get(), src, srcStride, 0, from_.height, frame->data, frame->linesize);
        return frame;
    }
    sws_scale(sws_.get(), src, srcStride, 0, from_.height, planar_->data, planar_->linesize);
    const bool bgra = format_ == AV_PIX_FMT_BGRA;
    for (int y = 0; y < height_; ++y) {
        // GBRP keeps green, blue and red in planes 0, 1 and 2.
        const uint8_t* g = planar_->data[0] + static_cast<ptrdiff_t>(y) * planar_->linesize[0];
        const uint8_t* b = planar_->data[1] + static_cast<ptrdiff_t>(y) * planar_->linesize[1];
        const uint8_t* r = planar_->data[2] + static_cast<ptrdiff_t>(y) * planar_->linesize[2];
        uint8_t* out = frame->data[0] + static_cast<ptrdiff_t>(y) * frame->linesize[0];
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

}  // namespace orvel
