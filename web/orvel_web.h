// The page's engine, for JavaScript: the browser's analyser data in, the module's surface with
// trails out. Two objects, each created and destroyed by the caller: an analysis (the float dB
// bins of one AnalyserNode per channel, converted to the analysis library's units and mapped to
// the module's snapshot) and a picture (the engine's trails, stepped by the module clock).
// Plain C functions so that JavaScript can call them from the .wasm's exports.
#pragma once

#include <cstdint>

namespace orvel {
struct WebAnalysis;
struct WebPicture;
}  // namespace orvel

extern "C" {

// `fftSize` is the analysers' fftSize (a power of two, 32 .. 32768) at `sampleRate` Hz; `scale` is
// 0 adaptive, 1 loudness, 2 log, 3 linear. Null for sizes or a scale out of range.
orvel::WebAnalysis* OrvelAnalysisCreate(int32_t fftSize, double sampleRate, int32_t scale,
                                        double gainDb, double fallPerSecond);
void OrvelAnalysisDestroy(orvel::WebAnalysis* analysis);
// Where JavaScript writes channel 0's or 1's getFloatFrequencyData: fftSize / 2 floats.
float* OrvelAnalysisDecibels(orvel::WebAnalysis* analysis, int32_t channel);
// Maps the decibels now in both buffers, `seconds` after the previous call; returns the snapshot
// (1540 bytes, valid until the next call or destruction).
const uint8_t* OrvelAnalysisMap(orvel::WebAnalysis* analysis, double seconds);
// The band magnitudes of a channel from the last call, in units where a full-scale sine is 1.
const float* OrvelAnalysisBands(orvel::WebAnalysis* analysis, int32_t channel);

// A surface of width x height (at least 1 each) with trails that keep `fade` (0..1) a step.
// Calls the module's Initialize the first time. Null for a size or fade out of range.
orvel::WebPicture* OrvelPictureCreate(int32_t width, int32_t height, double fade);
void OrvelPictureDestroy(orvel::WebPicture* picture);
// Takes the module steps due up to `due` (counted by the caller's clock from any origin; a new
// picture starts at the first `due` it is given), drawing the last with `snapshot`; after a gap
// of more than 60 steps it takes 60 and counts on from there. Returns the number of steps taken.
int32_t OrvelPictureStepTo(orvel::WebPicture* picture, double due, const uint8_t* snapshot);
// The surface: width x height words 0xAARRGGBB, top row first.
const uint32_t* OrvelPicturePixels(const orvel::WebPicture* picture);

// The module's surface for a canvas of width x height at `zoom` canvas pixels per module pixel
// (0: the flower fills about 80% of the shorter side), packed as width x 65536 + height.
int32_t OrvelSurfaceSize(int32_t width, int32_t height, double zoom);

// The mapping's default fall, in levels a second (the JavaScript API's default follows it).
double OrvelDefaultFallPerSecond(void);

// The render path the module draws with ("reference", "c" or "wasm-simd"); ORVEL_PATH in the
// loader's environment chooses it before the first frame.
const char* OrvelRenderPath(void);
}
