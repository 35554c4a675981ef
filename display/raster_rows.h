// Shared by the flat and Gouraud fills (raster_flat.cpp, raster_shade.cpp):
// sorting a triangle's corners by row, walking its edges down the rows in
// 16.16 fixed point, and writing a row's run of pixels.
//
// Every triangle is drawn the same way, the way the reference rasterizer
// (raster_reference.h) draws it: corners sorted by row into P0, P1, P2; the
// long edge P0 -> P2 on one side, on the other P0 -> P1 down to the row of
// P1 included, then P1 -> P2; each row 0..199 from the top to the bottom
// corner filled between the two sides' values, columns lo..hi-1 with hi
// clamped to 319. The fills choose among ways of stepping those edges:
//   - wide: any values; 64-bit accumulators and the 16-bit column wrap
//     (EdgeRows, wide_rows);
//   - narrow: every value within -16384..16383, so nothing wraps; 32-bit
//     accumulators and clamped runs (NarrowWalk);
//   - tiny: on the surface and a few pixels big; whole rows from tables
//     (raster_tiny.h).
// tests/raster_equivalence_test.cpp holds each to the reference.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "display/vga.h"
#include "fixed/formats.h"
#include "fixed/formulas.h"
#include "fixed/wrap.h"

namespace raster {

using fixed::add32;
using fixed::i32;
using fixed::mul32;
using fixed::sub32;
using fixed::u32;

constexpr i32 kLastRow = kSurfaceHeight - 1;
constexpr i32 kLastColumn = kSurfaceWidth - 1;

// ------------------------------------------------------------- division

// Truncating division by a small positive divisor without a divide
// instruction: for 32-bit unsigned a and 1 < d < 2^32, with
// c = floor((2^64 - 1) / d) + 1, floor(a / d) = (c * a) >> 64 exactly
// (Lemire, Kaser and Kurz, "Faster remainder by direct computation", 2019).
// Slopes divide by an edge's height and spans by a row's length, nearly
// always small numbers.
__extension__ using u128 = unsigned __int128;

constexpr int kReciprocals = 1024;
// floor((2^64 - 1) / d): one less than the c above, so that d = 1 fits too;
// the product then takes one more a.
struct Reciprocals {
    std::array<std::uint64_t, kReciprocals> c_less_one{};
    constexpr Reciprocals() {
        for (int d = 1; d < kReciprocals; ++d) c_less_one[d] = ~std::uint64_t{0} / static_cast<std::uint64_t>(d);
    }
};
inline constexpr Reciprocals kReciprocal{};

// n / d truncated toward zero, for d > 0 (div32 for large d).
inline i32 divide(i32 n, i32 d) {
    if (d >= kReciprocals) return fixed::div32(n, d);
    const u32 sign = u32(n >> 31);                 // 0 or all ones
    const u32 magnitude = (u32(n) ^ sign) - sign;  // |n|, 2^31 for INT32_MIN
    const u32 q = static_cast<u32>(
        (static_cast<u128>(kReciprocal.c_less_one[d]) * magnitude + magnitude) >> 64);
    return static_cast<i32>((q ^ sign) - sign);
}

// ------------------------------------------------------------ the sort

struct Corner {
    i32 x, y, shade;
};

// Orders three corners by row: top, middle, bottom (row(P0) <= row(P1) <=
// row(P2)). On equal rows V2 goes before the vertex it ties with and V0
// before V1.
struct Sorted {
    Corner p0, p1, p2;
};

constexpr Corner pick(bool which, const Corner& a, const Corner& b) {
    return {which ? a.x : b.x, which ? a.y : b.y, which ? a.shade : b.shade};
}

// Written with selects rather than branches: which way a triangle's corners
// fall is anybody's guess.
constexpr Sorted sort_by_row(const Corner& v0, const Corner& v1, const Corner& v2) {
    const bool swap = v0.y > v1.y;
    const Corner first = pick(swap, v1, v0);
    const Corner last = pick(swap, v0, v1);
    const bool before_first = v2.y <= first.y;
    const bool before_last = v2.y <= last.y;
    return {pick(before_first, v2, first), pick(before_first, first, pick(before_last, v2, last)),
            pick(before_last, last, v2)};
}

// ------------------------------------------------------ wide edge walks

// The values an edge gives its rows: the 16.16 walk from the upper end S
// to the lower end E. slope = ((vE - vS) * 65536) / dy, truncated; the walk
// starts with acc = 0 at value vS and on each row carries the integer part
// of acc into the 16-bit value, keeps the fraction, and adds the slope;
// rows above the surface are stepped over, adding the slope but carrying
// nothing. In closed form, row rS + k gets the signed 16-bit value
//   vS + floor((A + (k - k0) * slope) / 65536),
// where k0 is the first visible step (0, or -rS when S is above row 0) and
// A = k0 * slope wrapped to 32 bits, as the walk's accumulator holds it.
// Once carrying, acc + slope never wraps (a slope beyond +-2^30 only occurs
// on an edge of height 1, which takes one step), so the formula is exact;
// here it is stepped row by row in 64 bits.
struct EdgeRows {
    i32 value_s = 0, slope = 0;
    std::int64_t acc = 0;  // A + (k - k0) * slope for the current row

