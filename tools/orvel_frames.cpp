// orvel-frames: loads a module by path as a host does, prints its descriptor, renders frames of a
// synthetic, music-like spectrum and writes the last one as a PNG.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/module_loader.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

namespace {

// Printed to stdout with exit status 0 for --help, and to stderr with status 2 after an unknown or
// incomplete option. The defaults in the text are copies of main's starting values, so change both
// together.
constexpr const char* kUsage =
    "usage: orvel-frames [--module PATH] [--frames N] [--size WxH] [--fade F] [-o OUT.png]\n"
    "  Loads the module (default: orvel.so beside this program), renders N frames (default 120)\n"
    "  of a synthetic spectrum into a WxH surface (default 320x200), dimming the previous frame\n"
    "  by F (0..1, default 0.5) between frames, and writes the last frame to OUT (default\n"
    "  orvel-frame.png).\n";

std::string BesideThisProgram(const char* name) {
    std::vector<char> self(4096);
    const ssize_t n = readlink("/proc/self/exe", self.data(), self.size() - 1);
    if (n <= 0) return name;
    std::string path(self.data(), static_cast<size_t>(n));
    return path.substr(0, path.rfind('/') + 1) + name;
}

// A beat every 30 frames, a bass hump and a treble shimmer, and a quiet break every 200 frames.
void SynthesiseSpectrum(int frame, uint8_t* snapshot) {
    // Frames 170 to 199 of each 200 are the break.
    const bool quietBreak = frame % 200 >= 170;
    // 1 on the beat, then falling by a factor of e every 6 frames: about 0.37 at frame 6 and 0.008
    // at frame 29, just before the next beat.
    const double beat = std::exp(-(frame % 30) / 6.0);
    for (int channel = 0; channel < 2; ++channel) {
        // Each channel has 256 one-byte bands, so the second starts at 1028 + 256 = 1284 and ends
        // at 1540, the size of main's snapshot. The bytes before 1028 are not written here and
        // keep main's zeros.
        uint8_t* bands = snapshot + (channel == 0 ? 1028 : 1284);
        for (int b = 0; b < 256; ++b) {
            const double bass = 40.0 * beat * std::exp(-b / 40.0);
            const double shimmer = 8.0 + 6.0 * std::sin(frame * 0.11 + b * 0.07 + channel);
            const double level = quietBreak ? 2.0 + 2.0 * std::sin(b * 0.3) : bass + shimmer;
            // Levels run from 0 to at most 40 + 14 = 54, but the clamp must stay if the constants
            // grow: converting a double outside the byte's range is undefined.
            bands[b] = static_cast<uint8_t>(std::clamp(level, 0.0, 255.0));
        }
    }
}

bool WritePng(const std::string& path, const std::vector<uint32_t>& surface, int width,
              int height) {
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
    for (size_t i = 0; i < surface.size(); ++i) {
        // Surface words are 0x00RRGGBB and the PNG wants the bytes R, G, B: 0x00123456 becomes 12
        // 34 56. The loop runs over the surface, so its size must be exactly width x height or rgb
        // overflows.
        rgb[3 * i + 0] = static_cast<uint8_t>(surface[i] >> 16);
        rgb[3 * i + 1] = static_cast<uint8_t>(surface[i] >> 8);
        rgb[3 * i + 2] = static_cast<uint8_t>(surface[i]);
    }
    // Written under another name and renamed when complete, so a failed write leaves an earlier
    // picture at the path untouched.
    const std::string partial = path + ".partial";
    if (!stbi_write_png(partial.c_str(), width, height, 3, rgb.data(), width * 3)) return false;
    return std::rename(partial.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string modulePath = BesideThisProgram("orvel.so");
    std::string out = "orvel-frame.png";
    int frames = 120, width = 320, height = 200;
    double fade = 0.5;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option given last without its value fails its own test and ends in the else branch as
        // incomplete.
        const bool hasValue = i + 1 < argc;
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--module" && hasValue) {
            modulePath = argv[++i];
        } else if (arg == "--frames" && hasValue) {
            // atoi gives 0 for text that is no number, which the range check below refuses.
            frames = std::atoi(argv[++i]);
        } else if (arg == "--size" && hasValue) {
            // Text such as 640 without a height fills only one field; the zero width makes the
            // range check refuse it.
            if (std::sscanf(argv[++i], "%dx%d", &width, &height) != 2) width = 0;
        } else if (arg == "--fade" && hasValue) {
            fade = std::atof(argv[++i]);
        } else if (arg == "-o" && hasValue) {
            out = argv[++i];
        } else {
            std::fprintf(stderr, "orvel-frames: unknown or incomplete option '%s'\n%s", arg.c_str(),
                         kUsage);
            return 2;
        }
    }
    if (frames < 1 || width < 1 || height < 1 || width > 8192 || height > 8192 || fade < 0 ||
        fade > 1) {
        std::fprintf(stderr,
                     "orvel-frames: need --frames >= 1, --size within 1x1..8192x8192 and "
                     "--fade within 0..1\n");
        return 2;
    }

    // info points into the loaded library, so module must live until the last render call.
    orvel::LoadedModule module(modulePath);
    const ModuleInfo* info = module.info();
    if (!info) {
        std::fprintf(stderr, "orvel-frames: %s\n", module.error().c_str());
        return 1;
    }
    if (!info->initialize || !info->render) {
        std::fprintf(stderr, "orvel-frames: %s: the descriptor lacks Initialize or Render\n",
                     modulePath.c_str());
        return 1;
    }
    std::printf("module        %s\n", modulePath.c_str());
    std::printf("name          %s\n", info->name ? info->name : "(none)");
    std::printf("version       %d\n", info->version);
    std::printf("requirements  %u\n", info->requirements);
    std::printf("operations    initialize %s, render %s, reservedA %s, reservedB %s\n",
                info->initialize ? "yes" : "no", info->render ? "yes" : "no",
                info->reservedA ? "yes" : "no", info->reservedB ? "yes" : "no");

    info->initialize();
    std::vector<uint32_t> surface(static_cast<size_t>(width) * height, 0);
    std::vector<uint8_t> snapshot(1540, 0);
    // The share of each channel that stays, in 256ths: a fade of 0.5 gives 128, 0 gives 256
    // (unchanged) and 1 gives 0 (black).
    const auto keep = static_cast<uint32_t>(std::lround((1.0 - fade) * 256));
    for (int frame = 0; frame < frames; ++frame) {
        // Dimming comes before the render, so the last frame is saved at full strength over its
        // faded predecessors.
        for (uint32_t& w : surface) {
            // The product is taken before the shift: 200 with keep 128 is 25600 >> 8 = 100. Each
            // channel is separated first so that no carry reaches its neighbour.
            uint32_t r = (w >> 16 & 0xFF) * keep >> 8, g = (w >> 8 & 0xFF) * keep >> 8,
                     b = (w & 0xFF) * keep >> 8;
            w = r << 16 | g << 8 | b;
        }
        SynthesiseSpectrum(frame, snapshot.data());
        info->render(surface.data(), width, height, width, snapshot.data());
    }
    if (!WritePng(out, surface, width, height)) {
        std::fprintf(stderr, "orvel-frames: %s: cannot write the picture\n", out.c_str());
        return 1;
    }
    std::printf("wrote         %s (%dx%d, frame %d)\n", out.c_str(), width, height, frames);
    return 0;
}
