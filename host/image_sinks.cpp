// Picture outputs: one PNG, a numbered PNG sequence, and raw frames on standard output.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "host/output_file.h"
#include "host/sink.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

namespace orvel {

namespace {

bool EndsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Changes ASCII letters only, so the bytes of a UTF-8 name pass through untouched.
std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Finds the pattern's number field (%d, %Nd or %0Nd, N up to 3 digits), skipping %% pairs:
// returns its position and sets its length, or npos when there is none; `fields` counts them.
size_t FindField(const std::string& p, size_t& length, int& fields) {
    // In "a%%b%03d.png" the pair at 1 is skipped and the field is found at 4 with length 4.
    size_t field = std::string::npos;
    fields = 0;
    for (size_t i = 0; i < p.size(); ++i) {
        if (p[i] != '%') continue;
        if (i + 1 < p.size() && p[i + 1] == '%') {
            ++i;
            continue;
        }
        // The scan stops after three digits, so in "%0005d" it meets '5' where a 'd' must be and
        // the text is no field.
        size_t j = i + 1;
        while (j < p.size() && p[j] >= '0' && p[j] <= '9' && j - i < 4) ++j;
        if (j >= p.size() || p[j] != 'd') continue;  // a lone % stays as it is
        // Only the first field's place and length are kept; later ones just raise the count, which
        // lets KindOfOutput refuse the name.
        if (fields++ == 0) {
            field = i;
            length = j + 1 - i;
        }
        i = j;
    }
    return field;
}

// The picture must be packed RGB24, three bytes a pixel, as both PNG sinks ask for. Its linesize
// goes along because rows may be padded. A failed write returns before Commit.
Status WritePng(const std::string& path, const AVFrame& picture) {
    OutputFile file(path);
    if (!stbi_write_png(file.temporaryPath().c_str(), picture.width, picture.height, 3,
                        picture.data[0], picture.linesize[0]))
        return Fail(path + ": cannot write the picture: " + std::strerror(errno));
    return file.Commit();
}

// Takes the single frame whose number was chosen, and holds its path as given: "%%" is not
// shortened here, as ExpandPattern would do.
class PictureSink final : public FrameSink {
  public:
    PictureSink(std::string path, int64_t frame) : path_(std::move(path)), frame_(frame) {}
    AVPixelFormat pixelFormat() const override { return AV_PIX_FMT_RGB24; }
    bool Wants(int64_t frame) const override { return frame == frame_; }
    Status Write(int64_t, FramePtr picture) override {
        // Set before the write is tried, so Finish complains only about a frame that never came
        // and not about one that failed to be written.
        written_ = true;
        return WritePng(path_, *picture);
    }
    Status Finish() override {
        if (!written_) return Fail(path_ + ": the chosen time has no frame");
        return {};
    }

  private:
    std::string path_;
    int64_t frame_;
    bool written_ = false;
};

// Writes each frame to its own file and remembers the names until Finish. Destroying the sink
// without a call to Finish removes the files, so it must be called once the last frame is in.
class SequenceSink final : public FrameSink {
  public:
    explicit SequenceSink(std::string pattern) : pattern_(std::move(pattern)) {}
    // A sequence that did not finish is removed, as a single file would never appear.
    ~SequenceSink() override {
        if (!finished_)
            for (const std::string& name : written_) std::remove(name.c_str());
    }
    AVPixelFormat pixelFormat() const override { return AV_PIX_FMT_RGB24; }
    Status Write(int64_t frame, FramePtr picture) override {
        // Frames count from 0 but files from 1: with "f%03d.png" frame 0 goes to f001.png.
        const std::string name = ExpandPattern(pattern_, frame + 1);
        Status s = WritePng(name, *picture);
        // Only names written in full are kept, so the destructor leaves alone a file whose write
        // failed.
        if (s) written_.push_back(name);
        return s;
    }
    Status Finish() override {
        finished_ = true;
        return {};
    }

