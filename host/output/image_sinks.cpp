// Picture outputs: one PNG, a numbered PNG sequence (RGB, or RGBA when transparent), and raw
// frames on standard output.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "host/output/output_file.h"
#include "host/output/sink.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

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

// RGB (or, with 4 `channels`, RGBA) rows as PNG bytes in memory, written to `file` with every
// write checked.
Status WritePng(OutputFile& file, const uint8_t* rgb, int width, int height, int stride,
                int channels = 3) {
    int size = 0;
    std::unique_ptr<unsigned char, decltype(&std::free)> png(
        stbi_write_png_to_mem(rgb, stride, width, height, channels, &size), &std::free);
    if (!png) return Fail(file.finalPath() + ": out of memory for the picture");
    return file.Write(png.get(), static_cast<size_t>(size));
}

Status WritePng(OutputFile& file, const AVFrame& picture) {
    return WritePng(file, picture.data[0], picture.width, picture.height, picture.linesize[0],
                    picture.format == AV_PIX_FMT_RGBA ? 4 : 3);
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
class SequenceSink final : public FrameSink {
  public:
    SequenceSink(std::string pattern, bool transparent)
        : pattern_(std::move(pattern)), transparent_(transparent) {}
    AVPixelFormat pixelFormat() const override {
        return transparent_ ? AV_PIX_FMT_RGBA : AV_PIX_FMT_RGB24;
    }
    bool transparent() const override { return transparent_; }
    Status Write(int64_t frame, FramePtr picture) override {
        const std::string name = ExpandPattern(pattern_, frame + 1);
        if (Status s = NotAFolder(name); !s) return s;
        OutputFile file(name);
        if (Status s = WritePng(file, *picture); !s) return s;
        pending_.push_back(std::move(file));
        return {};
    }
    Status Finish() override {
        for (OutputFile& file : pending_)
            if (Status s = NotAFolder(file.finalPath()); !s) return s;
        for (OutputFile& file : pending_)
            if (Status s = file.Commit(); !s) return s;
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

    std::string pattern_;
    bool transparent_;
    std::vector<OutputFile> pending_;
    std::string note_;
};

class RawSink final : public FrameSink {
  public:
    AVPixelFormat pixelFormat() const override { return AV_PIX_FMT_BGRA; }
    Status Write(int64_t, FramePtr picture) override {
        const size_t row = static_cast<size_t>(picture->width) * 4;
        for (int y = 0; y < picture->height; ++y) {
            const uint8_t* p = picture->data[0] + static_cast<ptrdiff_t>(y) * picture->linesize[0];
            size_t done = 0;
            while (done < row) {
                const ssize_t n = ::write(STDOUT_FILENO, p + done, row - done);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0)
                    return Fail(
                        std::string("standard output: cannot write: ") +
                            (errno == EPIPE ? "the reader closed the pipe" : std::strerror(errno)),
                        FailureOfErrno(errno));
                done += static_cast<size_t>(n);
            }
        }
        return {};
    }
    Status Finish() override { return {}; }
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
    OutputFile file(path);
    if (Status s = WritePng(file, rgb, width, height, stride); !s) return s;
    return file.Commit();
}

std::unique_ptr<FrameSink> OpenPictureSink(const std::string& path, int64_t frame,
                                           bool transparent) {
    return std::make_unique<PictureSink>(path, frame, transparent);
}
std::unique_ptr<FrameSink> OpenSequenceSink(const std::string& pattern, bool transparent) {
    return std::make_unique<SequenceSink>(pattern, transparent);
}
std::unique_ptr<FrameSink> OpenRawSink() {
    return std::make_unique<RawSink>();
}

}  // namespace orvel
