#include "display/raster_reference.h"

#include <algorithm>
#include <array>

#include "display/vga.h"
#include "fixed/formats.h"
#include "fixed/wrap.h"

namespace raster_reference {
namespace {

using fixed::add32;
using fixed::div32;
using fixed::i32;
using fixed::mul32;
using fixed::sub32;
using fixed::u32;

constexpr i32 kLastRow = kSurfaceHeight - 1;
constexpr i32 kLastColumn = kSurfaceWidth - 1;

using Table = std::array<i32, kSurfaceHeight>;

struct Corner {
    i32 x, y, shade;
};

// By row, top first; on equal rows V2 goes before the vertex it ties with
// and V0 before V1.
void sort(Corner v[3]) {
    const Corner first = v[0].y > v[1].y ? v[1] : v[0];
    const Corner last = v[0].y > v[1].y ? v[0] : v[1];
    const Corner v2 = v[2];
    if (v2.y <= first.y) {
        v[0] = v2, v[1] = first, v[2] = last;
    } else if (v2.y <= last.y) {
        v[0] = first, v[1] = v2, v[2] = last;
    } else {
        v[0] = first, v[1] = last, v[2] = v2;
    }
}

// The edge from (vs, rs) down to (ve, re) into table, rows 0..199. Each
// row carries the whole part of the 16.16 accumulator into the signed
// 16-bit value and keeps the fraction; rows above the surface add the slope
// to the accumulator without carrying (the k0 steps of them are taken in one
// 32-bit product).
void walk(i32 vs, i32 rs, i32 ve, i32 re, Table& table) {
    const i32 dy = sub32(re, rs);
    if (dy <= 0) return;
    const i32 slope = div32(mul32(sub32(ve, vs), fixed::kEdgeOne), dy);
    std::int64_t k = 0;
    if (rs < 0) {
        k = -static_cast<std::int64_t>(rs);
        if (k > dy) return;
    }
    i32 acc = static_cast<i32>(static_cast<u32>(k) * static_cast<u32>(slope));
    i32 value = vs;
    for (; k <= dy; ++k) {
        const std::int64_t r = rs + k;
        if (r > kLastRow) break;
        value = static_cast<std::int16_t>(static_cast<std::uint16_t>(add32(value, acc >> fixed::kEdgeFractionBits)));
        acc &= fixed::kEdgeOne - 1;
        table[static_cast<std::size_t>(r)] = value;
        acc = add32(acc, slope);
    }
}

// The rows to fill, or false when there are none: all off the surface, or
// all three corners on one row.
bool rows(const Corner p[3], i32& top, i32& bottom) {
    if (p[0].y > kLastRow || p[2].y < 0) return false;
    if (sub32(p[2].y, p[0].y) <= 0) return false;
    top = std::max(p[0].y, 0);
    bottom = std::min(p[2].y, kLastRow);
    return true;
}

// The long edge into one table, the short edges into the other, P0 -> P1
// last (it wins the row of P1).
void walk_sides(const Corner p[3], i32 Corner::*value, Table& long_side, Table& short_side) {
    walk(p[0].*value, p[0].y, p[2].*value, p[2].y, long_side);
    walk(p[1].*value, p[1].y, p[2].*value, p[2].y, short_side);
    walk(p[0].*value, p[0].y, p[1].*value, p[1].y, short_side);
}

bool routed = false;

}  // namespace

void route_fills(bool on) { routed = on; }
bool fills_routed() { return routed; }

void flat_triangle(std::uint8_t* target, i32 x0, i32 y0, i32 x1, i32 y1, i32 x2, i32 y2, i32 colour) {
    Corner p[3] = {{x0, y0, 0}, {x1, y1, 0}, {x2, y2, 0}};
    sort(p);
    i32 top, bottom;
    if (!rows(p, top, bottom)) return;
    Table long_x{}, short_x{};
    walk_sides(p, &Corner::x, long_x, short_x);
    for (i32 r = top; r <= bottom; ++r) {
        i32 lo = std::min(long_x[r], short_x[r]), hi = std::max(long_x[r], short_x[r]);
        if (lo > kLastColumn || hi < 0) continue;
        hi = std::min(hi, kLastColumn);
        lo = std::max(lo, 0);
        for (i32 c = lo; c < hi; ++c) target[r * kSurfaceWidth + c] = static_cast<std::uint8_t>(colour);
    }
}

void shade_span(std::uint8_t* target, i32 xa, i32 sa, i32 xb, i32 sb, i32 row) {
    if (row < 0 || row > kLastRow) return;
    i32 lo = xa, slo = sa, hi = xb, shi = sb;
    if (!(xb > xa)) lo = xb, slo = sb, hi = xa, shi = sa;
    if (lo < 0) lo = 0;
    if (lo >= kSurfaceWidth) return;
    if (hi >= kLastColumn) hi = kLastColumn;
    if (hi < 0) return;
    const i32 count = hi - lo;
    if (count == 0) return;
    const i32 step = div32(mul32(sub32(shi, slo), fixed::kSpanOne), count);
    i32 s = mul32(slo, fixed::kSpanOne);
    for (i32 i = 0; i < count; ++i) {
        target[row * kSurfaceWidth + lo + i] = static_cast<std::uint8_t>(static_cast<u32>(s) >> fixed::kSpanFractionBits);
        s = add32(s, step);
    }
}

void shade_triangle(std::uint8_t* target, i32 x0, i32 y0, i32 s0, i32 x1, i32 y1, i32 s1, i32 x2, i32 y2,
                    i32 s2) {
    Corner p[3] = {{x0, y0, s0}, {x1, y1, s1}, {x2, y2, s2}};
    sort(p);
    i32 top, bottom;
    if (!rows(p, top, bottom)) return;
    Table long_x{}, short_x{}, long_shade{}, short_shade{};
    walk_sides(p, &Corner::x, long_x, short_x);
    walk_sides(p, &Corner::shade, long_shade, short_shade);
    for (i32 r = top; r <= bottom; ++r) shade_span(target, long_x[r], long_shade[r], short_x[r], short_shade[r], r);
}

}  // namespace raster_reference
