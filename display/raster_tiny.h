// Small-triangle tables: most triangles of a big mesh span at most 4 rows
// and 9 columns, well inside the surface, and are drawn a whole row at a
// time from tables made once (at compile time where the compiler can, in
// raster_tiny.cpp), without a branch that depends on their shape.
// tiny_flat serves both fills, tiny_shade the Gouraud fill; each gives the
// reference rasterizer's bytes (tests/raster_equivalence_test.cpp,
// EveryTriangleInASmallBox, goes through every such shape).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "display/raster_rows.h"

namespace raster {

// A triangle is tiny when its corners lie within columns 0..312 (so that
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

// All the comparisons are made and combined without branches: only the one
// outcome is left to predict.
// Within a band of rows, a triangle is tiny only when all its rows lie in
// the band.
inline bool tiny_box(const Box& b, i32 first_row = 0, i32 last_row = kLastRow) {
    // Differences wrap (sub32) for boxes beyond the surface; those fail the
    // other tests anyway.
    const i32 width = sub32(b.right, b.left), height = sub32(b.bottom, b.top);
    return kShortRuns & (b.left >= 0) & (b.right <= kShortRunLast) & (width <= kTinyWidth) & (b.top >= first_row) &
           (b.bottom <= last_row) & (height >= 1) & (height <= kTinyRows);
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
                const i32 slope = d * fixed::kEdgeOne / dy;
                for (i32 shift = 0; shift <= kTinyRows; ++shift) {
                    for (i32 k = 0; k <= kTinyRows; ++k) {
                        const i32 below = std::min(std::max(k - shift, 0), dy);
                        at[static_cast<std::size_t>(dy)][static_cast<std::size_t>(d + kTinyReach)]
                          [static_cast<std::size_t>(shift)][static_cast<std::size_t>(k)] =
                              (below * slope) >> fixed::kEdgeFractionBits;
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
extern const TinyOffsets kTinyOffsets;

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
extern const TinyShapes kTinyShapes;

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
extern const ByteMasks kByteMasks;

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
                const i32 step = ds * fixed::kSpanOne / count;
                std::uint64_t bytes = 0;
                for (i32 i = 0; i < count; ++i) {
                    bytes |= std::uint64_t{static_cast<std::uint8_t>((i * step) >> fixed::kSpanFractionBits)} << (8 * i);
                }
                at[static_cast<std::size_t>((ds + kTinyShades) * (kShortRun + 1) + count)] = bytes;
            }
        }
    }
};
extern const TinyRamps kTinyRamps;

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
extern const TinyOrder kTinyOrder;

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
extern const TinyRowMasks kTinyRowMasks;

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

}  // namespace raster
