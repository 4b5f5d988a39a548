// The picture behind the flower: one output-size GBRP frame for each moment of the render, from a
// colour, a picture (decoded once, scaled to cover the output and centre-cropped), a video
// (decoded as it plays, scaled alike, looped from its start at its end) or a file's own pictures
// (a music video's, held at the last if they end first). Moments asked for only go forward.
#pragma once

#include <memory>
#include <string>

#include "engine/result.h"
#include "host/av_owners.h"

namespace orvel {

class Background {
  public:
    virtual ~Background() = default;
    // The picture for `seconds` into the render's sound (GBRP, width x height): a new reference
    // to a frame the background may share with later calls, so never written to. A moment earlier
    // than one asked before gets the picture of the later one.
    virtual Result<FramePtr> At(double seconds) = 0;
};

// `what` as --background takes it: "input" (the pictures of the file `audio`), a file (a picture
// when it holds one frame, else a video, whatever its name), or a colour in FFmpeg's syntax
// ("navy", "#203040", "0x203040", "white@0.5" over black). Errors name --background and the cause:
// a file that cannot be read or holds no picture, an unknown colour, an input without video.
// A URL (or AUDIO's pictures from one) is waited for `timeout` seconds to open and to read (0:
// for ever), as the sound's input is.
// A video is read ahead on a thread of its own, a frame interval (`step` seconds) ahead of the
// moment last asked for, so that decoding and scaling it overlap the compositing.
Result<std::unique_ptr<Background>> OpenBackground(const std::string& what,
                                                   const std::string& audio, int width, int height,
                                                   double step, double timeout = 10);

}  // namespace orvel
