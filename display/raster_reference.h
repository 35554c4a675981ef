// The reference rasterizer: the edge-table walk the fast fills in
// raster_flat.cpp, raster_shade.cpp and raster_tiny.cpp replace, written
// plainly, one table entry and one pixel at a time. It is slow and never
// draws a frame; the raster equivalence test, the raster fuzzer and the
// golden-frame failure report hold the fast fills to it byte for byte.
//
// Each edge is walked in 16.16 fixed point from its upper end into a table
// by row (the long edge P0 -> P2 into one, P1 -> P2 and then P0 -> P1 into
// the other), and each row 0..199 between the top and bottom corner is
// filled between its two table values: columns lo..hi-1, hi clamped to 319.
#pragma once

#include <cstdint>

namespace raster_reference {

// While on, vga_flat_triangle(s), vga_shade_triangle(s) and vga_shade_span
// draw through this rasterizer instead of the fast fills: a failure report
// then shows what a frame should have been. Off by default; tests only.
void route_fills(bool on);
bool fills_routed();

// As vga_flat_triangle, into the 320x200 surface at target.
void flat_triangle(std::uint8_t* target, std::int32_t x0, std::int32_t y0, std::int32_t x1,
                   std::int32_t y1, std::int32_t x2, std::int32_t y2, std::int32_t colour);

// As vga_shade_triangle: shades walked down the edges like the columns,
// then across each row in 8.8 fixed point.
void shade_triangle(std::uint8_t* target, std::int32_t x0, std::int32_t y0, std::int32_t shade0,
                    std::int32_t x1, std::int32_t y1, std::int32_t shade1, std::int32_t x2,
                    std::int32_t y2, std::int32_t shade2);

// As vga_shade_span: one row, nothing for rows outside 0..199.
void shade_span(std::uint8_t* target, std::int32_t x_a, std::int32_t shade_a, std::int32_t x_b,
                std::int32_t shade_b, std::int32_t row);

}  // namespace raster_reference
