// The parts of a GIF file shared by the capture recorders: the logical
// screen with its global palette, and one full-screen image with its
// delay. Native build only (giflib).
#pragma once

#include <gif_lib.h>

#include <cstdint>
#include <vector>

#include "platform/machine.h"

namespace platform {

// Opens gif on write (user: its UserData) as an 89a file and writes the
// logical screen, 320x200 times scale, with palette (6-bit DAC levels
// widened to 8 bits) as the global colour table. On failure returns false
// and sets error to giflib's reason; gif stays open if the opening itself
// succeeded (the caller closes it).
bool open_gif(GifFileType*& gif, void* user, OutputFunc write, const Palette& palette, int scale,
              const char*& error);

// Writes one full-screen image shown for delay hundredths of a second and
// left in place (no disposal, no transparency), each pixel scale x scale.
// A palette other than global travels with the image as its local colour
// table. row: the line buffer, sized here. On failure returns false;
// gif->Error says why.
bool put_gif_image(GifFileType* gif, const std::uint8_t* pixels, const Palette& palette,
                   const Palette& global, int delay, int scale, std::vector<GifPixelType>& row);

}  // namespace platform
