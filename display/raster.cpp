#include "display/raster.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <utility>

#include "display/vga.h"
#include "fixed/vector_clones.h"
#include "fixed/wrap.h"

namespace {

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
constexpr Reciprocals kReciprocal{};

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

// --------------------------------------------------------- edge walking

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
//
// Narrow triangles, whose columns and shades all lie within -16384..16383
// (everything on or near the surface), never need the 16-bit wrap-around:
// every value lies between the edge's end values, and A never wraps (|A| <=
// |vE - vS| * 65536 < 2^31). They run the same steps in 32 bits without
// the truncation to 16 bits.
template <bool kNarrow>
struct EdgeRows {
    using Acc = std::conditional_t<kNarrow, i32, std::int64_t>;
    i32 value_s = 0, slope = 0;
    Acc acc = 0;  // A + (k - k0) * slope for the current row

    // Set up for S -> E, rows dy = rE - rS > 0 apart (no wrap-around), at
    // row `from` (max(rS, 0) <= from <= rE).
    void set(i32 value_s_, i32 row_s, i32 value_e, i32 dy, i32 from) {
        value_s = value_s_;
        slope = divide(mul32(sub32(value_e, value_s_), 65536), dy);
        const i32 first_row = std::max(row_s, 0);
        acc = Acc{mul32(first_row - row_s, slope)} + Acc{from - first_row} * slope;
    }
    i32 value() const {
        if constexpr (kNarrow) {
            return value_s + (acc >> 16);
        } else {
            return static_cast<std::int16_t>(static_cast<std::uint16_t>(u32(value_s) + u32(acc >> 16)));
        }
    }
    void step() {
        if constexpr (kNarrow) {
            acc = add32(acc, slope);  // wraps only past the last row, never read
        } else {
            acc += slope;
        }
    }
};

constexpr bool narrow(i32 v) { return v >= -16384 && v <= 16383; }

// The rows of a triangle: the long edge P0 -> P2 on one side; on the
// other P0 -> P1 down to the row of P1 included, then P1 -> P2 (a short
// edge of height 0 gives no rows). The original walked the long edge into
// one table and the short edges into another, P0 -> P1 last, which gives
// exactly these values; rows a triangle does not cover were never read.
// Calls row(r, long_edge_column, short_edge_column, shades) for every
// visible row, top to bottom, where shades() gives the two edges' shades on
// that row. Nothing is drawn when all rows are off the surface, or all
// three corners are on one row (the long edge has no height, so no row was
// ever walked for this triangle).
template <bool kShades, bool kNarrow, class Row>
inline void rows_of(const Sorted& s, i32 top, i32 bottom, i32 long_dy, Row row) {
    EdgeRows<kNarrow> long_x, long_shade, short_x, short_shade;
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

template <bool kShades, class Row>
inline void for_each_row(const Sorted& s, Row row) {
    if (s.p0.y > kLastRow || s.p2.y < 0) return;
    const i32 long_dy = sub32(s.p2.y, s.p0.y);
    if (long_dy <= 0) return;
    const i32 top = std::max(s.p0.y, 0);
    const i32 bottom = std::min(s.p2.y, kLastRow);
    bool is_narrow = narrow(s.p0.x) && narrow(s.p1.x) && narrow(s.p2.x);
    if constexpr (kShades) is_narrow = is_narrow && narrow(s.p0.shade) && narrow(s.p1.shade) && narrow(s.p2.shade);
    if (is_narrow) {
        rows_of<kShades, true>(s, top, bottom, long_dy, row);
    } else {
        rows_of<kShades, false>(s, top, bottom, long_dy, row);
    }
}

// ---------------------------------------------------------------- fills

// count bytes of one colour from p: short runs by hand, long ones with the
// library's wide stores.
inline void fill(std::uint8_t* p, std::uint8_t colour, i32 count) {
    if (count >= 16) {
        std::memset(p, colour, static_cast<std::size_t>(count));
        return;
    }
    for (i32 i = 0; i < count; ++i) p[i] = colour;
}

// ------------------------------------------------------ narrow triangles

// The same rows as rows_of<kShades, true>, written out for the triangles
// that make up big meshes: a few pixels each, on or near the surface. All
// values stay within 16 bits, so each edge is a 32-bit 16.16 accumulator
// stepped once per row (its value is the start value plus acc >> 16), and
// a row's run is clipped by clamping both ends (a run wholly off the
// surface comes out empty). The short side switches from P0 -> P1 to
// P1 -> P2 after the row of P1.

// n / d truncated toward zero, d > 0, both well within 32 bits: the double
// quotient of two 32-bit integers is never rounded onto or across an
// integer, so its truncation is exact (fewer instructions than the table).
inline i32 divide_narrow(i32 n, i32 d) { return static_cast<i32>(static_cast<double>(n) / d); }

struct NarrowEdge {
    i32 start = 0, slope = 0, acc = 0;
    // S -> E, dy > 0 rows apart, at row `from` >= rS.
    void set(i32 value_s, i32 row_s, i32 value_e, i32 dy, i32 from) {
        start = value_s;
        slope = divide_narrow((value_e - value_s) * 65536, dy);
        acc = (from - row_s) * slope;
    }
    i32 value() const { return start + (acc >> 16); }
    // Wraps only on the step past an edge's last row, which is never read.
    void step() { acc = add32(acc, slope); }
};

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
        out |= std::uint64_t{(start >> 8) & 0xFF} << (8 * k);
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
            for (i32 count = 1; count <= kShortRun; ++count) step[ds + kStepShades][count] = ds * 256 / count;
        }
    }
};
constexpr ShortSteps kShortSteps{};

