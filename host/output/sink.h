// The sink stage: where finished frames go. The pipeline asks each sink for its pixel format,
// offers it every frame index (a sink may want only some), hands it the wanted frames in order
// (and, to a sink that carries sound, the sound in order ahead of them) and calls Finish() once
// at the end, which completes the output. A sink destroyed without Finish() leaves no file
// behind. A transparent sink takes frames whose alpha is the flower's brightness
// (host/output/picture.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/module_clock.h"
#include "engine/result.h"
#include "host/av_owners.h"
#include "host/input/audio.h"
#include "host/output/formats.h"

namespace orvel {

class FrameSink {
  public:
    virtual ~FrameSink() = default;
    virtual AVPixelFormat pixelFormat() const = 0;
    virtual bool transparent() const { return false; }
    virtual bool Wants(int64_t /*frame*/) const { return true; }
    virtual Status Write(int64_t frame, FramePtr picture) = 0;
    virtual Status Finish() = 0;
    // After Finish(): something the run's summary should tell the user, or empty.
    virtual std::string note() const { return {}; }
    // A warning about the output so far (pictures it had to drop), or empty; asked on the sink's
    // thread while it runs and after Finish().
    virtual std::string warning() const { return {}; }
    // A sink that carries the sound takes it here, in order, interleaved stereo at kAnalysisRate:
    // before frame n is written, the sound up to the end of frame n (as much as there is).
    virtual bool takesSound() const { return false; }
    virtual Status WriteSound(const float* /*stereo*/, size_t /*frames*/) { return {}; }
};

// How long a video kept to the clock may take, after its last frame, to finish: the pictures the
// encoder has not given back by then are dropped, so that a recording of live sound ends on time.
inline constexpr double kLiveFinishSeconds = 3.0;

struct VideoSettings {
    int width = 1280, height = 720;
    FrameRate rate;
    int crf = 20;
    // A libx264 preset name (VP9 follows it), or empty for the default encode: preset medium
    // without the motion search of partitions smaller than a macroblock, which costs nearly 30%
    // of the encoder's time on the flower's smooth glows and buys nothing, and with two reference
    // frames instead of three (bench/encode).
    std::string preset;
    // Hold each frame back until its time comes, counted from the first: for a live output fed
    // from a file, which would otherwise be sent far faster than it plays.
    bool realTime = false;
    // The frames come as their sound is heard (a capture). With this or realTime, the output
    // keeps to the clock: when the encoder cannot keep up, pictures are dropped (the sound never
    // is), and Finish() gives the encoder at most kLiveFinishSeconds for what it still holds.
    bool liveInput = false;
    // Seconds a live output may take nothing (to connect, or a write) before it has failed;
    // 0: no limit.
    double timeout = 10;
    // The encoder's threads (host/thread_budget.h); 0: its own choice, when the run has the
    // whole machine.
    int threads = 0;
    // The bytes the encoder's pictures may take (0: no bound): libx264 holds fewer at once where
    // its own choice would take more (encoder_memory.h).
    int64_t memoryBudget = 0;
    // Kept to the clock: called once, as soon as half a second of pictures has been dropped, with
    // a line that says so, from whichever thread dropped the last of them (the pipeline's or the
    // sink's own).
    std::function<void(const std::string&)> fallingBehind = nullptr;
    // With alpha (the flower's brightness): the format's alpha encoding (formats.h).
    bool transparent = false;
    // The encoding the command line chose (formats.h's EncodingFor); none: the format's own.
    std::optional<Encoding> encoding = std::nullopt;
    // Bits a second: the average (0: constant quality, --crf) and the most (0: no bound) of the
    // video, and the sound's (0: the encoding's). A live stream is bounded by default
    // (StreamingBitRate), as streaming services want.
    int64_t bitRate = 0, maxRate = 0, audioBitRate = 0;
    // Seconds from key frame to key frame, fixed, with no others at scene cuts; 0: the encoder's
    // choice, and 2 s for a live stream.
    double keyint = 0;
    // The sound copied as it is from this file's audio stream, from `copyFrom` seconds on for as
    // long as the pictures last, instead of encoded from WriteSound (which it then ignores).
    std::string copyAudioOf = {};
    double copyFrom = 0;
    int copyAudioStream = -1;  // its audio stream of that number, from 0; -1: FFmpeg's best
    // The container's tags: title, artist, album and what the command line adds.
    std::vector<std::pair<std::string, std::string>> metadata = {};
};

// A video file in the container and with the encoding its row of the format table names (with
// settings.transparent, the row's alpha encoding), the sound given through WriteSound.
Result<std::unique_ptr<FrameSink>> OpenVideoSink(const std::string& path,
                                                 const VideoSettings& settings);
// A live stream to `url` (IsLiveOutput): H.264 (tuned for low delay, a key frame every 2 s) and
// AAC, the sound given through WriteSound. A connection that fails or stops taking data for
// settings.timeout is an error naming the URL, its secrets masked (host/secrets.h).
Result<std::unique_ptr<FrameSink>> OpenLiveSink(const std::string& url,
                                                const VideoSettings& settings);
// One PNG holding frame `frame`: RGB, or RGBA when `transparent`.
std::unique_ptr<FrameSink> OpenPictureSink(const std::string& path, int64_t frame,
                                           bool transparent = false);
// One PNG per frame, named by the pattern (validated by FindOutputFormat) with the frame number;
// the pictures take their names only when the whole sequence is written. Its note() names the
// frames of a longer earlier sequence that are left beyond this one's end.
// The pictures are coded on `threads` threads at once (fewer for large pictures), in order.
std::unique_ptr<FrameSink> OpenSequenceSink(const std::string& pattern, bool transparent = false,
                                            int threads = 1);
// An animated GIF at `path` that loops forever, no sound, with one palette of 256 colours made
// for the whole clip (libavfilter's palettegen, then paletteuse with ordered dithering). The
// palette needs every frame before the first can be written, so the frames wait in a lossless
// FFV1 file beside the output (about 30 KB a frame at 480x270): memory stays bounded however long
// the clip, and the file is removed when the sink goes. Finish() makes the GIF from it, and gives
// up with an Interrupted failure once `cancel` (if given) is set. The frames are coded and read back on
// `threads` threads (at most 4, one a slice of the lossless frames).
Result<std::unique_ptr<FrameSink>> OpenGifSink(const std::string& path, int width, int height,
                                               FrameRate rate,
                                               const std::atomic<bool>* cancel = nullptr,
                                               int threads = 4);
// One RGB picture as a PNG at `path`, `stride` bytes from row to row: written under a temporary
// name with every write checked, and renamed into place only when complete.
Status WritePicture(const std::string& path, const uint8_t* rgb, int width, int height, int stride);
// Raw BGRA frames, top row first, no padding, on standard output.
std::unique_ptr<FrameSink> OpenRawSink();

// The pattern's name for `number`: its first %d, %Nd or %0Nd replaced, %% turned into %,
// a lone % left as it is.
std::string ExpandPattern(const std::string& pattern, int64_t number);
// How many number fields (%d, %Nd or %0Nd, N up to 3 digits; %% is none) the pattern holds.
int NumberFieldsIn(const std::string& pattern);

}  // namespace orvel
