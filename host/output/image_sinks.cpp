// Picture outputs: one PNG, a numbered PNG sequence (RGB, or RGBA when transparent), and raw
// frames on standard output.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "host/output/output_file.h"
#include "host/output/sink.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace orvel {

namespace {

// Finds the pattern's number field (%d, %Nd or %0Nd, N up to 3 digits), skipping %% pairs:
// returns its position and sets its length, or npos when there is none; `fields` counts them.
size_t FindField(const std::string& p, size_t& length, int& fields) {
    size_t field = std::string::npos;
    fields = 0;
    for (size_t i = 0; i < p.size(); ++i) {
        if (p[i] != '%') continue;
        if (i + 1 < p.size() && p[i + 1] == '%') {
            ++i;
            continue;
        }
        size_t j = i + 1;
        while (j < p.size() && p[j] >= '0' && p[j] <= '9' && j - i < 4) ++j;
        if (j >= p.size() || p[j] != 'd') continue;  // a lone % stays as it is
        if (fields++ == 0) {
            field = i;
            length = j + 1 - i;
        }
        i = j;
    }
    return field;
}

// PNG through libavcodec's encoder (zlib): each row predicted from the one above, which on the
// flower's soft glows gives files less than half the size of stb_image_write's in a third of the
// time (bench/host-speed). With several threads it codes that many frames at once and gives them
// back in order; large frames get fewer threads.
class PngEncoder {
  public:
    // For `threads` at most, RGB24 or RGBA frames of width x height; `name` for messages.
    Status Open(const std::string& name, AVPixelFormat format, int width, int height, int threads) {
        name_ = name;
        const AVCodec* png = avcodec_find_encoder(AV_CODEC_ID_PNG);
        if (!png) return Fail(name + ": no PNG encoder");
        coder_.reset(avcodec_alloc_context3(png));
        packet_.reset(av_packet_alloc());
        if (!coder_ || !packet_) return Fail(name + ": out of memory", Failure::Temporary);
        coder_->width = width;
        coder_->height = height;
        coder_->pix_fmt = format;
        coder_->time_base = {1, 1};
        // Each thread holds a frame and room for its PNG, as large again: 200 MB of them, so
        // four threads at 3840x2160.
        constexpr int64_t kHeldBytes = 200 << 20;
        const int64_t held =
            2 * static_cast<int64_t>(width) * height * (format == AV_PIX_FMT_RGBA ? 4 : 3);
        coder_->thread_count = static_cast<int>(
            std::clamp<int64_t>(kHeldBytes / std::max<int64_t>(1, held), 1, std::max(1, threads)));
        coder_->thread_type = FF_THREAD_FRAME;
        AVDictionary* options = nullptr;
        av_dict_set(&options, "pred", "up", 0);
        const int rc = avcodec_open2(coder_.get(), png, &options);
        av_dict_free(&options);
        if (rc < 0)
            return Fail(name + ": cannot start the PNG encoder: " + AvErrorText(rc),
                        FailureOfAvError(rc));
        return {};
    }
    bool open() const { return coder_ != nullptr; }

    // Codes `frame` (its pts its number; null at the end) and hands every PNG that is ready, in
    // order, to `take` with the number of its frame.
    Status Send(const AVFrame* frame,
                const std::function<Status(int64_t, const uint8_t*, size_t)>& take) {
        if (int rc = avcodec_send_frame(coder_.get(), frame); rc < 0)
            return Fail(name_ + ": cannot make the picture: " + AvErrorText(rc),
                        FailureOfAvError(rc));
        for (;;) {
            const int rc = avcodec_receive_packet(coder_.get(), packet_.get());
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return {};
            if (rc < 0)
                return Fail(name_ + ": cannot make the picture: " + AvErrorText(rc),
                            FailureOfAvError(rc));
            Status s = take(packet_->pts, packet_->data, static_cast<size_t>(packet_->size));
            av_packet_unref(packet_.get());
            if (!s) return s;
        }
    }

