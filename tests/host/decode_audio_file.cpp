/*
 * Reads a whole audio stream into memory, taking its warning only after the read; a failed open or
 * read returns its error.
 */
#include "tests/host/decode_audio_file.h"

#include "host/input/audio_source.h"

namespace orvel {

Result<DecodedAudio> DecodeAudioFile(const std::string& path) {
    Result<std::unique_ptr<AudioSource>> source = OpenAudioStream(path);
    if (!source) return source.error();
    Result<AudioClip> clip = ReadAll(**source);
    if (!clip) return clip.error();
    return DecodedAudio{std::move(*clip), (*source)->warning()};
}

}  // namespace orvel