inline void narrow_flat(std::uint8_t* target, const Sorted& s, i32 top, i32 bottom, i32 colour) {
    const auto byte = static_cast<std::uint8_t>(colour);
    NarrowEdge a, b;
    a.set(s.p0.x, s.p0.y, s.p2.x, s.p2.y - s.p0.y, top);
    const bool upper = s.p1.y > s.p0.y && top <= s.p1.y;
    // The first row of the lower short edge; past the surface when P1 is on
    // or below the last row (P1's row may be as large as INT32_MAX).
    const i32 switch_row = upper ? (s.p1.y < kLastRow ? s.p1.y + 1 : kSurfaceHeight) : top;
    std::uint8_t* row = target + top * kSurfaceWidth;
    for (i32 r = top; r <= bottom; ++r, row += kSurfaceWidth) {
        if (r == switch_row) b.set(s.p1.x, s.p1.y, s.p2.x, s.p2.y - s.p1.y, r);
        else if (r == top) b.set(s.p0.x, s.p0.y, s.p1.x, s.p1.y - s.p0.y, r);
        const i32 xa = a.value(), xb = b.value();
        a.step();
        b.step();
        const i32 lo = std::max(std::min(xa, xb), 0);
        const i32 hi = std::min(std::max(xa, xb), kLastColumn);
        if (kShortRuns && lo <= kShortRunLast && hi - lo <= kShortRun) {
            put_short(row + lo, 0x0101010101010101ull * byte, hi - lo);
        } else if (hi > lo) {
            fill(row + lo, byte, hi - lo);
        }
    }
}

