// Reading the host's PNG output back for checks: RGB pixels, top row first.
#pragma once

#include <stb/stb_image.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace orvel::test {

struct Rgb {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;  // 3 bytes a pixel, no padding; empty if unreadable
    std::array<int, 3> At(int x, int y) const {
        const uint8_t* p = &pixels[(static_cast<size_t>(y) * width + x) * 3];
        return {p[0], p[1], p[2]};
    }
};

inline Rgb ReadPng(const std::string& path) {
    Rgb image;
    int channels = 0;
    if (uint8_t* data = stbi_load(path.c_str(), &image.width, &image.height, &channels, 3)) {
        image.pixels.assign(data, data + static_cast<size_t>(image.width) * image.height * 3);
        stbi_image_free(data);
    }
    return image;
}

}  // namespace orvel::test
