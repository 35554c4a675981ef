// For each byte value: the indices of its set bits, ascending, then their
// count at [8]. The vector loops that keep the lanes a mask selects (the
// sort's scans, the drawing's lists of faces) load a row as the lanes'
// order.
#pragma once

#include <array>
#include <cstdint>

namespace scene {

inline constexpr std::array<std::array<std::uint8_t, 9>, 256> kSetBits = [] {
    std::array<std::array<std::uint8_t, 9>, 256> table{};
    for (std::uint32_t v = 0; v < 256; ++v) {
        std::uint8_t count = 0;
        for (std::uint8_t bit = 0; bit < 8; ++bit) {
            if (v >> bit & 1) table[v][count++] = bit;
        }
        table[v][8] = count;
    }
    return table;
}();

}  // namespace scene
