/*
 * Opens a media input just far enough to read its metadata, then picks a title, artist and album
 * from it. Each lookup tries the keys in order, the container before the audio stream, and cleans
 * every candidate before judging it empty. A missing tag gives an empty string, while a failed
 * open gives an error. A deadline on the caller's stack, polled by FFmpeg, bounds the wait.
 */
#include "host/input/tags.h"

#include <cmath>
#include <initializer_list>

#include "host/av_owners.h"
#include "host/input/audio_streams.h"
#include "host/io_failure.h"
#include "host/secrets.h"

extern "C" {
#include <libavutil/time.h>
}

namespace orvel {

namespace {

// Network inputs get the same time to answer that the decoder gives them (until: 0, for ever).
struct Deadline {
    int64_t until;
    static int Passed(void* self) {
        const int64_t until = static_cast<Deadline*>(self)->until;
        return until > 0 && av_gettime_relative() > until;
    }
};

std::string OneLine(std::string value) {
    // A final ';' doesn't cut: "A; B;C" becomes "A; B", and "A;" stays whole.
    for (size_t at = value.find(';'); at != std::string::npos; at = value.find(';', at + 1))
        if (at + 1 < value.size() && value[at + 1] != ' ') {
            value.resize(at);
            break;
        }
    std::string line;
    for (char c : value) line += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? ' ' : c;
    // For a blank value the search gives npos, which min turns into the full length, so everything
    // is erased.
    line.erase(0, std::min(line.find_first_not_of(' '), line.size()));
    line.erase(line.find_last_not_of(' ') + 1);
    return line;
}

std::string Tag(const AVFormatContext& input, int stream, std::initializer_list<const char*> keys) {
    // Keys are the outer loop, so a stream's artist beats the container's album_artist.
    for (const char* key : keys)
        for (const AVDictionary* d :
             {input.metadata, stream >= 0 ? input.streams[stream]->metadata : nullptr})
            if (const AVDictionaryEntry* e = av_dict_get(d, key, nullptr, 0))
                if (std::string value = OneLine(e->value); !value.empty()) return value;
    return {};
}

}  // namespace

Result<TrackTags> ReadTags(const std::string& path, int audioStream, double timeout) {
    const std::string shown = MaskSecrets(path);
    AVFormatContext* raw = avformat_alloc_context();
    if (!raw) return Fail("cannot read " + shown + ": out of memory", Failure::Temporary);
    // Microseconds: a timeout of 2.5 adds 2500000 to the current time.
    Deadline deadline{timeout > 0 ? av_gettime_relative() + std::llround(timeout * 1e6) : 0};
    raw->interrupt_callback = {&Deadline::Passed, &deadline};
    // avformat_open_input frees `raw` when it fails.
    if (const int rc = avformat_open_input(&raw, path.c_str(), nullptr, nullptr); rc < 0)
        return Fail(
            "cannot read " + shown + ": " +
                (rc == AVERROR_EXIT ? "no answer for " + WaitedText(timeout) : AvErrorText(rc)),
            rc == AVERROR_EXIT ? Failure::Temporary : FailureOfAvError(rc));
    // Owned only once open; declared after the deadline, so it closes while the callback's pointer
    // is still valid.
    const InputPtr input(raw);
    const int stream = audioStream >= 0
                           ? NthAudioStream(*raw, audioStream)
                           : av_find_best_stream(raw, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    return TrackTags{Tag(*input, stream, {"title"}),
                     Tag(*input, stream, {"artist", "album_artist"}),
                     Tag(*input, stream, {"album"})};
}

}  // namespace orvel