inline void narrow_shade(std::uint8_t* target, const Sorted& s, i32 top, i32 bottom) {
    NarrowEdge a, sa, b, sb;
    const i32 long_dy = s.p2.y - s.p0.y;
    a.set(s.p0.x, s.p0.y, s.p2.x, long_dy, top);
    sa.set(s.p0.shade, s.p0.y, s.p2.shade, long_dy, top);
    const bool upper = s.p1.y > s.p0.y && top <= s.p1.y;
    // The first row of the lower short edge; past the surface when P1 is on
    // or below the last row (P1's row may be as large as INT32_MAX).
    const i32 switch_row = upper ? (s.p1.y < kLastRow ? s.p1.y + 1 : kSurfaceHeight) : top;
    std::uint8_t* row = target + top * kSurfaceWidth;
    for (i32 r = top; r <= bottom; ++r, row += kSurfaceWidth) {
        if (r == switch_row) {
            const i32 dy = s.p2.y - s.p1.y;
            b.set(s.p1.x, s.p1.y, s.p2.x, dy, r);
            sb.set(s.p1.shade, s.p1.y, s.p2.shade, dy, r);
        } else if (r == top) {
            const i32 dy = s.p1.y - s.p0.y;
            b.set(s.p0.x, s.p0.y, s.p1.x, dy, r);
            sb.set(s.p0.shade, s.p0.y, s.p1.shade, dy, r);
        }
        const i32 xa = a.value(), xb = b.value();
        const i32 shade_a = sa.value(), shade_b = sb.value();
        a.step();
        b.step();
        sa.step();
        sb.step();
        const bool ascending = xb > xa;
        const i32 lo = std::max(ascending ? xa : xb, 0);
        const i32 hi = std::min(ascending ? xb : xa, kLastColumn);
        const i32 count = hi - lo;
        if (count <= 0) continue;
        const i32 s_lo = ascending ? shade_a : shade_b;
        const i32 s_hi = ascending ? shade_b : shade_a;
        if (kShortRuns && lo <= kShortRunLast && count <= kShortRun) {
            // The step is never added for a single pixel (any divisor will
            // do there), and a run of nothing writes nothing.
            const i32 ds = s_hi - s_lo;
            const i32 step = ds >= -kStepShades && ds <= kStepShades
                                 ? kShortSteps.step[ds + kStepShades][count]
                                 : divide_narrow(ds * 256, count);
            put_short(row + lo, ramp_bytes(u32(s_lo) << 8, u32(step)), count);
            continue;
        }
        if (count <= 0) continue;
        std::uint8_t* p = row + lo;
        if (count == 1 || s_hi == s_lo) {  // one pixel, or a step of 0
            fill(p, static_cast<std::uint8_t>(s_lo), count);
            continue;
        }
        const u32 step = u32(divide_narrow((s_hi - s_lo) * 256, count));
        const u32 v = u32(s_lo) << 8;
        for (i32 i = 0; i < count; ++i) p[i] = static_cast<std::uint8_t>((v + u32(i) * step) >> 8);
    }
}

// -------------------------------------------------------- tiny triangles

// Most triangles of a big mesh span at most 4 rows and 9 columns, well
// inside the surface. Their rows are drawn without a branch that depends on
// the triangle's shape.
//
// A triangle is tiny when its corners lie within columns 0..311 (so that
// an 8-byte access from any of its columns stays on the surface, and no run
// needs clipping), on rows 0..199, 1 to 3 rows from top to bottom and at
// most kShortRun columns from left to right. Every edge value lies between
// its ends' values, so every row's run lies within columns left..left+8 of
// the corners' box, and, as a run stops short of its right end, its pixels
// are among the 8 from `left`.
constexpr i32 kTinyRows = 3;   // rows from top to bottom; 4 rows drawn
constexpr i32 kTinyWidth = kShortRun;
constexpr i32 kTinyShades = 32;  // largest spread of a shaded tiny triangle's shades
constexpr i32 kTinyReach = kTinyShades;  // largest edge difference the offset table covers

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
// All the comparisons are made and combined without branches: only the one
// outcome is left to predict.
inline bool tiny_box(const Box& b) {
    // Differences wrap (sub32) for boxes beyond the surface; those fail the
    // other tests anyway.
    const i32 width = sub32(b.right, b.left), height = sub32(b.bottom, b.top);
    return kShortRuns & (b.left >= 0) & (b.right <= kShortRunLast) & (width <= kTinyWidth) & (b.top >= 0) &
           (b.bottom <= kLastRow) & (height >= 1) & (height <= kTinyRows);
}

