// The Gouraud fill: vga_shade_triangle(s) and vga_shade_span. Shades are
// walked down the edges like the columns (16.16), then across each row in
// 8.8 fixed point. A tiny triangle with close shades takes its rows from
// the tables (raster_tiny.h) and one with equal shades is a flat fill; a
// narrow one walks 32-bit edges and writes runs of up to 8 pixels as one
// masked store; any other walks 64-bit edges with the 16-bit wrap. All give
// the reference rasterizer's bytes (tests/raster_equivalence_test.cpp).
#include "display/raster.h"
#include "display/raster_flat.h"
#include "display/raster_reference.h"
#include "display/raster_rows.h"
#include "display/raster_tiny.h"
#include "fixed/vector_clones.h"

namespace raster {
namespace {

// One row of a Gouraud fill, from (x_a, shade_a) to (x_b, shade_b): columns
// lo..hi-1 clipped to 0..318. The shades come from shades() and are only
// worked out when a pixel is drawn.
template <class Shades>
inline void shade_span(std::uint8_t* row_start, i32 x_a, i32 x_b, Shades shades) {
    const bool ascending = x_b > x_a;
    i32 lo = ascending ? x_a : x_b;
    i32 hi = ascending ? x_b : x_a;
    if (lo < 0) lo = 0;
    if (lo >= kSurfaceWidth) return;
    if (hi >= kLastColumn) hi = kLastColumn;
    if (hi < 0) return;
    const i32 count = hi - lo;
    if (count <= 0) return;
    const auto [shade_a, shade_b] = shades();
    const i32 s_lo = ascending ? shade_a : shade_b;
    const i32 s_hi = ascending ? shade_b : shade_a;
    std::uint8_t* p = row_start + lo;
    if (count == 1) {  // the step is never added
        *p = static_cast<std::uint8_t>(s_lo);
        return;
    }
    // The pixel is bits 8..15 of the running 8.8 shade, which advances by
    // step (32-bit wrap-around) per pixel.
    const u32 step = u32(divide(mul32(sub32(s_hi, s_lo), fixed::kSpanOne), count));
    const u32 s = u32(s_lo) << fixed::kSpanFractionBits;
    for (i32 i = 0; i < count; ++i) p[i] = static_cast<std::uint8_t>((s + u32(i) * step) >> fixed::kSpanFractionBits);
}

// Rows top..bottom of a narrow triangle: every value within 16 bits, so a
// row's run is clipped by clamping its ends and its 8.8 step fits 32 bits.
// Inlined into each clone of shade_rows (the compiler would keep it apart).
[[gnu::always_inline]] inline void narrow_shade(std::uint8_t* target, const Sorted& s, i32 top, i32 bottom) {
    NarrowWalk<true> walk(s, top);
    std::uint8_t* row = target + top * kSurfaceWidth;
    for (i32 r = top; r <= bottom; ++r, row += kSurfaceWidth) {
        walk.begin_row(s, r);
        const i32 xa = walk.long_x.value(), xb = walk.short_x.value();
        const i32 shade_a = walk.long_shade.value(), shade_b = walk.short_shade.value();
        walk.step();
        const bool ascending = xb > xa;
        const i32 lo = std::max(ascending ? xa : xb, 0);
        const i32 hi = std::min(ascending ? xb : xa, kLastColumn);
        const i32 count = hi - lo;
        if (count <= 0) continue;
        const i32 s_lo = ascending ? shade_a : shade_b;
        const i32 s_hi = ascending ? shade_b : shade_a;
        if (kShortRuns && lo <= kShortRunLast && count <= kShortRun) {
            // The step is never added for a single pixel (any divisor will
            // do there).
            const i32 ds = s_hi - s_lo;
            const i32 step = ds >= -kStepShades && ds <= kStepShades
                                 ? kShortSteps.step[ds + kStepShades][count]
                                 : fixed::divide_positive(ds * fixed::kSpanOne, count);
            put_short(row + lo, ramp_bytes(u32(s_lo) << fixed::kSpanFractionBits, u32(step)), count);
            continue;
        }
        std::uint8_t* p = row + lo;
        if (count == 1 || s_hi == s_lo) {  // one pixel, or a step of 0
            fill(p, static_cast<std::uint8_t>(s_lo), count);
            continue;
        }
        const u32 step = u32(fixed::divide_positive((s_hi - s_lo) * fixed::kSpanOne, count));
        const u32 v = u32(s_lo) << fixed::kSpanFractionBits;
        for (i32 i = 0; i < count; ++i) p[i] = static_cast<std::uint8_t>((v + u32(i) * step) >> fixed::kSpanFractionBits);
    }
}

// A Gouraud triangle other than a tiny one in one shade, out of line.
POLYSPIN_VECTOR_CLONES [[gnu::noinline]] void shade_rows(std::uint8_t* target, Box box, i32 first_row,
                                                         i32 last_row, i32 x0, i32 y0, i32 shade0, i32 x1,
                                                         i32 y1, i32 shade1, i32 x2, i32 y2, i32 shade2) {
    const i32 least = std::min(std::min(shade0, shade1), shade2);
    const i32 most = std::max(std::max(shade0, shade1), shade2);
    const bool tiny = tiny_box(box, first_row, last_row), narrow_shades = narrow(least) && narrow(most);
    const i32 spread = sub32(most, least);
    if (tiny & narrow_shades & (spread <= kTinyShades)) {
        tiny_shade(target, box, {x0, y0, shade0}, {x1, y1, shade1}, {x2, y2, shade2});
        return;
    }
    if (box.top > last_row || box.bottom < first_row) return;
    if (least == most) {
        // No shade slope anywhere: every row's ends carry the 16-bit shade,
        // every span's step is 0, and each pixel gets the shade's low byte,
        // on exactly the columns the flat fill gives. So it is one.
        flat_rows(target, box, first_row, last_row, x0, y0, x1, y1, x2, y2, shade0);
        return;
    }
    const Sorted s = sort_by_row({x0, y0, shade0}, {x1, y1, shade1}, {x2, y2, shade2});
    if (sub32(s.p2.y, s.p0.y) <= 0) return;
    const i32 top = std::max(s.p0.y, first_row), bottom = std::min(s.p2.y, last_row);
    if (narrow(x0) && narrow(x1) && narrow(x2) && narrow_shades) {
        narrow_shade(target, s, top, bottom);
        return;
    }
    wide_rows<true>(s, top, bottom, [&](i32 r, i32 xa, i32 xb, auto shades) {
        shade_span(target + r * kSurfaceWidth, xa, xb, shades);
    });
}

inline void shade_triangle(std::uint8_t* target, i32 first_row, i32 last_row, i32 x0, i32 y0, i32 shade0, i32 x1,
                           i32 y1, i32 shade1, i32 x2, i32 y2, i32 shade2) {
    const Box box = box_of(x0, y0, x1, y1, x2, y2);
    if (tiny_box(box, first_row, last_row) & (shade0 == shade1) & (shade1 == shade2)) {
        tiny_flat(target, box, x0, y0, x1, y1, x2, y2, shade0);
    } else {
        shade_rows(target, box, first_row, last_row, x0, y0, shade0, x1, y1, shade1, x2, y2, shade2);
    }
}

}  // namespace
}  // namespace raster

