// The flat fill (raster_flat.cpp): one colour over a triangle's rows, tiny
// triangles from the shape tables, the others row by row, narrow or wide.
// Declared here for the Gouraud fill, which hands a triangle whose three
// shades are equal to it. Equal to the reference rasterizer:
// tests/raster_equivalence_test.cpp.
#pragma once

#include <cstdint>

#include "display/raster_rows.h"
#include "display/raster_tiny.h"

namespace raster {

// A triangle that is not tiny, in the low byte of colour; kept out of line
// so that the loops over many triangles keep the tiny ones' path short.
// (Its vector clones are chosen through the plain symbol: a declaration
// with the clone attribute would call clones other files do not export.)
// Only the rows first_row..last_row (within 0..199) are drawn.
void flat_rows(std::uint8_t* target, Box box, i32 first_row, i32 last_row, i32 x0, i32 y0, i32 x1, i32 y1,
               i32 x2, i32 y2, i32 colour);

inline void flat_triangle(std::uint8_t* target, i32 first_row, i32 last_row, i32 x0, i32 y0, i32 x1, i32 y1,
                          i32 x2, i32 y2, i32 colour) {
    const Box box = box_of(x0, y0, x1, y1, x2, y2);
    if (tiny_box(box, first_row, last_row)) {
        tiny_flat(target, box, x0, y0, x1, y1, x2, y2, colour);
    } else {
        flat_rows(target, box, first_row, last_row, x0, y0, x1, y1, x2, y2, colour);
    }
}

}  // namespace raster