// Offsets of an edge's rows from its upper end: for an edge dy = 1..3 rows
// high whose ends differ by d, row k below the upper end gets
// floor(k * trunc(d * 65536 / dy) / 65536), as the 16.16 walk gives it.
// Rows past the lower end repeat its offset and an edge of no height gets
// zeros: those values are never drawn, but they stay between the ends.
// Each edge is given for a triangle's rows k = 0..3 with the edge's upper
// end on row `shift` (rows above it repeat the upper end's offset, 0).
struct TinyOffsets {
    using Rows = std::array<i32, kTinyRows + 1>;
    std::array<std::array<std::array<Rows, kTinyRows + 1>, 2 * kTinyReach + 1>, kTinyRows + 1> at{};
    constexpr TinyOffsets() {
        for (i32 dy = 1; dy <= kTinyRows; ++dy) {
            for (i32 d = -kTinyReach; d <= kTinyReach; ++d) {
                const i32 slope = d * 65536 / dy;
                for (i32 shift = 0; shift <= kTinyRows; ++shift) {
                    for (i32 k = 0; k <= kTinyRows; ++k) {
                        const i32 below = std::min(std::max(k - shift, 0), dy);
                        at[static_cast<std::size_t>(dy)][static_cast<std::size_t>(d + kTinyReach)]
                          [static_cast<std::size_t>(shift)][static_cast<std::size_t>(k)] =
                              (below * slope) >> 16;
                    }
                }
            }
        }
    }
    constexpr const Rows& operator()(i32 dy, i32 d, i32 shift = 0) const {
        return at[static_cast<std::size_t>(dy)][static_cast<std::size_t>(d + kTinyReach)]
                 [static_cast<std::size_t>(shift)];
    }
};
constexpr TinyOffsets kTinyOffsets{};

// The two sides' values on row k of a tiny triangle whose sorted corners
// have the values v0, v1, v2, height rows from P0 to P2 and upper rows
// from P0 to P1: the long edge P0 -> P2 on one side, on the other P0 -> P1
// down to P1's row included (when P1 is below P0), then P1 -> P2.
struct TinyRow {
    i32 a, b;  // long side, short side
};
constexpr TinyRow tiny_row(i32 k, i32 v0, i32 v1, i32 v2, i32 height, i32 upper) {
    const i32 a = v0 + kTinyOffsets(height, v2 - v0)[static_cast<std::size_t>(k)];
    const i32 b = upper > 0 && k <= upper ? v0 + kTinyOffsets(upper, v1 - v0)[static_cast<std::size_t>(k)]
                                          : v1 + kTinyOffsets(height - upper, v2 - v1, upper)[static_cast<std::size_t>(k)];
    return {a, b};
}

// The shape of every tiny triangle, by its corners' places in the box from
// its left column and top row (0..8 and 0..3), as given: which of the 8
// columns from the box's left each of its 4 rows covers (bit i of byte k:
// column left + i of row top + k). A row covers the columns from the
// smaller of its two values up to, not including, the larger. Places that
// do not make a tiny triangle are left empty; they are never looked up.
constexpr i32 kTinyColumns = kTinyWidth + 1;
constexpr i32 kTinyPlaces = kTinyColumns * (kTinyRows + 1);

constexpr std::size_t tiny_shape_index(i32 x0, i32 y0, i32 x1, i32 y1, i32 x2, i32 y2) {
    const i32 p0 = x0 * (kTinyRows + 1) + y0, p1 = x1 * (kTinyRows + 1) + y1, p2 = x2 * (kTinyRows + 1) + y2;
    return static_cast<std::size_t>((p0 * kTinyPlaces + p1) * kTinyPlaces + p2);
}

