// The body of an indexed PNG shared by the capture writers: header,
// palette and rows of the 320x200 pixels, each pixel scale x scale. Native
// build only (libpng).
#pragma once

#include <png.h>

#include <cstdint>

#include "platform/machine.h"

namespace platform {

// Writes the header (8-bit palette colour, no interlace), the palette (the
// DAC's 6-bit levels widened to 8 bits), every row scale times, each pixel
// repeated scale times, and the end, through png's own output and error
// handling. wide: room for kScreenWidth * scale bytes, allocated by the
// caller before its setjmp (unused when scale is 1). Nothing here has a
// destructor, so libpng's longjmp out of it skips none.
void put_indexed_png(png_structp png, png_infop info, const std::uint8_t* pixels,
                     const Palette& palette, int scale, std::uint8_t* wide);

}  // namespace platform
