// The flat fill: vga_flat_triangle(s). A tiny triangle takes its rows from
// the shape tables (raster_tiny.h); a narrow one walks 32-bit edges and
// writes short runs as one masked 8-byte store; any other walks 64-bit edges
// with the 16-bit column wrap. All give the reference rasterizer's bytes
// (tests/raster_equivalence_test.cpp).
#include "display/raster_flat.h"

#include "display/raster.h"
#include "display/raster_reference.h"
#include "fixed/vector_clones.h"

namespace raster {
namespace {

// Rows top..bottom of a narrow triangle.
inline void narrow_flat(std::uint8_t* target, const Sorted& s, i32 top, i32 bottom, i32 colour) {
    const auto byte = static_cast<std::uint8_t>(colour);
    NarrowWalk<false> walk(s, top);
    std::uint8_t* row = target + top * kSurfaceWidth;
    for (i32 r = top; r <= bottom; ++r, row += kSurfaceWidth) {
        walk.begin_row(s, r);
        const i32 xa = walk.long_x.value(), xb = walk.short_x.value();
        walk.step();
        const i32 lo = std::max(std::min(xa, xb), 0);
        const i32 hi = std::min(std::max(xa, xb), kLastColumn);
        if (kShortRuns && lo <= kShortRunLast && hi - lo <= kShortRun) {
            put_short(row + lo, 0x0101010101010101ull * byte, hi - lo);
        } else if (hi > lo) {
            fill(row + lo, byte, hi - lo);
        }
    }
}

}  // namespace

POLYSPIN_VECTOR_CLONES [[gnu::noinline]] void flat_rows(std::uint8_t* target, Box box, i32 first_row, i32 last_row,
                                                        i32 x0, i32 y0, i32 x1, i32 y1, i32 x2, i32 y2,
                                                        i32 colour) {
    if (box.top > last_row || box.bottom < first_row) return;
    const Sorted s = sort_by_row({x0, y0, 0}, {x1, y1, 0}, {x2, y2, 0});
    if (sub32(s.p2.y, s.p0.y) <= 0) return;
    // The edge walks start at any row from the top corner's on.
    const i32 top = std::max(s.p0.y, first_row), bottom = std::min(s.p2.y, last_row);
    if (narrow(x0) && narrow(x1) && narrow(x2)) {
        narrow_flat(target, s, top, bottom, colour);
        return;
    }
    const auto byte = static_cast<std::uint8_t>(colour);
    wide_rows<false>(s, top, bottom, [&](i32 r, i32 a, i32 b, auto) {
        i32 lo = std::min(a, b);
        i32 hi = std::max(a, b);
        if (lo > kLastColumn || hi < 0) return;
        hi = std::min(hi, kLastColumn);
        lo = std::max(lo, 0);
        fill(target + r * kSurfaceWidth + lo, byte, hi - lo);
    });
}

}  // namespace raster

using fixed::i32;

void vga_flat_triangle(i32 x0, i32 y0, i32 x1, i32 y1, i32 x2, i32 y2, i32 colour) {
    std::uint8_t* target = vga_target();
    if (!target) return;
    if (raster_reference::fills_routed()) {
        raster_reference::flat_triangle(target, x0, y0, x1, y1, x2, y2, colour);
        return;
    }
    raster::flat_triangle(target, 0, raster::kLastRow, x0, y0, x1, y1, x2, y2, colour);
}

POLYSPIN_VECTOR_CLONES void vga_flat_triangles(std::span<const FlatTriangle> triangles, RowBand band) {
    std::uint8_t* target = vga_target();
    if (!target) return;
    if (raster_reference::fills_routed()) {
        for (const FlatTriangle& t : triangles) vga_flat_triangle(t.x0, t.y0, t.x1, t.y1, t.x2, t.y2, t.colour);
        return;
    }
    // The whole surface with constant rows, so that the small-triangle test
    // stays as cheap as without bands.
    auto draw = [&](i32 first, i32 last) {
        for (const FlatTriangle& t : triangles) {
            raster::flat_triangle(target, first, last, t.x0, t.y0, t.x1, t.y1, t.x2, t.y2, t.colour);
        }
    };
    if (band.first == 0 && band.last == raster::kLastRow) {
        draw(0, raster::kLastRow);
    } else {
        draw(band.first, band.last);
    }
}