struct TinyShapes {
    std::array<std::uint32_t, kTinyPlaces * kTinyPlaces * kTinyPlaces> rows{};
    constexpr TinyShapes() {
        for (i32 p0 = 0; p0 < kTinyPlaces; ++p0) {
            for (i32 p1 = 0; p1 < kTinyPlaces; ++p1) {
                for (i32 p2 = 0; p2 < kTinyPlaces; ++p2) {
                    const Corner v0{p0 / (kTinyRows + 1), p0 % (kTinyRows + 1), 0};
                    const Corner v1{p1 / (kTinyRows + 1), p1 % (kTinyRows + 1), 0};
                    const Corner v2{p2 / (kTinyRows + 1), p2 % (kTinyRows + 1), 0};
                    const Sorted s = sort_by_row(v0, v1, v2);
                    const i32 height = s.p2.y - s.p0.y;
                    const i32 left = std::min(std::min(v0.x, v1.x), v2.x);
                    if (height < 1 || s.p0.y != 0 || left != 0) continue;
                    std::uint32_t masks = 0;
                    for (i32 k = 0; k <= height; ++k) {
                        const TinyRow r = tiny_row(k, s.p0.x, s.p1.x, s.p2.x, height, s.p1.y - s.p0.y);
                        for (i32 c = std::min(r.a, r.b); c < std::max(r.a, r.b); ++c) masks |= 1u << (8 * k + c);
                    }
                    rows[tiny_shape_index(v0.x, v0.y, v1.x, v1.y, v2.x, v2.y)] = masks;
                }
            }
        }
    }
};
// Clang stops at its evaluation step limit before the table is done; there
// it is built before main (a few milliseconds), elsewhere when compiling.
#if defined(__clang__)
const TinyShapes kTinyShapes{};
#else
constexpr TinyShapes kTinyShapes{};
#endif

// Bit i of a byte spread to byte i of 8.
struct ByteMasks {
    std::array<std::uint64_t, 256> at{};
    constexpr ByteMasks() {
        for (std::uint32_t m = 0; m < 256; ++m) {
            for (int i = 0; i < 8; ++i) {
                if (m & (1u << i)) at[m] |= std::uint64_t{0xFF} << (8 * i);
            }
        }
    }
};
constexpr ByteMasks kByteMasks{};

// A tiny triangle in one colour, corners as given (box = their box).
inline void tiny_flat(std::uint8_t* target, const Box& box, i32 x0, i32 y0, i32 x1, i32 y1, i32 x2, i32 y2,
                      i32 colour) {
    const std::uint32_t masks = kTinyShapes.rows[tiny_shape_index(
        x0 - box.left, y0 - box.top, x1 - box.left, y1 - box.top, x2 - box.left, y2 - box.top)];
    const std::uint64_t bytes = 0x0101010101010101ull * static_cast<std::uint8_t>(colour);
    const i32 height = box.bottom - box.top;
    std::uint8_t* p = target + box.top * kSurfaceWidth + box.left;
    // Rows past the last cover nothing; they rewrite the last row's bytes
    // as they are.
    for (i32 k = 0; k <= kTinyRows; ++k) {
        put_masked(p + std::min(k, height) * kSurfaceWidth, bytes, kByteMasks.at[(masks >> (8 * k)) & 0xFF]);
    }
}

// The bytes of a short shade run as offsets from its first shade: for a run
// of count pixels whose end shades differ by ds, pixel i gets
// floor(i * trunc(ds * 256 / count) / 256), the 8.8 ramp's whole part.
struct TinyRamps {
    // By (ds + kTinyShades) * (kShortRun + 1) + count.
    std::array<std::uint64_t, (2 * kTinyShades + 1) * (kShortRun + 1)> at{};
    constexpr TinyRamps() {
        for (i32 ds = -kTinyShades; ds <= kTinyShades; ++ds) {
            for (i32 count = 1; count <= kShortRun; ++count) {
                const i32 step = ds * 256 / count;
                std::uint64_t bytes = 0;
                for (i32 i = 0; i < count; ++i) {
                    bytes |= std::uint64_t{static_cast<std::uint8_t>((i * step) >> 8)} << (8 * i);
                }
                at[static_cast<std::size_t>((ds + kTinyShades) * (kShortRun + 1) + count)] = bytes;
            }
        }
    }
};
constexpr TinyRamps kTinyRamps{};

