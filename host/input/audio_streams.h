// The audio streams of a file by their number among its audio streams, from 0 (as ffmpeg's
// -map 0:a:N counts them): the one --audio-stream chooses, a message's list of them, and what
// `orvel info FILE` shows.
#pragma once

#include <string>
#include <vector>

#include "engine/result.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace orvel {

int AudioStreamCount(const AVFormatContext& input);

// The index in the file of audio stream `n`, or -1 when it has no such stream.
int NthAudioStream(const AVFormatContext& input, int n);

struct AudioStreamInfo {
    int number;         // among the audio streams, from 0
    std::string codec;  // FFmpeg's name: "aac"
    int channels, sampleRate;
    std::string language, title;  // the stream's tags; empty where there are none
    bool best;                    // what orvel takes without --audio-stream (FFmpeg's choice)
};
std::vector<AudioStreamInfo> AudioStreams(AVFormatContext& input);

// Each audio stream as a message lists it: "0: aac, 2 channels, eng; 1: ac3, 6 channels".
std::string AudioStreamsText(AVFormatContext& input);

// A media file's audio streams and its length in seconds (negative: not known), read without
// decoding; an error when FFmpeg cannot read it or it has no audio stream.
struct MediaStreams {
    double seconds = -1;
    std::vector<AudioStreamInfo> audio;
};
Result<MediaStreams> ReadAudioStreams(const std::string& path);

}  // namespace orvel