  private:
    std::string name_;
    CodecPtr coder_;
    PacketPtr packet_;
};

// One picture as a PNG file, every write checked.
Status WritePng(OutputFile& file, const AVFrame& picture) {
    PngEncoder png;
    if (Status s = png.Open(file.finalPath(), static_cast<AVPixelFormat>(picture.format),
                            picture.width, picture.height, 1);
        !s)
        return s;
    auto write = [&](int64_t, const uint8_t* data, size_t size) { return file.Write(data, size); };
    if (Status s = png.Send(&picture, write); !s) return s;
    return png.Send(nullptr, write);
}

// A name the output would write over that is a folder: said before any work is spent on it.
Status NotAFolder(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return Fail(path + ": is a folder; give a file name");
    return {};
}

class PictureSink final : public FrameSink {
  public:
    PictureSink(std::string path, int64_t frame, bool transparent)
        : path_(std::move(path)), frame_(frame), transparent_(transparent) {}
    AVPixelFormat pixelFormat() const override {
        return transparent_ ? AV_PIX_FMT_RGBA : AV_PIX_FMT_RGB24;
    }
    bool transparent() const override { return transparent_; }
    bool Wants(int64_t frame) const override { return frame == frame_; }
    Status Write(int64_t, FramePtr picture) override {
        written_ = true;
        OutputFile file(path_);
        if (Status s = WritePng(file, *picture); !s) return s;
        return file.Commit();
    }
    Status Finish() override {
        if (!written_) return Fail(path_ + ": the chosen time has no frame");
        return {};
    }

  private:
    std::string path_;
    int64_t frame_;
    bool transparent_;
    bool written_ = false;
};

// Every frame goes to a temporary name beside its final one; only when the last is written are
// they renamed into place, so an earlier sequence of the same name is replaced only by a complete
// one, and a run that fails or is interrupted leaves it as it was (its temporary files go with
// the sink). Frames of a longer earlier run beyond this one's end are not this run's to delete:
// Finish() counts them for the summary.
// The frames are coded on the sink's threads (PngEncoder), several at once, and written in order
// as each is done.
class SequenceSink final : public FrameSink {
  public:
    SequenceSink(std::string pattern, bool transparent, int threads)
        : pattern_(std::move(pattern)), transparent_(transparent), threads_(threads) {}
    AVPixelFormat pixelFormat() const override {
        return transparent_ ? AV_PIX_FMT_RGBA : AV_PIX_FMT_RGB24;
    }
    bool transparent() const override { return transparent_; }
    Status Write(int64_t frame, FramePtr picture) override {
        if (Status s = NotAFolder(ExpandPattern(pattern_, frame + 1)); !s) return s;
        if (!png_.open())
            if (Status s =
                    png_.Open(pattern_, pixelFormat(), picture->width, picture->height, threads_);
                !s)
                return s;
        picture->pts = frame;
        return png_.Send(picture.get(), [this](int64_t n, const uint8_t* data, size_t size) {
            return Keep(n, data, size);
        });
    }
    Status Finish() override {
        if (png_.open())
            if (Status s = png_.Send(nullptr, [this](int64_t n, const uint8_t* data,
                                                     size_t size) { return Keep(n, data, size); });
                !s)
                return s;
        for (OutputFile& file : pending_)
            if (Status s = NotAFolder(file.finalPath()); !s) return s;
        // The first picture last: a sequence whose first picture is there is complete (a rerun
        // of a batch skips it), even after a run stopped part of the way through these renames.
        for (auto file = pending_.rbegin(); file != pending_.rend(); ++file)
            if (Status s = file->Commit(); !s) return s;
        const auto written = static_cast<int64_t>(pending_.size());
        int64_t last = written;
        while (Exists(ExpandPattern(pattern_, last + 1))) ++last;
        if (last > written) {
            const std::string first = ExpandPattern(pattern_, written + 1);
            std::string end = ExpandPattern(pattern_, last);
            // "frames/m031.png to m060.png": the folder once, when both are in it.
            if (const auto slash = first.rfind('/');
                slash != std::string::npos && end.compare(0, slash + 1, first, 0, slash + 1) == 0)
                end.erase(0, slash + 1);
            note_ =
                last == written + 1
                    ? first + " is left from an earlier, longer run; not removed"
                    : first + " to " + end + " are left from an earlier, longer run; not removed";
        }
        return {};
    }
    std::string note() const override { return note_; }

