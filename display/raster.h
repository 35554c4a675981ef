// Triangle rasterizers.
//
// Both sort the vertices by row, walk the long edge (top to bottom) on one
// side and the two short edges on the other, in 16.16 fixed point, and fill
// each row 0..199 between the two sides' values on that row (the short side
// takes P0 -> P1 on the row of P1). Columns are computed modulo 65536
// (signed 16-bit). A row covers columns lo..hi-1 with hi clamped to 319, so
// column 319 is never filled. Nothing is ever written outside the target
// surface, whatever the arguments.
//
// Where the code is:
//   raster_rows.h       shared setup: corner sort, edge walks, runs, boxes
//   raster_flat.cpp     the flat fill
//   raster_shade.cpp    the Gouraud fill and spans
//   raster_tiny.h/.cpp  tables for triangles of a few pixels
//   raster_reference.*  the plain edge-table rasterizer all of them must
//                       equal, byte for byte (tests/raster_equivalence_test)
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>

#include "display/vga.h"
#include "fixed/wrap.h"

// Whether a triangle with corners on these rows draws anything: both fills
// draw nothing when its rows all lie above or below the surface or on one
// row. The per-frame path leaves such faces out before drawing.
inline bool vga_triangle_draws_rows(std::int32_t y0, std::int32_t y1, std::int32_t y2) {
    const std::int32_t top = std::min(std::min(y0, y1), y2), bottom = std::max(std::max(y0, y1), y2);
    return top < kSurfaceHeight && bottom >= 0 && fixed::sub32(bottom, top) > 0;
}

// Fills the triangle (x0,y0), (x1,y1), (x2,y2) with the low byte of colour.
void vga_flat_triangle(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1,
                       std::int32_t x2, std::int32_t y2, std::int32_t colour);

// Fills the triangle with a shade per vertex, interpolated down the edges
// (whole shades per row) and across each row in 8.8 fixed point.
void vga_shade_triangle(std::int32_t x0, std::int32_t y0, std::int32_t shade0, std::int32_t x1,
                        std::int32_t y1, std::int32_t shade1, std::int32_t x2, std::int32_t y2,
                        std::int32_t shade2);

// One row from (x_a, shade_a) to (x_b, shade_b): columns lo..hi-1 clipped to
// 0..318; the end shades stay where clipping moves the ends. Rows outside
// 0..199 draw nothing.
void vga_shade_span(std::int32_t x_a, std::int32_t shade_a, std::int32_t x_b,
                    std::int32_t shade_b, std::int32_t row);

// Many triangles in a row, each exactly as one call of vga_flat_triangle or
// vga_shade_triangle with these arguments; the per-frame path hands whole
// batches over so that the rasterizer's loops run without a call each.
struct FlatTriangle {
    std::int32_t x0, y0, x1, y1, x2, y2, colour;
};
struct ShadeTriangle {
    std::int32_t x0, y0, shade0, x1, y1, shade1, x2, y2, shade2;
};
// Rows first..last of the surface (0 <= first <= last <= 199).
struct RowBand {
    std::int32_t first, last;
};
inline constexpr RowBand kAllRows{0, kSurfaceHeight - 1};
// The batch calls draw only the rows of `band`: there, the same bytes as
// drawing every row; elsewhere, nothing. Bands drawn one after the other (or
// at the same time, each band's rows written by one thread) make the whole.
void vga_flat_triangles(std::span<const FlatTriangle> triangles, RowBand band = kAllRows);
void vga_shade_triangles(std::span<const ShadeTriangle> triangles, RowBand band = kAllRows);
