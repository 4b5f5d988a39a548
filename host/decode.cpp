/*
 * Decodes a whole file by draining a streaming source into one clip, and cuts a stretch given in
 * seconds out of such a clip.
 */
#include <algorithm>

#include "host/audio.h"
#include "host/audio_source.h"

namespace orvel {

Result<DecodedAudio> DecodeAudioFile(const std::string& path) {
    Result<std::unique_ptr<AudioSource>> source = OpenAudioStream(path);
    if (!source) return source.error();
    Result<AudioClip> clip = ReadAll(**source);
    if (!clip) return clip.error();
    return DecodedAudio{std::move(*clip), (*source)->warning()};
}

AudioSpan Slice(const AudioClip& clip, double start, double duration) {
    const size_t total = clip.frames();
    // Rounds to the nearest frame: 0.5 s is frame 24000, sample 48000. A start past the end gives
    // an empty span.
    size_t from = static_cast<size_t>(std::max(0.0, start) * kAnalysisRate + 0.5);
    if (from > total) from = total;
    size_t to = total;
    if (duration >= 0) {
        const size_t want = static_cast<size_t>(duration * kAnalysisRate + 0.5);
        if (want < total - from) to = from + want;
    }
    return AudioSpan{clip.samples.data() + from * 2, to - from};
}

}  // namespace orvel