  private:
    static bool Exists(const std::string& path) {
        struct stat st {};
        return lstat(path.c_str(), &st) == 0;
    }
    // Frame `n`'s PNG, under its temporary name until Finish().
    Status Keep(int64_t n, const uint8_t* data, size_t size) {
        OutputFile file(ExpandPattern(pattern_, n + 1));
        if (Status s = file.Write(data, size); !s) return s;
        pending_.push_back(std::move(file));
        return {};
    }

    std::string pattern_;
    bool transparent_;
    int threads_;
    PngEncoder png_;
    std::vector<OutputFile> pending_;
    std::string note_;
};

// A pipe's 64 KiB wake the reader 500 times for each 3840x2160 frame, and the switches between
// the two cost more than the copying: the sink asks for a 1 MiB pipe, the most an unprivileged
// process may (/proc/sys/fs/pipe-max-size). If it is refused, the pipe stays as it is.
constexpr int kPipeBytes = 1 << 20;

// Into a pipe, a frame is not copied but lent (vmsplice): the pipe takes references to the
// frame's own pages, and the reader copies from them. A 4K frame written into a pipe costs the
// kernel fresh pages for every 4 KiB, charged to the cgroup, and a copy: four times the time of
// lending it. A lent frame is held, so the scaler's pool does not write it again, until the
// pipe shows (FIONREAD) that the reader has read past its end; Finish waits for the last ones.
// Anything else (a file, a socket), or a kernel that refuses, gets ordinary writes.
class RawSink final : public FrameSink {
  public:
    RawSink() {
        struct stat st {};
        if (fstat(STDOUT_FILENO, &st) == 0 && S_ISFIFO(st.st_mode)) {
            if (fcntl(STDOUT_FILENO, F_GETPIPE_SZ) < kPipeBytes)
                fcntl(STDOUT_FILENO, F_SETPIPE_SZ, kPipeBytes);
            int unread = 0;
            lend_ = ioctl(STDOUT_FILENO, FIONREAD, &unread) == 0;
        }
    }
    AVPixelFormat pixelFormat() const override { return AV_PIX_FMT_BGRA; }
    Status Write(int64_t, FramePtr picture) override {
        Release();
        const size_t row = static_cast<size_t>(picture->width) * 4;
        // Rows without padding between them go in one piece.
        if (picture->linesize[0] == static_cast<int>(row)) {
            if (Status s = Send(picture->data[0], row * static_cast<size_t>(picture->height)); !s)
                return s;
        } else {
            for (int y = 0; y < picture->height; ++y)
                if (Status s = Send(
                        picture->data[0] + static_cast<ptrdiff_t>(y) * picture->linesize[0], row);
                    !s)
                    return s;
        }
        if (lent_ > 0) {
            heldBytes_ += lent_;
            held_.push_back({sent_, lent_, std::move(picture)});
        }
        lent_ = 0;
        // Small frames may wait in the pipe; a large one is let go as soon as its last part is
        // read (the pipe holds at most 1 MiB of it), so that the pool needs no frame more than
        // with copies.
        WaitUntilHolding(kHeldBytes);
        return {};
    }
    Status Finish() override {
        WaitUntilHolding(0);
        held_.clear();
        return {};
    }

  private:
    static constexpr size_t kHeldBytes = 4 << 20;

    struct Held {
        uint64_t end;  // bytes sent to the pipe up to this frame's end
        size_t bytes;
        FramePtr frame;
    };

    // Lets go of the frames the reader has read to their end.
    void Release() {
        int unread = 0;
        if (held_.empty() || ioctl(STDOUT_FILENO, FIONREAD, &unread) != 0) return;
        // Another writer's bytes in the same pipe count too: the frames are then held longer,
        // never let go early.
        const uint64_t read = sent_ - std::min(sent_, static_cast<uint64_t>(std::max(unread, 0)));
        while (!held_.empty() && held_.front().end <= read) {
            heldBytes_ -= held_.front().bytes;
            held_.pop_front();
        }
    }

