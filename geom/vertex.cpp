/*
 * Vertex places a point at origin + local, where local is model turned by the vertex's current
 * rotation, and world is then projected to screen; most mutators end by recomputing world and
 * screen that way. The origin can be taken from another vertex's world position or origin, or
 * shifted, without touching model or local, while rotations rewrite local from model. Normals are
 * summed through add_normal and then averaged and rescaled in place, and only the model offset
 * goes to or from a stream.
 */
#include "geom/vertex.h"

#include <array>
#include <cmath>
#include <istream>
#include <ostream>

#include "display/vga.h"
#include "geom/trig.h"
#include "fixed/formulas.h"
#include "fixed/wrap.h"

namespace geom {

using fixed::add32;
using fixed::div32;
using fixed::mul32;
using fixed::rem32;
using fixed::sar32;
using fixed::shl32;
using fixed::sub32;
using fixed::load_le32;
using fixed::store_le32;
using fixed::trunc_to_i32;

Vertex::Vertex(std::int32_t x, std::int32_t y, std::int32_t z) { set(x, y, z); }

void Vertex::set(std::int32_t x, std::int32_t y, std::int32_t z) {
    origin_x = origin_y = origin_z = 0;
    spin_x = spin_y = spin_z = 0;
    clear_normal_sum();
    // Origin is zero here, so world = origin + local holds from the start.
    world_x = model_x = local_x = x;
    world_y = model_y = local_y = y;
    world_z = model_z = local_z = z;
    project();
}

void Vertex::project() {
    const fixed::Screen s = fixed::project(world_x, world_y, world_z);
    screen_x = s.x;
    screen_y = s.y;
}

void Vertex::plot(std::int32_t colour) const { vga_plot(screen_x, screen_y, colour); }

void Vertex::place_world() {
    world_x = add32(origin_x, local_x);
    world_y = add32(origin_y, local_y);
    world_z = add32(origin_z, local_z);
    project();
}

void Vertex::attach_to(const Vertex& other) {
    origin_x = other.world_x;
    origin_y = other.world_y;
    origin_z = other.world_z;
    // Re-expresses the current world point against the new origin so place_world reproduces it:
    // world 10 with other.world 4 gives origin 4 and local 6, and 4 + 6 = 10.
    local_x = model_x = sub32(world_x, origin_x);
    local_y = model_y = sub32(world_y, origin_y);
    local_z = model_z = sub32(world_z, origin_z);
}

void Vertex::place_at(const Vertex& other) {
    origin_x = other.world_x;
    origin_y = other.world_y;
    origin_z = other.world_z;
    place_world();
}

void Vertex::follow(const Vertex& other) {
    // The other's origin is copied, not its world, so both vertices hang from one point with their
    // own offsets.
    origin_x = other.origin_x;
    origin_y = other.origin_y;
    origin_z = other.origin_z;
    place_world();
}

void Vertex::move_origin(std::int32_t dx, std::int32_t dy, std::int32_t dz) {
    origin_x = add32(origin_x, dx);
    origin_y = add32(origin_y, dy);
    origin_z = add32(origin_z, dz);
    place_world();
}

void Vertex::refresh() { place_world(); }

void Vertex::turn(const Rotation& r, std::int32_t x, std::int32_t y, std::int32_t z,
                  std::int32_t& out_x, std::int32_t& out_y, std::int32_t& out_z) {
    const fixed::Turned t = fixed::turn(r, x, y, z);
    rot_tmp_x = t.tmp_x;
    rot_tmp_y = t.tmp_y;
    rot_tmp_z = t.tmp_z;
    out_x = t.x;
    out_y = t.y;
    out_z = t.z;
}

void Vertex::rotate(const Rotation& r) {
    // Turns from model every time, replacing local rather than turning it further.
    turn(r, model_x, model_y, model_z, local_x, local_y, local_z);
    place_world();
}

// Example: angle 350, d 20 gives 370 % 360 = 10; angle -10, d -355 gives -365 % 360 = -5, which
// isin reads as entry 355.
std::int32_t advance_angle(std::int32_t angle, std::int32_t d) { return rem32(add32(angle, d), 360); }

Rotation rotation_of(std::int32_t x, std::int32_t y, std::int32_t z) {
    Rotation r;
    r.sin_x = isin(x);
    r.cos_x = icos(x);
    r.sin_y = isin(y);
    r.cos_y = icos(y);
    r.sin_z = isin(z);
    r.cos_z = icos(z);
    return r;
}

void Vertex::spin(std::int32_t dx, std::int32_t dy, std::int32_t dz) {
    spin_x = advance_angle(spin_x, dx);
    spin_y = advance_angle(spin_y, dy);
    spin_z = advance_angle(spin_z, dz);
    // The accumulated angles, not the increments, are applied to model, so the pose depends only
    // on the totals and not on how many steps reached them.
    rotate(rotation_of(spin_x, spin_y, spin_z));
}

void Vertex::rotate_world(const Rotation& r) {
    turn(r, world_x, world_y, world_z, world_x, world_y, world_z);
}

void Vertex::clear_normal_sum() {
    nsum_x = nsum_y = nsum_z = 0;
    nsum_count = 0;
}

void Vertex::add_normal(std::int32_t x, std::int32_t y, std::int32_t z) {
    nsum_x = add32(nsum_x, x);
    nsum_y = add32(nsum_y, y);
    nsum_z = add32(nsum_z, z);
    nsum_count = add32(nsum_count, 1);
}

void Vertex::normalize_normal_sum() {
    // With no normals added there is nothing to average, and returning first also avoids dividing
    // by zero.
    if (nsum_count == 0) return;
    nsum_x = div32(nsum_x, nsum_count);
    nsum_y = div32(nsum_y, nsum_count);
    nsum_z = div32(nsum_z, nsum_count);
    const std::int32_t s =
        add32(add32(mul32(nsum_x, nsum_x), mul32(nsum_y, nsum_y)), mul32(nsum_z, nsum_z));
    // A wrapped (negative) sum has no real square root; the conversion then
    // gives INT32_MIN as the 386 did for an invalid result.
    const std::int32_t len = trunc_to_i32(std::sqrt(static_cast<double>(s)));
    if (len == 0) {
        // No direction to scale: point the normal straight at the viewer.
        nsum_x = 0;
        nsum_y = 0;
        nsum_z = -32768;
        return;
    }
    // Example: a mean of (3, 4, 0) has len 5, so x and y become (3 << shift) / 5 and (4 << shift)
    // / 5, that is 0.6 and 0.8 of 1 << shift.
    nsum_x = div32(shl32(nsum_x, fixed::kVertexNormalShift), len);
    nsum_y = div32(shl32(nsum_y, fixed::kVertexNormalShift), len);
    nsum_z = div32(shl32(nsum_z, fixed::kVertexNormalShift), len);
}

std::int32_t Vertex::dot(const Vertex& other) const {
    return fixed::dot(local_x, local_y, local_z, other.local_x, other.local_y, other.local_z);
}

int Vertex::write(std::ostream& out) const {
    // A fixed little-endian layout keeps the record the same whatever the host byte order.
    std::array<unsigned char, 12> record{};
    store_le32(record.data(), model_x);
    store_le32(record.data() + 4, model_y);
    store_le32(record.data() + 8, model_z);
    out.write(reinterpret_cast<const char*>(record.data()), record.size());
    return out ? 1 : 0;
}

int Vertex::read(std::istream& in) {
    std::array<unsigned char, 12> record{};
    in.read(reinterpret_cast<char*>(record.data()), record.size());
    // The byte count, not the stream state, is checked, so anything under 12 bytes counts as no
    // record.
    if (in.gcount() != static_cast<std::streamsize>(record.size())) return 0;
    local_x = model_x = load_le32(record.data());
    local_y = model_y = load_le32(record.data() + 4);
    local_z = model_z = load_le32(record.data() + 8);
    return 1;
}

}  // namespace geom
