#include "host/input/audio_streams.h"

namespace orvel {

namespace {

bool IsAudio(const AVStream& s) {
    return s.codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
}

}  // namespace

int AudioStreamCount(const AVFormatContext& input) {
    int count = 0;
    for (unsigned i = 0; i < input.nb_streams; ++i) count += IsAudio(*input.streams[i]);
    return count;
}

int NthAudioStream(const AVFormatContext& input, int n) {
    for (unsigned i = 0; i < input.nb_streams && n >= 0; ++i)
        if (IsAudio(*input.streams[i]) && n-- == 0) return static_cast<int>(i);
    return -1;
}

std::string AudioStreamsText(const AVFormatContext& input) {
    std::string text;
    int n = 0;
    for (unsigned i = 0; i < input.nb_streams; ++i) {
        const AVStream& s = *input.streams[i];
        if (!IsAudio(s)) continue;
        const int channels = s.codecpar->ch_layout.nb_channels;
        text += (text.empty() ? "" : "; ") + std::to_string(n++) + ": " +
                avcodec_get_name(s.codecpar->codec_id) + ", " + std::to_string(channels) +
                (channels == 1 ? " channel" : " channels");
        if (const AVDictionaryEntry* language = av_dict_get(s.metadata, "language", nullptr, 0))
            text += std::string(", ") + language->value;
        if (const AVDictionaryEntry* title = av_dict_get(s.metadata, "title", nullptr, 0))
            text += std::string(", \"") + title->value + "\"";
    }
    return text;
}

}  // namespace orvel