// Bytewise a + b, each byte modulo 256.
inline std::uint64_t add_bytes(std::uint64_t a, std::uint64_t b) {
    constexpr std::uint64_t kHigh = 0x8080808080808080ull;
    return ((a & ~kHigh) + (b & ~kHigh)) ^ ((a ^ b) & kHigh);
}

// The order by row of a tiny triangle's corners (as sort_by_row gives it),
// by their rows below the box's top, 0..3 each.
struct TinyOrder {
    std::array<std::array<std::uint8_t, 3>, 64> corner{};  // P0, P1, P2 as corner numbers 0..2
    constexpr TinyOrder() {
        for (i32 rows = 0; rows < 64; ++rows) {
            const Sorted s = sort_by_row({0, rows >> 4, 0}, {1, (rows >> 2) & 3, 0}, {2, rows & 3, 0});
            corner[static_cast<std::size_t>(rows)] = {static_cast<std::uint8_t>(s.p0.x),
                                                      static_cast<std::uint8_t>(s.p1.x),
                                                      static_cast<std::uint8_t>(s.p2.x)};
        }
    }
};
constexpr TinyOrder kTinyOrder{};

// The 4 rows of a tiny triangle side by side, one 32-bit lane each.
using Lanes = i32 __attribute__((vector_size(16)));

inline Lanes lanes_of(const TinyOffsets::Rows& rows) {
    Lanes v;
    std::memcpy(&v, rows.data(), sizeof v);
    return v;
}
// Lane k of a where lane k of mask is all ones, of b where it is zero.
inline Lanes choose(Lanes mask, Lanes a, Lanes b) { return (a & mask) | (b & ~mask); }

// Lane k all ones when row k (0..3) is on the upper short edge, by the rows
// from P0 to P1; and when row k is drawn, by the triangle's height.
struct TinyRowMasks {
    std::array<std::array<i32, kTinyRows + 1>, kTinyRows + 1> upper{}, drawn{};
    constexpr TinyRowMasks() {
        for (i32 n = 0; n <= kTinyRows; ++n) {
            for (i32 k = 0; k <= kTinyRows; ++k) {
                upper[static_cast<std::size_t>(n)][static_cast<std::size_t>(k)] = n > 0 && k <= n ? -1 : 0;
                drawn[static_cast<std::size_t>(n)][static_cast<std::size_t>(k)] = k <= n ? -1 : 0;
            }
        }
    }
};
constexpr TinyRowMasks kTinyRowMasks{};

