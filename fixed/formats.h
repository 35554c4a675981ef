// The engine's number formats, each named once. Every value is a signed
// 32-bit integer (see fixed/wrap.h for how it wraps); these say what its
// bits mean and why it has the precision it has.
#pragma once

#include <cstdint>

namespace fixed {

// Sines and cosines: whole degrees looked up in tables scaled by 65535, not
// 65536, so that +-1 has a 16-bit magnitude like every other entry. A
// rotation step multiplies by a table value and shifts the 32-bit product
// right by kTrigShift, so a full-scale factor is 65535/65536 and a model
// offset below 2^15 keeps its product within 32 bits.
constexpr std::int32_t kTrigOne = 65535;
constexpr int kTrigShift = 16;

// Perspective: a point (x, y, z) with z > 0 lands on column
// (x << kFocalShift) / z + kCentreColumn and row kCentreRow - (y << ...) / z.
// The projection plane is 1024 pixels from the eye, a power of two so that
// the scaling is a shift; the centre is the middle pixel of the 320x200
// surface, rounded down.
constexpr int kFocalShift = 10;
constexpr std::int32_t kCentreColumn = 159;
constexpr std::int32_t kCentreRow = 99;

// Normals: a face normal is scaled to length 32767 (in single precision) and
// a vertex normal to 2^15 over its truncated length, so each component fits
// 16 signed bits and a dot product of two of them fits 31 bits.
constexpr float kFaceNormalLength = 32767.0f;
constexpr int kVertexNormalShift = 15;

// Shades: a normal (length about 2^15) against a unit vector gives a dot
// product within +-2^15; shifted right by kShadeShift it is a palette offset
// within -16..16, one colour ramp's half width.
constexpr int kShadeShift = 11;

// Edges: the rasterizers walk an edge's column (and shade) down its rows in
// 16.16 fixed point, one 32-bit register whose upper half is the whole
// part: columns are signed 16-bit values (they wrap modulo 65536), and the
// 16 fraction bits carry a slope's remainder from row to row.
constexpr int kEdgeFractionBits = 16;
constexpr std::int32_t kEdgeOne = std::int32_t{1} << kEdgeFractionBits;

// Spans: a Gouraud row steps its shade across the columns in 8.8 fixed
// point, a 16-bit value whose upper byte is the pixel: 8 fraction bits carry
// a step below one shade a pixel, as shades within a row differ by a few.
constexpr int kSpanFractionBits = 8;
constexpr std::int32_t kSpanOne = std::int32_t{1} << kSpanFractionBits;

}  // namespace fixed
