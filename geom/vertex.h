// Vertex: an integer 3D point hanging from an origin by an offset, with its
// own rotation about that origin, perspective projection and normal
// accumulator. Mesh corners, face normals, vertex normals and the scene's
// light and eye vectors are all vertices; a direction is a vertex's rotated
// offset (local_x, local_y, local_z).
//
// View space: the viewer sits at (0, 0, 0) looking along +z, +y is up.
// Coordinates are model units, screen values pixels, angles whole degrees.
// All arithmetic is signed 32-bit with wrap-around (fixed/wrap.h); the
// rotation, projection and dot product are the ones in fixed/formulas.h.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "fixed/formulas.h"

namespace geom {

// Sines and cosines of a mesh's current angles (fixed/formulas.h).
using Rotation = fixed::Rotation;

// A spin angle (whole degrees) moved on by d: (angle + d) % 360, the sum
// wrapping in 32 bits, the remainder truncated (so it keeps the sign).
std::int32_t advance_angle(std::int32_t angle, std::int32_t d);

// The table sines and cosines of three angles in whole degrees.
Rotation rotation_of(std::int32_t x, std::int32_t y, std::int32_t z);

class Vertex {
public:
    // Every field starts at zero; the caller positions the vertex (set or
    // read + place_at) before using it.
    Vertex() = default;
    // Runs set(x, y, z).
    Vertex(std::int32_t x, std::int32_t y, std::int32_t z);

    // Origin (0,0,0), spin angles and normal sum cleared, world = model =
    // local = (x, y, z), projected. vertex_normal and rot_tmp_* are kept.
    void set(std::int32_t x, std::int32_t y, std::int32_t z);

    // Screen position from world (fixed::project): column x*1024/z + 159,
    // row 99 - y*1024/z (truncating division); a point with z <= 0 is
    // copied unprojected.
    void project();
    // vga_plot at the screen position (nothing off the surface).
    void plot(std::int32_t colour) const;

    // Origin = other's world position; model = local = world - origin.
    // World and screen stay; no projection.
    void attach_to(const Vertex& other);
    // Origin = other's world position; world = origin + local; project.
    void place_at(const Vertex& other);
    // Origin = other's origin; world = origin + local; project.
    void follow(const Vertex& other);
    // Origin += (dx, dy, dz); world = origin + local; project.
    void move_origin(std::int32_t dx, std::int32_t dy, std::int32_t dz);
    // World = origin + local; project.
    void refresh();

    // Local = model turned about z, then x, then y; world = origin + local;
    // project (fixed::turn: each step is (a*c -/+ b*s) >> 16 on 32-bit
    // products).
    void rotate(const Rotation& r);
    // Adds to the vertex's own angles (reduced mod 360, sign of the dividend)
    // and rotates by them as rotate() does.
    void spin(std::int32_t dx, std::int32_t dy, std::int32_t dz);
    // Turns the world position in place about (0, 0, 0); no projection.
    void rotate_world(const Rotation& r);

    void clear_normal_sum();
    void add_normal(std::int32_t x, std::int32_t y, std::int32_t z);
    // Mean of the added normals scaled to length 32768 over the truncated
    // length (so at least 32768 long). Nothing happens when nsum_count is 0;
    // a zero mean gives (0, 0, -32768).
    void normalize_normal_sum();

    // local . other.local in 32-bit arithmetic, no shift.
    std::int32_t dot(const Vertex& other) const;

    // 12-byte record: model_x, model_y, model_z, little-endian int32.
    // Return the number of whole records transferred, 1 or 0. read() sets
    // model and local and nothing else; after a short read they are kept.
    int write(std::ostream& out) const;
    int read(std::istream& in);

    // Every field equal, vertex_normal by address.
    bool operator==(const Vertex&) const = default;

    std::int32_t world_x = 0, world_y = 0, world_z = 0;
    std::int32_t model_x = 0, model_y = 0, model_z = 0;
    std::int32_t local_x = 0, local_y = 0, local_z = 0;
    std::int32_t origin_x = 0, origin_y = 0, origin_z = 0;
    std::int32_t screen_x = 0, screen_y = 0;
    std::int32_t nsum_x = 0, nsum_y = 0, nsum_z = 0;
    std::int32_t nsum_count = 0;
    Vertex* vertex_normal = nullptr;  // not owned; set by the mesh
    std::int32_t rot_tmp_x = 0, rot_tmp_y = 0, rot_tmp_z = 0;
    std::int32_t spin_x = 0, spin_y = 0, spin_z = 0;

private:
    // (x, y, z) turned about z, then x, then y into out_*, keeping the
    // intermediate results in rot_tmp_*. Inputs are taken by value, so the
    // outputs may be the inputs' fields.
    void turn(const Rotation& r, std::int32_t x, std::int32_t y, std::int32_t z,
              std::int32_t& out_x, std::int32_t& out_y, std::int32_t& out_z);
    void place_world();  // world = origin + local, then project
};

}  // namespace geom
