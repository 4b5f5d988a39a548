// The one transform the analysis needs, behind a small interface so that each front end brings
// its own (FFmpeg's in orvel, GStreamer's in the element; the web page reads the browser's
// analyser and skips this step). A transform takes `size()` samples of one channel, applies its
// own window, and writes size() / 2 + 1 bin magnitudes in units where a full-scale sine centred
// on a bin reads 1.
#pragma once

namespace orvel {

class Transform {
  public:
    virtual ~Transform() = default;
    virtual int size() const = 0;
    virtual void Magnitudes(const float* samples, float* bins) = 0;
};

// The periodic Hann window of `size` points, scaled so that a full-scale sine on a bin gives a
// bin magnitude of 1 when |X[k]| is taken as is: w[i] x 2 / sum(w). Shared by the transforms.
void ScaledHannWindow(int size, float* window);

}  // namespace orvel
