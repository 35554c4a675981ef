// Sprite blitters: copy a rectangular image of palette indices onto the
// current target surface at any position, clipped against all four edges.
//
// An image is height rows of width bytes, top row first, each row left to
// right, with no gap between rows (its width is its row stride). The
// position is where its top-left pixel lands; either coordinate may be
// negative or beyond the surface. Only the visible part is drawn: nothing is
// ever written outside the surface or read outside the image, whatever the
// position. A width or height below 1 draws nothing. Nothing is drawn
// before vga_open.
#pragma once

#include <cstdint>

// Copies every byte of the visible part.
void vga_blit(const std::uint8_t* source, std::int32_t column, std::int32_t row,
              std::int32_t width, std::int32_t height);

// Copies the visible part, leaving the target pixel unchanged wherever the
// image byte is 0 (transparent); every other value, 255 included, is copied.
void vga_blit_masked(const std::uint8_t* source, std::int32_t column, std::int32_t row,
                     std::int32_t width, std::int32_t height);
