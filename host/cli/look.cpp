// What render, play and analyse share: the look options (the sound: input.cpp).
#include <cmath>
#include <cstdlib>

#include "host/cli/commands.h"

namespace orvel {

Status CheckLook(const LookOptions& look) {
    if (look.zoom != 0 && (look.zoom < 1 || look.zoom > 64))
        return UsageError("--zoom " + std::to_string(look.zoom) + ": must be 1 to 64");
    if (!(look.fade >= 0 && look.fade <= 1)) return UsageError("--fade: must be 0 to 1");
    if (look.scale != "adaptive" && look.scale != "loudness" && look.scale != "log" &&
        look.scale != "linear")
        return UsageError("--scale '" + look.scale +
                          "': must be adaptive, loudness, log or linear");
    if (look.gain == "auto") {
        if (look.scale != "adaptive")
            return UsageError(
                "--gain auto: only with --scale adaptive (the default), which suits "
                "the level to the music as it plays; give the gain in dB");
    } else {
        char* end = nullptr;
        const double gain = std::strtod(look.gain.c_str(), &end);
        if (look.gain.empty() || *end || !(std::abs(gain) <= 60))
            return UsageError("--gain '" + look.gain + "': give dB from -60 to 60, or auto");
    }
    if (!(look.fall >= 0 && look.fall <= 10000)) return UsageError("--fall: must be 0 to 10000");
    return {};
}

MappingOptions MappingFor(const LookOptions& look) {
    MappingOptions options;
    options.scale = look.scale == "linear"     ? Scale::Linear
                    : look.scale == "log"      ? Scale::Log
                    : look.scale == "loudness" ? Scale::Loudness
                                               : Scale::Adaptive;
    options.gainDb = look.gain == "auto" ? 0.0 : std::strtod(look.gain.c_str(), nullptr);
    options.fallPerSecond = look.fall;
    return options;
}

}  // namespace orvel