using fixed::i32;

void vga_shade_triangle(i32 x0, i32 y0, i32 shade0, i32 x1, i32 y1, i32 shade1, i32 x2, i32 y2, i32 shade2) {
    std::uint8_t* target = vga_target();
    if (!target) return;
    if (raster_reference::fills_routed()) {
        raster_reference::shade_triangle(target, x0, y0, shade0, x1, y1, shade1, x2, y2, shade2);
        return;
    }
    raster::shade_triangle(target, 0, raster::kLastRow, x0, y0, shade0, x1, y1, shade1, x2, y2, shade2);
}

POLYSPIN_VECTOR_CLONES void vga_shade_triangles(std::span<const ShadeTriangle> triangles, RowBand band) {
    std::uint8_t* target = vga_target();
    if (!target) return;
    if (raster_reference::fills_routed()) {
        for (const ShadeTriangle& t : triangles) {
            vga_shade_triangle(t.x0, t.y0, t.shade0, t.x1, t.y1, t.shade1, t.x2, t.y2, t.shade2);
        }
        return;
    }
    // The whole surface with constant rows, so that the small-triangle test
    // stays as cheap as without bands.
    auto draw = [&](i32 first, i32 last) {
        for (const ShadeTriangle& t : triangles) {
            raster::shade_triangle(target, first, last, t.x0, t.y0, t.shade0, t.x1, t.y1, t.shade1, t.x2, t.y2,
                                   t.shade2);
        }
    };
    if (band.first == 0 && band.last == raster::kLastRow) {
        draw(0, raster::kLastRow);
    } else {
        draw(band.first, band.last);
    }
}

void vga_shade_span(i32 x_a, i32 shade_a, i32 x_b, i32 shade_b, i32 row) {
    std::uint8_t* target = vga_target();
    if (!target || row < 0 || row > raster::kLastRow) return;
    if (raster_reference::fills_routed()) {
        raster_reference::shade_span(target, x_a, shade_a, x_b, shade_b, row);
        return;
    }
    raster::shade_span(target + row * kSurfaceWidth, x_a, x_b, [&] { return std::pair{shade_a, shade_b}; });
}
