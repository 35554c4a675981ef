// Pictures the user asks for while viewing: polyspin-NNNN.png and
// polyspin-NNNN.gif in the current folder, numbered from 0001 (more digits
// beyond 9999), taking the next free number and never replacing a file:
// each is written whole to a temporary and linked in under its name only
// if that name is still free at that instant.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/machine.h"

namespace platform {

// The picture as an indexed PNG file's bytes (pixel values are the palette
// indices, the PNG palette is the DAC widened to 8 bits).
std::vector<std::uint8_t> encode_indexed_png(const std::uint8_t* pixels, const Palette& palette);

// The name of number n: "polyspin-0007.png" for 7 and ".png".
std::string numbered_name(long n, const std::string& extension);

// Saves bytes under the first free name numbered next or higher and
// returns it; next becomes the number after it. On a failure other than a
// taken name returns "" with error set to a one-line reason naming the
// file.
std::string save_numbered(const std::vector<std::uint8_t>& bytes, const std::string& extension,
                          long& next, std::string& error);

}  // namespace platform