    // Set up for S -> E, rows dy = rE - rS > 0 apart (no wrap-around), at
    // row `from` (max(rS, 0) <= from <= rE).
    void set(i32 value_s_, i32 row_s, i32 value_e, i32 dy, i32 from) {
        value_s = value_s_;
        slope = divide(mul32(sub32(value_e, value_s_), fixed::kEdgeOne), dy);
        const i32 first_row = std::max(row_s, 0);
        acc = std::int64_t{mul32(first_row - row_s, slope)} + std::int64_t{from - first_row} * slope;
    }
    i32 value() const {
        return static_cast<std::int16_t>(static_cast<std::uint16_t>(u32(value_s) + u32(acc >> fixed::kEdgeFractionBits)));
    }
    void step() { acc += slope; }
};

// Calls row(r, long_edge_column, short_edge_column, shades) for every row
// top..bottom (on the surface, top below P0's row and bottom above P2's),
// where shades() gives the two edges' shades on that row. A short edge of
// height 0 gives no rows.
template <bool kShades, class Row>
inline void wide_rows(const Sorted& s, i32 top, i32 bottom, Row row) {
    EdgeRows long_x, long_shade, short_x, short_shade;
    const i32 long_dy = s.p2.y - s.p0.y;
    long_x.set(s.p0.x, s.p0.y, s.p2.x, long_dy, top);
    if constexpr (kShades) long_shade.set(s.p0.shade, s.p0.y, s.p2.shade, long_dy, top);
    auto run = [&](i32& r, i32 end) {
        for (; r <= end; ++r) {
            if constexpr (kShades) {
                row(r, long_x.value(), short_x.value(), [&] {
                    return std::pair{long_shade.value(), short_shade.value()};
                });
                long_shade.step();
                short_shade.step();
            } else {
                row(r, long_x.value(), short_x.value(), [] { return std::pair{0, 0}; });
            }
            long_x.step();
            short_x.step();
        }
    };
    // Both short edges lie within the long one, so their heights fit.
    i32 r = top;
    const i32 upper_dy = s.p1.y - s.p0.y;
    const i32 upper_end = std::min(s.p1.y, bottom);
    if (upper_dy > 0 && r <= upper_end) {
        short_x.set(s.p0.x, s.p0.y, s.p1.x, upper_dy, r);
        if constexpr (kShades) short_shade.set(s.p0.shade, s.p0.y, s.p1.shade, upper_dy, r);
        run(r, upper_end);
    }
    if (r > bottom) return;
    const i32 lower_dy = s.p2.y - s.p1.y;  // > 0: rows remain below P1
    short_x.set(s.p1.x, s.p1.y, s.p2.x, lower_dy, r);
    if constexpr (kShades) short_shade.set(s.p1.shade, s.p1.y, s.p2.shade, lower_dy, r);
    run(r, bottom);
}

// ---------------------------------------------------- narrow edge walks

// Narrow triangles, whose columns (and shades) all lie within
// -16384..16383 (everything on or near the surface), never need the 16-bit
// wrap-around: every value lies between the edge's end values, and the
// accumulator never wraps on a row that is read (|A| <= |vE - vS| * 65536
// < 2^31). Each edge is a 32-bit 16.16 accumulator stepped once per row,
// its value the start value plus acc >> 16.
constexpr bool narrow(i32 v) { return v >= -16384 && v <= 16383; }

struct NarrowEdge {
    i32 start = 0, slope = 0, acc = 0;
    // S -> E, dy > 0 rows apart, at row `from` >= rS.
    void set(i32 value_s, i32 row_s, i32 value_e, i32 dy, i32 from) {
        start = value_s;
        slope = fixed::divide_positive((value_e - value_s) * fixed::kEdgeOne, dy);
        acc = (from - row_s) * slope;
    }
    i32 value() const { return start + (acc >> fixed::kEdgeFractionBits); }
    // Wraps only on the step past an edge's last row, which is never read.
    void step() { acc = add32(acc, slope); }
};

// The two sides of a narrow triangle, row by row from `top` (on the
// surface, at or below P0's row): the long edge, and the short side, which
// starts on P0 -> P1 and switches to P1 -> P2 after the row of P1.
// kShades walks the corners' shades beside their columns. The corners are
// passed in again on every row rather than kept: the walk is set up once
// per triangle, and for the small ones that set-up is much of the work.
template <bool kShades>
struct NarrowWalk {
    struct NoEdge {};
    using ShadeEdge = std::conditional_t<kShades, NarrowEdge, NoEdge>;

    NarrowWalk(const Sorted& s, i32 top) : top_(top) {
        const i32 long_dy = s.p2.y - s.p0.y;
        long_x.set(s.p0.x, s.p0.y, s.p2.x, long_dy, top);
        if constexpr (kShades) long_shade.set(s.p0.shade, s.p0.y, s.p2.shade, long_dy, top);
        // The first row of the lower short edge; past the surface when P1 is
        // on or below the last row (P1's row may be as large as INT32_MAX).
        const bool upper = s.p1.y > s.p0.y && top <= s.p1.y;
        switch_row_ = upper ? (s.p1.y < kLastRow ? s.p1.y + 1 : kSurfaceHeight) : top;
    }

