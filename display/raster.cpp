#include "display/raster.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "display/vga.h"
#include "geom/wrap.h"

namespace {

using geom::add32;
using geom::div32;
using geom::i32;
using geom::mul32;
using geom::sub32;
using geom::u32;

constexpr i32 kLastRow = kSurfaceHeight - 1;
constexpr i32 kLastColumn = kSurfaceWidth - 1;

// Edge tables, one entry per surface row, shared by both rasterizers and
// kept between calls. left_* holds the long edge, right_* the short ones.
std::array<i32, kSurfaceHeight> left_x{};
std::array<i32, kSurfaceHeight> right_x{};
std::array<i32, kSurfaceHeight> left_shade{};
std::array<i32, kSurfaceHeight> right_shade{};

struct Corner {
    i32 x, y, shade;
};

// Orders three corners by row: top, middle, bottom. On equal rows V2 goes
// before the vertex it ties with and V0 before V1.
struct Sorted {
    Corner p0, p1, p2;
};

Sorted sort_by_row(const Corner& v0, const Corner& v1, const Corner& v2) {
    const Corner& first = v0.y > v1.y ? v1 : v0;
    const Corner& last = v0.y > v1.y ? v0 : v1;
    if (v2.y <= first.y) return {v2, first, last};
    if (v2.y <= last.y) return {first, v2, last};
    return {first, last, v2};
}

// Walks the edge from (value_s, row_s) down to (value_e, row_e) into table,
// for rows 0..199 only. Value is a column or a shade. The slope is 16.16
// ((dv * 65536) / dy, truncated); row rS + k gets vS + floor(k * slope /
// 65536) as a signed 16-bit value. Rows above 0 are stepped over in one
// multiplication, which equals adding the slope once per row in 32 bits.
void walk_edge(i32 value_s, i32 row_s, i32 value_e, i32 row_e, std::array<i32, kSurfaceHeight>& table) {
    const i32 dy = sub32(row_e, row_s);
    if (dy <= 0) return;  // horizontal (or a height beyond 32 bits): nothing
    const i32 slope = div32(mul32(sub32(value_e, value_s), 65536), dy);
    std::int64_t k = 0;
    if (row_s < 0) {
        k = -static_cast<std::int64_t>(row_s);
        if (k > dy) return;  // the whole edge lies above the surface
    }
    i32 acc = static_cast<i32>(static_cast<u32>(k) * static_cast<u32>(slope));
    i32 value = value_s;
    const std::int64_t last_k = std::min<std::int64_t>(dy, std::int64_t{kLastRow} - row_s);
    for (; k <= last_k; ++k) {
        // Carry the integer part of acc into the 16-bit value, keep the
        // fraction.
        value = static_cast<std::int16_t>(static_cast<std::uint16_t>(add32(value, acc >> 16)));
        acc &= 0xFFFF;
        table[static_cast<std::size_t>(row_s + k)] = value;
        acc = add32(acc, slope);
    }
}

// Walks the three edges: long edge first, then P1->P2, then P0->P1, so the
// short-edge table holds P0->P1 on the row of P1.
void walk_edges(const Sorted& s, std::array<i32, kSurfaceHeight>& left,
                std::array<i32, kSurfaceHeight>& right, i32 Corner::*field) {
    walk_edge(s.p0.*field, s.p0.y, s.p2.*field, s.p2.y, left);
    walk_edge(s.p1.*field, s.p1.y, s.p2.*field, s.p2.y, right);
    walk_edge(s.p0.*field, s.p0.y, s.p1.*field, s.p1.y, right);
}

// Rows to fill, or false when nothing is drawn. A triangle whose long edge
// has no height (all three corners on one row) has no table entries of its
// own and draws nothing.
bool visible_rows(const Sorted& s, i32& top, i32& bottom) {
    if (s.p0.y > kLastRow || s.p2.y < 0) return false;
    if (sub32(s.p2.y, s.p0.y) <= 0) return false;
    top = std::max(s.p0.y, 0);
    bottom = std::min(s.p2.y, kLastRow);
    return true;
}

}  // namespace

void vga_flat_triangle(i32 x0, i32 y0, i32 x1, i32 y1, i32 x2, i32 y2, i32 colour) {
    std::uint8_t* target = vga_target();
    if (!target) return;
    const Sorted s = sort_by_row({x0, y0, 0}, {x1, y1, 0}, {x2, y2, 0});
    i32 top = 0, bottom = 0;
    if (!visible_rows(s, top, bottom)) return;
    walk_edges(s, left_x, right_x, &Corner::x);
    const auto byte = static_cast<std::uint8_t>(colour);
    for (i32 r = top; r <= bottom; ++r) {
        i32 lo = std::min(left_x[r], right_x[r]);
        i32 hi = std::max(left_x[r], right_x[r]);
        if (lo > kLastColumn || hi < 0) continue;
        hi = std::min(hi, kLastColumn);
        lo = std::max(lo, 0);
        std::memset(target + r * kSurfaceWidth + lo, byte, static_cast<std::size_t>(hi - lo));
    }
}

void vga_shade_triangle(i32 x0, i32 y0, i32 shade0, i32 x1, i32 y1, i32 shade1, i32 x2, i32 y2,
                        i32 shade2) {
    if (!vga_target()) return;
    const Sorted s = sort_by_row({x0, y0, shade0}, {x1, y1, shade1}, {x2, y2, shade2});
    i32 top = 0, bottom = 0;
    if (!visible_rows(s, top, bottom)) return;
    walk_edges(s, left_x, right_x, &Corner::x);
    walk_edges(s, left_shade, right_shade, &Corner::shade);
    for (i32 r = top; r <= bottom; ++r) {
        vga_shade_span(left_x[r], left_shade[r], right_x[r], right_shade[r], r);
    }
}

void vga_shade_span(i32 x_a, i32 shade_a, i32 x_b, i32 shade_b, i32 row) {
    std::uint8_t* target = vga_target();
    if (!target || row < 0 || row > kLastRow) return;
    i32 lo = x_a, s_lo = shade_a, hi = x_b, s_hi = shade_b;
    if (!(x_b > x_a)) {
        lo = x_b;
        s_lo = shade_b;
        hi = x_a;
        s_hi = shade_a;
    }
    if (lo < 0) lo = 0;
    if (lo >= kSurfaceWidth) return;
    if (hi >= kLastColumn) hi = kLastColumn;
    if (hi < 0) return;
    const i32 count = hi - lo;
    if (count <= 0) return;
    // 8.8 fixed point: the pixel is bits 8..15 of the running shade.
    const i32 step = div32(mul32(sub32(s_hi, s_lo), 256), count);
    i32 s = mul32(s_lo, 256);
    std::uint8_t* p = target + row * kSurfaceWidth + lo;
    for (i32 i = 0; i < count; ++i) {
        p[i] = static_cast<std::uint8_t>(static_cast<u32>(s) >> 8);
        s = add32(s, step);
    }
}
