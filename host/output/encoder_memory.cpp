/*
 * Estimates an encoder's memory as a multiple of one picture's bytes and lowers its settings one
 * step at a time until the estimate fits the budget.
 */
#include "host/output/encoder_memory.h"

#include <algorithm>
#include <cstring>

namespace orvel {

int64_t X264Memory(int64_t pictureBytes, const X264Frames& frames) {
    // In half pictures: 13 a thread, 4 a look-ahead frame.
    return pictureBytes * (13 * int64_t{frames.threads} + 4 * int64_t{frames.lookahead}) / 2;
}

// With 22 threads and 40 frames the estimate is 223 pictures. For a budget of 160, the look-ahead
// drops to 10 (163 pictures), then the threads to 21 (156.5).
X264Frames FitX264(int64_t pictureBytes, X264Frames asked, int64_t budget) {
    X264Frames f = asked;
    if (budget <= 0 || X264Memory(pictureBytes, f) <= budget) return f;
    // A look-ahead already below 10, as the fastest presets have, is neither raised nor cut.
    const int leastLookahead = std::min(asked.lookahead, 10);
    while (f.lookahead > leastLookahead && X264Memory(pictureBytes, f) > budget) --f.lookahead;
    while (f.threads > 1 && X264Memory(pictureBytes, f) > budget) --f.threads;
    return f;
}

int64_t SvtAv1Memory(int64_t pictureBytes, int processors) {
    return pictureBytes * (60 + 20 * int64_t{processors});
}

int FitSvtAv1(int64_t pictureBytes, int asked, int64_t budget) {
    // For 15 processors and a budget of 200 pictures this stops at 7, as 60 + 20 * 7 = 200.
    int processors = asked;
    while (budget > 0 && processors > 1 && SvtAv1Memory(pictureBytes, processors) > budget)
        --processors;
    return processors;
}

int X264Lookahead(const char* preset) {
    constexpr std::pair<const char*, int> kLookahead[] = {
        {"ultrafast", 0}, {"superfast", 0}, {"veryfast", 10}, {"faster", 20},   {"fast", 30},
        {"medium", 40},   {"slow", 50},     {"slower", 60},   {"veryslow", 60}, {"placebo", 60}};
    for (const auto& [name, frames] : kLookahead)
        if (preset && std::strcmp(preset, name) == 0) return frames;
    return 40;
}

}  // namespace orvel
