/*
 * Edge holds two vertex pointers, either to the caller's vertices or into a heap pair it owns, and
 * caches delta = end_a.world - end_b.world, so a point on its line costs one multiply-add per axis
 * and the inverse costs one division. Only refresh updates that cache; the constructors and spin
 * call it, and anything that moves an end some other way must call it before the next x_at or
 * t_for_x.
 */
#include "geom/edge.h"

#include <memory>

#include "fixed/wrap.h"

namespace geom {

using fixed::sub32;
using fixed::trunc_to_i32;

namespace {

// Example: end_a.x 0 and end_b.x 10 give delta -10, so t = -0.5 yields -10 * -0.5 + 0 = 5, the
// midpoint.
std::int32_t along(std::int32_t delta, double t, std::int32_t start) {
    return trunc_to_i32(static_cast<double>(delta) * t + static_cast<double>(start));
}

double parameter(std::int32_t delta, std::int32_t v, std::int32_t start) {
    // With a zero delta every t gives the same coordinate, so 0.0 (end_a) is returned instead of
    // dividing by zero.
    if (delta == 0) return 0.0;
    // Example: delta -10, start 0, v 5 gives 5 / -10 = -0.5.
    return static_cast<double>(sub32(v, start)) / static_cast<double>(delta);
}

// Whole degrees of an angle, truncated toward zero; out-of-range values
// (and NaN) become 0 so that no conversion is undefined.
std::int32_t whole_degrees(double a) {
    if (!(a > -2147483649.0 && a < 2147483648.0)) return 0;
    return static_cast<std::int32_t>(a);
}

}  // namespace

Edge::Edge(Vertex& a, Vertex& b, std::int32_t colour) : end_a(&a), end_b(&b), colour(colour) { refresh(); }

Edge::Edge(std::int32_t x1, std::int32_t y1, std::int32_t z1, std::int32_t x2, std::int32_t y2,
           std::int32_t z2, std::int32_t colour)
    : end_a(nullptr), end_b(nullptr), colour(colour),
      owned_ends_(std::make_unique<std::array<Vertex, 2>>(std::array<Vertex, 2>{Vertex(x1, y1, z1), Vertex(x2, y2, z2)})) {
    // end_a and end_b are declared before owned_ends_ and so are initialised first; they can only
    // be pointed into the array once it exists, here.
    end_a = &(*owned_ends_)[0];
    end_b = &(*owned_ends_)[1];
    refresh();
}

void Edge::refresh() {
    delta_x = sub32(end_a->world_x, end_b->world_x);
    delta_y = sub32(end_a->world_y, end_b->world_y);
    delta_z = sub32(end_a->world_z, end_b->world_z);
}

std::int32_t Edge::x_at(double t) const { return along(delta_x, t, end_a->world_x); }
std::int32_t Edge::y_at(double t) const { return along(delta_y, t, end_a->world_y); }
std::int32_t Edge::z_at(double t) const { return along(delta_z, t, end_a->world_z); }

double Edge::t_for_x(std::int32_t v) const { return parameter(delta_x, v, end_a->world_x); }
double Edge::t_for_y(std::int32_t v) const { return parameter(delta_y, v, end_a->world_y); }
double Edge::t_for_z(std::int32_t v) const { return parameter(delta_z, v, end_a->world_z); }

void Edge::spin(double ax, double ay, double az) {
    const std::int32_t dx = whole_degrees(ax);
    const std::int32_t dy = whole_degrees(ay);
    const std::int32_t dz = whole_degrees(az);
    // Both ends get the same increments, but each adds them to its own spin angles and turns about
    // its own origin.
    end_a->spin(dx, dy, dz);
    end_b->spin(dx, dy, dz);
    refresh();
}

}  // namespace geom
