// The per-frame formulas, each written once: rotation, projection, depth,
// the cull test and the Lambert and Gouraud shade terms. Vertex and Face
// (the objects every scene is made of) call them one point or face at a
// time; PackedMesh calls the same functions over flat arrays. Everything is
// inline and branch-light so that those loops vectorize.
//
// Formats in fixed/formats.h; arithmetic wraps in 32 bits (fixed/wrap.h).
#pragma once

#include <cstdint>

#include "fixed/formats.h"
#include "fixed/wrap.h"

namespace fixed {

// Sines and cosines of a mesh's current angles (table scale kTrigOne).
struct Rotation {
    i32 sin_x = 0, cos_x = 0;
    i32 sin_y = 0, cos_y = 0;
    i32 sin_z = 0, cos_z = 0;
};

// One step of a rotation: (a*c -/+ b*s) >> 16, a 32-bit difference (sum)
// of 32-bit products, shifted once arithmetically.
constexpr i32 turn_minus(i32 a, i32 c, i32 b, i32 s) {
    return sar32(sub32(mul32(a, c), mul32(b, s)), kTrigShift);
}
constexpr i32 turn_plus(i32 a, i32 c, i32 b, i32 s) {
    return sar32(add32(mul32(a, c), mul32(b, s)), kTrigShift);
}

// (x, y, z) turned about z, then x, then y. tmp_* are the intermediate
// values (after the turn about z; tmp_z after the turn about x), which
// Vertex keeps; loops that need only the result let the compiler drop them.
struct Turned {
    i32 x, y, z;
    i32 tmp_x, tmp_y, tmp_z;
};
constexpr Turned turn(const Rotation& r, i32 x, i32 y, i32 z) {
    const i32 tx = turn_minus(x, r.cos_z, y, r.sin_z);
    const i32 ty = turn_plus(x, r.sin_z, y, r.cos_z);
    const i32 out_y = turn_minus(ty, r.cos_x, z, r.sin_x);
    const i32 tz = turn_plus(ty, r.sin_x, z, r.cos_x);
    return {turn_plus(tx, r.cos_y, tz, r.sin_y), out_y, turn_minus(tz, r.cos_y, tx, r.sin_y), tx, ty, tz};
}

// a . b in 32-bit arithmetic, no shift.
constexpr i32 dot(i32 ax, i32 ay, i32 az, i32 bx, i32 by, i32 bz) {
    return add32(add32(mul32(ax, bx), mul32(ay, by)), mul32(az, bz));
}

// n / d truncated toward zero for d > 0, through double precision: the
// quotient of two 32-bit integers is never rounded onto or across an
// integer, so truncating it gives div32(n, d) exactly (the one overflow,
// INT32_MIN / -1, needs d < 0). Loops vectorize it; div32 they do not.
constexpr i32 divide_positive(i32 n, i32 d) {
    return static_cast<i32>(static_cast<double>(n) / static_cast<double>(d));
}

// Screen position of a world point: column (x << 10) / z + 159, row
// 99 - (y << 10) / z, truncating, for z > 0; a point at or behind the
// viewer keeps its world x and y. Written with selects so that a loop of
// it vectorizes.
struct Screen {
    i32 x, y;
};
constexpr Screen project(i32 world_x, i32 world_y, i32 world_z) {
    const bool ahead = world_z > 0;
    const i32 d = ahead ? world_z : 1;
    const i32 qx = divide_positive(shl32(world_x, kFocalShift), d);
    const i32 qy = divide_positive(shl32(world_y, kFocalShift), d);
    return {ahead ? add32(qx, kCentreColumn) : world_x, ahead ? sub32(kCentreRow, qy) : world_y};
}

// A face's depth key: its corners' world z summed in 32 bits, / 3
// truncated; larger is farther.
constexpr i32 depth_of(i32 za, i32 zb, i32 zc) { return add32(add32(za, zb), zc) / 3; }

// Culling against the eye: cull mode 0 keeps every face; mode 1 keeps the
// faces turned away (it negates the dot product), any other mode the faces
// turned toward the viewer. facing() is the value the test reads (Face
// keeps it as its intensity); a face is culled when it is >= 0, edge-on
// included.
constexpr i32 facing(i32 cull_mode, i32 eye_dot) { return cull_mode == 1 ? neg32(eye_dot) : eye_dot; }
constexpr bool culled(i32 cull_mode, i32 facing_value) { return cull_mode != 0 && facing_value >= 0; }

// Palette offset of a shade value: value >> 11, within -16..16 for a normal
// against a unit vector.
constexpr i32 shade_offset(i32 value) { return sar32(value, kShadeShift); }

// Lambert: a flat face's intensity is -(normal . light) (0 unshaded), its
// colour colour + (intensity >> 11).
constexpr i32 lambert_intensity(i32 light_dot) { return neg32(light_dot); }
constexpr i32 flat_colour(i32 colour, i32 intensity) { return add32(colour, shade_offset(intensity)); }
// A two-sided face (drawn from behind too) is lit by the magnitude of its
// Lambert intensity, with NEG's wrap-around for INT32_MIN.
constexpr i32 two_sided_intensity(i32 intensity, bool two_sided) {
    return two_sided && intensity < 0 ? neg32(intensity) : intensity;
}

// Gouraud: a corner's term is |normal . light| >> 11 (|INT32_MIN| stays
// INT32_MIN, as NEG leaves it), its shade colour + term.
constexpr i32 gouraud_term(i32 light_dot) { return shade_offset(light_dot < 0 ? neg32(light_dot) : light_dot); }
constexpr i32 corner_shade(i32 colour, i32 term) { return add32(colour, term); }

}  // namespace fixed