    // Until the frames still in the pipe come to no more than `bytes`, or the reader has gone
    // (it will read no more). A reader that keeps up reads the last 1 MiB in well under a
    // millisecond: the first waits only give way to other threads.
    void WaitUntilHolding(size_t bytes) {
        for (int round = 0;; ++round) {
            Release();
            if (heldBytes_ <= bytes) return;
            pollfd p{STDOUT_FILENO, 0, 0};
            if (poll(&p, 1, 0) > 0 && (p.revents & POLLERR)) {
                held_.clear();
                heldBytes_ = 0;
                return;
            }
            if (round < 100)
                std::this_thread::yield();
            else
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }

    Status Send(const uint8_t* p, size_t size) {
        size_t done = 0;
        while (done < size) {
            ssize_t n;
            if (lend_) {
                iovec piece{const_cast<uint8_t*>(p + done), size - done};
                n = vmsplice(STDOUT_FILENO, &piece, 1, 0);
                if (n < 0 && errno != EINTR && errno != EPIPE) {
                    lend_ = false;  // not for this pipe: it gets copies from now on
                    continue;
                }
                if (n > 0) lent_ += static_cast<size_t>(n);
            } else {
                n = ::write(STDOUT_FILENO, p + done, size - done);
            }
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0)
                return Fail(
                    std::string("standard output: cannot write: ") +
                        (errno == EPIPE ? "the reader closed the pipe" : std::strerror(errno)),
                    FailureOfErrno(errno));
            done += static_cast<size_t>(n);
            sent_ += static_cast<uint64_t>(n);
        }
        return {};
    }

    bool lend_ = false;
    size_t lent_ = 0;    // of the frame being sent
    uint64_t sent_ = 0;  // to standard output in all
    std::deque<Held> held_;
    size_t heldBytes_ = 0;
};

}  // namespace

int NumberFieldsIn(const std::string& pattern) {
    size_t length = 0;
    int fields = 0;
    FindField(pattern, length, fields);
    return fields;
}

std::string ExpandPattern(const std::string& pattern, int64_t number) {
    size_t length = 0;
    int fields = 0;
    const size_t field = FindField(pattern, length, fields);
    std::string out;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (i == field) {
            const std::string flags = pattern.substr(i + 1, length - 2);
            const bool zeros = !flags.empty() && flags[0] == '0';
            const size_t width = flags.empty() ? 0 : std::stoul(flags);
            std::string digits = std::to_string(number);
            if (digits.size() < width) digits.insert(0, width - digits.size(), zeros ? '0' : ' ');
            out += digits;
            i += length - 1;
        } else if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == '%') {
            out += '%';
            ++i;
        } else {
            out += pattern[i];
        }
    }
    return out;
}

Status WritePicture(const std::string& path, const uint8_t* rgb, int width, int height,
                    int stride) {
    FramePtr picture(av_frame_alloc());
    if (!picture) return Fail(path + ": out of memory", Failure::Temporary);
    picture->format = AV_PIX_FMT_RGB24;
    picture->width = width;
    picture->height = height;
    picture->data[0] = const_cast<uint8_t*>(rgb);  // read, never written: the encoder copies it
    picture->linesize[0] = stride;
    OutputFile file(path);
    if (Status s = WritePng(file, *picture); !s) return s;
    return file.Commit();
}

std::unique_ptr<FrameSink> OpenPictureSink(const std::string& path, int64_t frame,
                                           bool transparent) {
    return std::make_unique<PictureSink>(path, frame, transparent);
}
std::unique_ptr<FrameSink> OpenSequenceSink(const std::string& pattern, bool transparent,
                                            int threads) {
    return std::make_unique<SequenceSink>(pattern, transparent, threads);
}
std::unique_ptr<FrameSink> OpenRawSink() {
    return std::make_unique<RawSink>();
}

}  // namespace orvel
