/*
 * Picks out the audio streams of an input and describes them, numbered by their order among the
 * audio streams alone. Most functions work on a context the caller has already opened;
 * ReadAudioStreams opens the file itself and lets FFmpeg probe it first. The message text and
 * ReadAudioStreams share one listing, so their numbers agree.
 */
#include "host/input/audio_streams.h"

#include "host/av_owners.h"
#include "host/io_failure.h"

namespace orvel {

namespace {

bool IsAudio(const AVStream& s) {
    return s.codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
}

std::string TagOf(const AVStream& s, const char* key) {
    const AVDictionaryEntry* e = av_dict_get(s.metadata, key, nullptr, 0);
    return e ? e->value : "";
}

}  // namespace

int AudioStreamCount(const AVFormatContext& input) {
    int count = 0;
    for (unsigned i = 0; i < input.nb_streams; ++i) count += IsAudio(*input.streams[i]);
    return count;
}

int NthAudioStream(const AVFormatContext& input, int n) {
    // Only audio streams lower n: with video, audio, audio and n = 1, index 1 brings it to 0 and
    // index 2 is returned. A negative n finds nothing.
    for (unsigned i = 0; i < input.nb_streams && n >= 0; ++i)
        if (IsAudio(*input.streams[i]) && n-- == 0) return static_cast<int>(i);
    return -1;
}

std::vector<AudioStreamInfo> AudioStreams(AVFormatContext& input) {
    // A negative error code when there is no audio stream, which then matches no index below.
    const int best = av_find_best_stream(&input, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    std::vector<AudioStreamInfo> streams;
    for (unsigned i = 0; i < input.nb_streams; ++i) {
        const AVStream& s = *input.streams[i];
        if (!IsAudio(s)) continue;
        // The size before the push is the new entry's number, so skipped video streams leave no
        // gaps.
        streams.push_back({static_cast<int>(streams.size()), avcodec_get_name(s.codecpar->codec_id),
                           s.codecpar->ch_layout.nb_channels, s.codecpar->sample_rate,
                           TagOf(s, "language"), TagOf(s, "title"), static_cast<int>(i) == best});
    }
    return streams;
}

std::string AudioStreamsText(AVFormatContext& input) {
    std::string text;
    for (const AudioStreamInfo& s : AudioStreams(input)) {
        text += (text.empty() ? "" : "; ") + std::to_string(s.number) + ": " + s.codec + ", " +
                std::to_string(s.channels) + (s.channels == 1 ? " channel" : " channels");
        if (!s.language.empty()) text += ", " + s.language;
        if (!s.title.empty()) text += ", \"" + s.title + "\"";
    }
    return text;
}

Result<MediaStreams> ReadAudioStreams(const std::string& path) {
    AVFormatContext* raw = nullptr;
    // avformat_open_input frees `raw` when it fails.
    if (const int rc = avformat_open_input(&raw, path.c_str(), nullptr, nullptr); rc < 0)
        return Fail(path + ": cannot read: " + AvErrorText(rc), FailureOfAvError(rc));
    // Owned from here on, so the later error returns release it too.
    const InputPtr input(raw);
    if (const int rc = avformat_find_stream_info(raw, nullptr); rc < 0)
        return Fail(path + ": cannot read the stream layout: " + AvErrorText(rc));
    MediaStreams media;
    // An unknown duration is negative in FFmpeg and leaves seconds at -1; 2500000 gives 2.5.
    if (raw->duration > 0) media.seconds = static_cast<double>(raw->duration) / AV_TIME_BASE;
    media.audio = AudioStreams(*raw);
    if (media.audio.empty()) return Fail(path + ": has no audio stream");
    return media;
}

}  // namespace orvel