// A tiny triangle whose corner shades are narrow and at most kTinyShades
// apart (so every row's are too: they lie between the corners'). The rows'
// ends, runs and shade steps are worked out for all 4 rows at once.
inline void tiny_shade(std::uint8_t* target, const Box& box, const Corner& v0, const Corner& v1,
                       const Corner& v2) {
    const Corner v[3] = {v0, v1, v2};
    const auto& order = kTinyOrder.corner[static_cast<std::size_t>(
        ((v0.y - box.top) << 4) | ((v1.y - box.top) << 2) | (v2.y - box.top))];
    const Corner p0 = v[order[0]], p1 = v[order[1]], p2 = v[order[2]];
    const i32 height = box.bottom - box.top;
    const i32 upper = p1.y - p0.y;
    const Lanes on_upper = lanes_of(kTinyRowMasks.upper[static_cast<std::size_t>(upper)]);
    const Lanes drawn = lanes_of(kTinyRowMasks.drawn[static_cast<std::size_t>(height)]);
    const Lanes xa = p0.x + lanes_of(kTinyOffsets(height, p2.x - p0.x));
    const Lanes xb = choose(on_upper, p0.x + lanes_of(kTinyOffsets(upper, p1.x - p0.x)),
                            p1.x + lanes_of(kTinyOffsets(height - upper, p2.x - p1.x, upper)));
    const Lanes sa = p0.shade + lanes_of(kTinyOffsets(height, p2.shade - p0.shade));
    const Lanes sb = choose(on_upper, p0.shade + lanes_of(kTinyOffsets(upper, p1.shade - p0.shade)),
                            p1.shade + lanes_of(kTinyOffsets(height - upper, p2.shade - p1.shade, upper)));
    const Lanes ascending = xb > xa;
    const Lanes lo = choose(ascending, xa, xb);
    const Lanes count = (choose(ascending, xb, xa) - lo) & drawn;
    const Lanes s_lo = choose(ascending, sa, sb);
    const Lanes ramp = (choose(ascending, sb, sa) - s_lo + kTinyShades) * (kShortRun + 1) + count;
    std::uint8_t* p = target + box.top * kSurfaceWidth;
    for (std::size_t k = 0; k <= kTinyRows; ++k) {
        const std::uint64_t bytes = add_bytes(0x0101010101010101ull * static_cast<std::uint8_t>(s_lo[k]),
                                              kTinyRamps.at[static_cast<std::size_t>(ramp[k])]);
        put_short(p + std::min(i32(k), height) * kSurfaceWidth + lo[k], bytes, count[k]);
    }
}

// A triangle that is not tiny, in one colour; kept out of line so that the
// loops over many triangles keep the tiny ones' path short.
POLYSPIN_VECTOR_CLONES [[gnu::noinline]] void flat_rows(std::uint8_t* target, Box box, i32 x0, i32 y0, i32 x1,
                                                        i32 y1, i32 x2, i32 y2, i32 colour) {
    if (box.top > kLastRow || box.bottom < 0) return;
    const Sorted s = sort_by_row({x0, y0, 0}, {x1, y1, 0}, {x2, y2, 0});
    if (sub32(s.p2.y, s.p0.y) <= 0) return;
    if (narrow(x0) && narrow(x1) && narrow(x2)) {
        narrow_flat(target, s, std::max(s.p0.y, 0), std::min(s.p2.y, kLastRow), colour);
        return;
    }
    const auto byte = static_cast<std::uint8_t>(colour);
    for_each_row<false>(s, [&](i32 r, i32 a, i32 b, auto) {
        i32 lo = std::min(a, b);
        i32 hi = std::max(a, b);
        if (lo > kLastColumn || hi < 0) return;
        hi = std::min(hi, kLastColumn);
        lo = std::max(lo, 0);
        fill(target + r * kSurfaceWidth + lo, byte, hi - lo);
    });
}

inline void flat_triangle(std::uint8_t* target, i32 x0, i32 y0, i32 x1, i32 y1, i32 x2, i32 y2,
                          i32 colour) {
    const Box box = box_of(x0, y0, x1, y1, x2, y2);
    if (tiny_box(box)) {
        tiny_flat(target, box, x0, y0, x1, y1, x2, y2, colour);
    } else {
        flat_rows(target, box, x0, y0, x1, y1, x2, y2, colour);
    }
}

// One row of a Gouraud fill, from (x_a, shade_a) to (x_b, shade_b); the
// shades come from shades() and are only worked out when a pixel is drawn.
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
    // 8.8 fixed point: the pixel is bits 8..15 of the running shade, which
    // advances by step (32-bit wrap-around) per pixel.
    const u32 step = u32(divide(mul32(sub32(s_hi, s_lo), 256), count));
    const u32 s = u32(s_lo) << 8;
    for (i32 i = 0; i < count; ++i) p[i] = static_cast<std::uint8_t>((s + u32(i) * step) >> 8);
}

