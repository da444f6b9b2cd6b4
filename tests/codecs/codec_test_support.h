// What the codec suites share: the fixture folder, a file's bytes, a picture's colours.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "picture.h"

namespace vospera::test {

inline const std::filesystem::path kData = VOSPERA_CODEC_DATA_DIR;

inline std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every pixel's colour word, top row first.
inline std::vector<TColor> pixels_of(const Picture& picture)
{
    std::vector<TColor> pixels;
    for (std::int32_t y = 0; y < picture.height(); ++y) {
        for (std::int32_t x = 0; x < picture.width(); ++x) {
            pixels.push_back(picture.pixel(x, y));
        }
    }
    return pixels;
}

}  // namespace vospera::test
