// Decodes an indexed PNG written by the capture code.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct IndexedImage {
    int width = 0, height = 0;
    std::vector<std::uint8_t> pixels;                 // palette indices
    std::vector<std::array<std::uint8_t, 3>> palette;  // 8-bit levels
};

// False when the file is not a readable 8-bit palette PNG.
bool read_indexed_png(const std::string& path, IndexedImage& image);