// A Gouraud triangle other than a tiny one in one shade, out of line.
POLYSPIN_VECTOR_CLONES [[gnu::noinline]] void shade_rows(std::uint8_t* target, Box box, i32 x0, i32 y0,
                                                         i32 shade0, i32 x1, i32 y1, i32 shade1, i32 x2, i32 y2,
                                                         i32 shade2) {
    const i32 least = std::min(std::min(shade0, shade1), shade2);
    const i32 most = std::max(std::max(shade0, shade1), shade2);
    const bool tiny = tiny_box(box), narrow_shades = narrow(least) && narrow(most);
    const i32 spread = sub32(most, least);
    if (tiny & narrow_shades & (spread <= kTinyShades)) {
        tiny_shade(target, box, {x0, y0, shade0}, {x1, y1, shade1}, {x2, y2, shade2});
        return;
    }
    if (box.top > kLastRow || box.bottom < 0) return;
    if (least == most) {
        // No shade slope anywhere: every row's ends carry the 16-bit shade,
        // every span's step is 0, and each pixel gets the shade's low byte,
        // on exactly the columns the flat fill gives. So it is one.
        flat_rows(target, box, x0, y0, x1, y1, x2, y2, shade0);
        return;
    }
    const Sorted s = sort_by_row({x0, y0, shade0}, {x1, y1, shade1}, {x2, y2, shade2});
    if (sub32(s.p2.y, s.p0.y) <= 0) return;
    if (narrow(x0) && narrow(x1) && narrow(x2) && narrow(shade0) && narrow(shade1) && narrow(shade2)) {
        narrow_shade(target, s, std::max(s.p0.y, 0), std::min(s.p2.y, kLastRow));
        return;
    }
    for_each_row<true>(s, [&](i32 r, i32 xa, i32 xb, auto shades) {
                           shade_span(target + r * kSurfaceWidth, xa, xb, shades);
                       });
}

inline void shade_triangle(std::uint8_t* target, i32 x0, i32 y0, i32 shade0, i32 x1, i32 y1,
                           i32 shade1, i32 x2, i32 y2, i32 shade2) {
    const Box box = box_of(x0, y0, x1, y1, x2, y2);
    if (tiny_box(box) & (shade0 == shade1) & (shade1 == shade2)) {
        tiny_flat(target, box, x0, y0, x1, y1, x2, y2, shade0);
    } else {
        shade_rows(target, box, x0, y0, shade0, x1, y1, shade1, x2, y2, shade2);
    }
}

}  // namespace

void vga_flat_triangle(i32 x0, i32 y0, i32 x1, i32 y1, i32 x2, i32 y2, i32 colour) {
    if (std::uint8_t* target = vga_target()) flat_triangle(target, x0, y0, x1, y1, x2, y2, colour);
}

void vga_shade_triangle(i32 x0, i32 y0, i32 shade0, i32 x1, i32 y1, i32 shade1, i32 x2, i32 y2,
                        i32 shade2) {
    if (std::uint8_t* target = vga_target()) {
        shade_triangle(target, x0, y0, shade0, x1, y1, shade1, x2, y2, shade2);
    }
}

POLYSPIN_VECTOR_CLONES void vga_flat_triangles(std::span<const FlatTriangle> triangles) {
    std::uint8_t* target = vga_target();
    if (!target) return;
    for (const FlatTriangle& t : triangles) flat_triangle(target, t.x0, t.y0, t.x1, t.y1, t.x2, t.y2, t.colour);
}

POLYSPIN_VECTOR_CLONES void vga_shade_triangles(std::span<const ShadeTriangle> triangles) {
    std::uint8_t* target = vga_target();
    if (!target) return;
    for (const ShadeTriangle& t : triangles) {
        shade_triangle(target, t.x0, t.y0, t.shade0, t.x1, t.y1, t.shade1, t.x2, t.y2, t.shade2);
    }
}

void vga_shade_span(i32 x_a, i32 shade_a, i32 x_b, i32 shade_b, i32 row) {
    std::uint8_t* target = vga_target();
    if (!target || row < 0 || row > kLastRow) return;
    shade_span(target + row * kSurfaceWidth, x_a, x_b, [&] { return std::pair{shade_a, shade_b}; });
}