    // Before reading row r (rows in order from top): starts the short
    // side's edge on the row where it begins.
    void begin_row(const Sorted& s, i32 r) {
        if (r == switch_row_) {
            start_short(s.p1, s.p2, r);
        } else if (r == top_) {
            start_short(s.p0, s.p1, r);
        }
    }
    // After reading a row: every edge one row down.
    void step() {
        long_x.step();
        short_x.step();
        if constexpr (kShades) {
            long_shade.step();
            short_shade.step();
        }
    }

    NarrowEdge long_x, short_x;
    [[no_unique_address]] ShadeEdge long_shade, short_shade;

private:
    void start_short(const Corner& from, const Corner& to, i32 r) {
        const i32 dy = to.y - from.y;
        short_x.set(from.x, from.y, to.x, dy, r);
        if constexpr (kShades) short_shade.set(from.shade, from.y, to.shade, dy, r);
    }

    i32 top_, switch_row_;
};

// ----------------------------------------------------------------- runs

// count bytes of one colour from p: short runs by hand, long ones with the
// library's wide stores.
// count bytes of one colour from p: short runs by hand, long ones with the
// library's wide stores.
inline void fill(std::uint8_t* p, std::uint8_t colour, i32 count) {
    if (count >= 16) {
        std::memset(p, colour, static_cast<std::size_t>(count));
        return;
    }
    for (i32 i = 0; i < count; ++i) p[i] = colour;
}

// Runs of up to 8 pixels, the common case, are written as one 8-byte
// read-modify-write of the bytes at p (p + 8 within the row): bytes[k] for
// k < count, the old byte elsewhere, nothing at all when count <= 0. No
// branch depends on the run, so there is nothing to mispredict.
constexpr i32 kShortRun = 8;
constexpr i32 kShortRunLast = kLastColumn - kShortRun + 1;  // last column a short run may start at

// The 8 bytes at p become bytes where mask has ones.
inline void put_masked(std::uint8_t* p, std::uint64_t bytes, std::uint64_t mask) {
    std::uint64_t old;
    std::memcpy(&old, p, sizeof old);
    old = (old & ~mask) | (bytes & mask);
    std::memcpy(p, &old, sizeof old);
}

inline void put_short(std::uint8_t* p, std::uint64_t bytes, i32 count) {
    static constexpr std::array<std::uint64_t, kShortRun + 1> kMask = {
        0, 0xFF, 0xFFFF, 0xFFFFFF, 0xFFFFFFFF, 0xFFFFFFFFFF, 0xFFFFFFFFFFFF, 0xFFFFFFFFFFFFFF, ~std::uint64_t{0}};
    put_masked(p, bytes, kMask[static_cast<std::size_t>(std::clamp(count, 0, kShortRun))]);
}

// The 8 bytes of a short run: pixel k of an 8.8 shade ramp from `start`
// by `step` (32-bit wrap-around), byte k at p[k] on a little-endian machine.
inline std::uint64_t ramp_bytes(u32 start, u32 step) {
    std::uint64_t out = 0;
    for (int k = 0; k < kShortRun; ++k) {
        out |= std::uint64_t{(start >> fixed::kSpanFractionBits) & 0xFF} << (8 * k);
        start += step;
    }
    return out;
}

constexpr bool kShortRuns = std::endian::native == std::endian::little;

// The 8.8 steps of short runs with small shade differences, (ds * 256) /
// count truncated, looked up instead of divided.
constexpr i32 kStepShades = 64;
struct ShortSteps {
    std::array<std::array<i32, kShortRun + 1>, 2 * kStepShades + 1> step{};
    constexpr ShortSteps() {
        for (i32 ds = -kStepShades; ds <= kStepShades; ++ds) {
            for (i32 count = 1; count <= kShortRun; ++count) step[ds + kStepShades][count] = ds * fixed::kSpanOne / count;
        }
    }
};
inline constexpr ShortSteps kShortSteps{};

// ------------------------------------------------------- bounding boxes

struct Box {
    i32 left, right, top, bottom;
};
// The least and the greatest of three. The greater of the first two is
// their sum less the smaller, so that no two selections share a
// comparison: compilers turn such pairs into a branch, which triangles
// facing every way mispredict half the time.
struct Range {
    i32 least, most;
};
inline Range range_of(i32 a, i32 b, i32 c) {
    const i32 lo = std::min(a, b);
    const i32 hi = static_cast<i32>(u32(a) + u32(b) - u32(lo));
    return {std::min(lo, c), std::max(hi, c)};
}
inline Box box_of(i32 x0, i32 y0, i32 x1, i32 y1, i32 x2, i32 y2) {
    const Range x = range_of(x0, x1, x2), y = range_of(y0, y1, y2);
    return {x.least, x.most, y.least, y.most};
}

}  // namespace raster
