// How many pictures an encoder may hold at once within a memory budget. libx264: each of its
// frame threads holds about six and a half pictures' worth (the picture, its reference planes and
// half-pixel planes), each frame of its look-ahead about two; measured at 3840x2160 with 2 to 22
// threads and 10 or 40 frames of look-ahead (within 5%; 8192x4352 with 22 threads and 40 took
// 12 GB). SVT-AV1: about 60 pictures and 20 more for each processor it runs on (its lp), an
// upper bound of what 3840x2160 and 8192x4352 took with 1 to 15 (8192x4352 on 15: 11 GB).
#pragma once

#include <cstdint>

namespace orvel {

struct X264Frames {
    int threads;    // frame threads
    int lookahead;  // rc-lookahead, frames
};

// What libx264's `threads` and `lookahead` hold of pictures of `pictureBytes` each.
int64_t X264Memory(int64_t pictureBytes, const X264Frames& frames);

// `asked` as it is when it fits `budget` bytes (0: no budget); else the look-ahead first, down to
// 10 frames (or what was asked, when less), then the threads, down to 1: the fewest cuts to the
// encoder's speed that keep it within the budget, or as near as one thread and 10 frames go.
X264Frames FitX264(int64_t pictureBytes, X264Frames asked, int64_t budget);

// SVT-AV1's processors: `asked` when SvtAv1Memory fits `budget` (0: no budget), else the most
// that fit, at least 1.
int64_t SvtAv1Memory(int64_t pictureBytes, int processors);
int FitSvtAv1(int64_t pictureBytes, int asked, int64_t budget);

// libx264's look-ahead by preset (ultrafast and superfast none, veryfast 10 ... slower and
// veryslow 60); an empty or unknown name is medium's 40.
int X264Lookahead(const char* preset);

}  // namespace orvel
