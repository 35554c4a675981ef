// The 320x200x8 drawing surfaces.
//
// A surface is 320 columns x 200 rows of palette indices, row-major without
// gaps, row 0 at the top: pixel (c, r) is byte r * 320 + c. There are two:
// the screen (the machine's video memory) and the caller's offscreen buffer.
// Every drawing operation writes the current target. Positions are given as
// column, then row; colours are int32 of which the low 8 bits are written;
// palette levels are 6-bit (0..63). None of the operations reports anything.
#pragma once

#include <cstdint>

constexpr int kSurfaceWidth = 320;
constexpr int kSurfaceHeight = 200;
constexpr int kSurfaceBytes = kSurfaceWidth * kSurfaceHeight;

// Mode 13h; buffer (64000 bytes, owned by the caller until after vga_close)
// becomes the offscreen surface; the screen becomes the target; both are
// cleared to 0.
void vga_open(std::uint8_t* buffer);
// Back to 80x25 text mode; the surface pointers stay.
void vga_close();
// 0: draw on the screen; any other value: draw into the offscreen buffer.
void vga_select(std::int32_t which);
// Waits for the start of a vertical retrace, then copies the offscreen
// buffer to the screen (whatever the target is).
void vga_show();
// Returns when a vertical retrace begins; a call during a retrace waits for
// the next one.
void vga_wait_retrace();
// Fills the whole target with the colour.
void vga_clear(std::int32_t colour);
// Sets one palette entry through the DAC ports.
void vga_set_color(std::int32_t index, std::int32_t red, std::int32_t green, std::int32_t blue);
// Sets entries first..last from consecutive red, green, blue bytes, after a
// retrace wait when wait (taken as 16 bits) is non-zero. first <= last.
void vga_set_palette(const std::uint8_t* colours, std::int32_t first, std::int32_t last,
                     std::int32_t wait);
// One pixel, if (column, row) lies on the surface.
void vga_plot(std::int32_t column, std::int32_t row, std::int32_t colour);
// Columns min(x_a, x_b) .. max(x_a, x_b) - 1 of row; clipped to the surface.
void vga_hline(std::int32_t x_a, std::int32_t x_b, std::int32_t row, std::int32_t colour);

// The current target, for the rasterizers and blitters (null before open).
std::uint8_t* vga_target();