  private:
    std::string pattern_;
    std::vector<std::string> written_;
    bool finished_ = false;
};

// Sends the pixels with no header and no gaps, top row first, four bytes each: a row 640 pixels
// wide is 2560 bytes, whatever the frame's linesize.
class RawSink final : public FrameSink {
  public:
    AVPixelFormat pixelFormat() const override { return AV_PIX_FMT_BGRA; }
    Status Write(int64_t, FramePtr picture) override {
        const size_t row = static_cast<size_t>(picture->width) * 4;
        for (int y = 0; y < picture->height; ++y) {
            // Widened before the multiplication, so the offset of a late row in a large picture
            // does not overflow int.
            const uint8_t* p = picture->data[0] + static_cast<ptrdiff_t>(y) * picture->linesize[0];
            size_t done = 0;
            // A pipe may take only part of a row, so the rest is offered again from where it
            // stopped; a call interrupted by a signal is simply repeated.
            while (done < row) {
                const ssize_t n = ::write(STDOUT_FILENO, p + done, row - done);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0)
                    return Fail(
                        std::string("standard output: cannot write: ") +
                        (errno == EPIPE ? "the reader closed the pipe" : std::strerror(errno)));
                done += static_cast<size_t>(n);
            }
        }
        return {};
    }
    Status Finish() override { return {}; }
};

}  // namespace

Result<OutputKind> KindOfOutput(const std::string& out) {
    if (out == "-") return OutputKind::RawStdout;
    // The lowered copy serves the extension tests alone. Fields are sought in the name as typed,
    // since "%D" is not one.
    const std::string lower = Lower(out);
    size_t length = 0;
    int fields = 0;
    FindField(out, length, fields);
    // A .png name with one number field is a sequence; without one it is a single picture,
    // and every other name is taken as it is.
    if (EndsWith(lower, ".png")) {
        if (fields > 1)
            return Fail(out + ": a picture sequence's name takes one number field, as %05d");
        return fields == 1 ? OutputKind::PictureSequence : OutputKind::Picture;
    }
    for (const char* ext : {".mp4", ".mkv", ".mov", ".webm"})
        if (EndsWith(lower, ext)) return OutputKind::Video;
    const auto dot = out.rfind('.');
    // A dot before the last slash belongs to a directory: "takes.v2/clip" has no extension.
    const auto slash = out.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return Fail(out + ": no file extension; use .mp4, .mkv, .mov, .webm, .png or -");
    return Fail(out + ": unknown output extension '" + out.substr(dot) +
                "'; use .mp4, .mkv, .mov, .webm, .png or -");
}

std::string ExpandPattern(const std::string& pattern, int64_t number) {
    size_t length = 0;
    int fields = 0;
    const size_t field = FindField(pattern, length, fields);
    std::string out;
    for (size_t i = 0; i < pattern.size(); ++i) {
        // Without a field this is npos, which no index reaches, so the pattern is copied with only
        // its "%%" pairs shortened.
        if (i == field) {
            // The text between '%' and 'd': "%05d" has length 4 and leaves "05", so width 5 with
            // zeros, and 42 becomes 00042.
            const std::string flags = pattern.substr(i + 1, length - 2);
            const bool zeros = !flags.empty() && flags[0] == '0';
            // FindField lets through at most three digits and nothing else, so stoul can neither
            // throw nor overflow.
            const size_t width = flags.empty() ? 0 : std::stoul(flags);
            std::string digits = std::to_string(number);
            // The width is a minimum: 12345 under "%03d" keeps all its digits.
            if (digits.size() < width) digits.insert(0, width - digits.size(), zeros ? '0' : ' ');
            out += digits;
            // Stops on the 'd'; the loop's own step then moves past it.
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

std::unique_ptr<FrameSink> OpenPictureSink(const std::string& path, int64_t frame) {
    return std::make_unique<PictureSink>(path, frame);
}
std::unique_ptr<FrameSink> OpenSequenceSink(const std::string& pattern) {
    return std::make_unique<SequenceSink>(pattern);
}
std::unique_ptr<FrameSink> OpenRawSink() {
    return std::make_unique<RawSink>();
}

}  // namespace orvel
