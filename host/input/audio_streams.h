// The audio streams of an open file by their number among its audio streams, from 0 (as
// ffmpeg's -map 0:a:N counts them): the one --audio-stream chooses, and a message's list of them.
#pragma once

#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

namespace orvel {

int AudioStreamCount(const AVFormatContext& input);

// The index in the file of audio stream `n`, or -1 when it has no such stream.
int NthAudioStream(const AVFormatContext& input, int n);

// Each audio stream as a message lists it: "0: aac, 2 channels, eng; 1: ac3, 6 channels".
std::string AudioStreamsText(const AVFormatContext& input);

}  // namespace orvel
