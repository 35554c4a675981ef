#include "scene/face.h"

#include <cmath>

#include "display/raster.h"
#include "fixed/formulas.h"
#include "fixed/wrap.h"
#include "scene/scene_axes.h"

namespace scene {
namespace {

using fixed::mul32;
using fixed::sub32;
using geom::Vertex;

}  // namespace

// The 32-bit cross product (b - a) x (c - a), scaled to length 32767
// entirely in single precision (each step rounded to float), each component
// then truncated toward zero.
ModelOffsets face_normal_of(const ModelOffsets& a, const ModelOffsets& b, const ModelOffsets& c) {
    const std::int32_t d1x = sub32(b[0], a[0]);
    const std::int32_t d1y = sub32(b[1], a[1]);
    const std::int32_t d1z = sub32(b[2], a[2]);
    const std::int32_t d2x = sub32(c[0], a[0]);
    const std::int32_t d2y = sub32(c[1], a[1]);
    const std::int32_t d2z = sub32(c[2], a[2]);
    const std::int32_t n[3] = {sub32(mul32(d1y, d2z), mul32(d1z, d2y)),
                               sub32(mul32(d1z, d2x), mul32(d1x, d2z)),
                               sub32(mul32(d1x, d2y), mul32(d1y, d2x))};
    const float fx = static_cast<float>(n[0]);
    const float fy = static_cast<float>(n[1]);
    const float fz = static_cast<float>(n[2]);
    const float squares = (fx * fx + fy * fy) + fz * fz;
    // Collinear or coincident corners: no direction. A zero normal is
    // edge-on to every view, so the face is culled in both modes.
    if (squares == 0.0f) return {0, 0, 0};
    const float inverse = 1.0f / std::sqrt(squares);
    const float f[3] = {fx, fy, fz};
    ModelOffsets out{};
    for (int i = 0; i < 3; ++i) {
        const float unit = f[i] * inverse;
        const float scaled = unit * fixed::kFaceNormalLength;
        out[i] = static_cast<std::int32_t>(scaled);  // |scaled| <= ~32767
    }
    return out;
}

Face::Face(Vertex& a, Vertex& b, Vertex& c, std::int32_t colour)
    : corner_a(&a), corner_b(&b), corner_c(&c), face_normal(nullptr), colour(colour),
      edges{geom::Edge(a, b, colour), geom::Edge(b, c, colour), geom::Edge(c, a, colour)}, owns_normal_(true) {
    const ModelOffsets n = face_normal_of({a.model_x, a.model_y, a.model_z}, {b.model_x, b.model_y, b.model_z},
                                          {c.model_x, c.model_y, c.model_z});
    auto normal = std::make_unique<Vertex>();
    normal->set(n[0], n[1], n[2]);
    normal->follow(a);
    face_normal = normal.release();
}

Face::Face(Vertex& a, Vertex& b, Vertex& c, Vertex& normal, std::int32_t colour)
    : corner_a(&a), corner_b(&b), corner_c(&c), face_normal(&normal), colour(colour),
      edges{geom::Edge(a, b, colour), geom::Edge(b, c, colour), geom::Edge(c, a, colour)}, owns_normal_(false) {}

Face::~Face() {
    if (owns_normal_) delete face_normal;
}

std::int32_t Face::depth() const {
    return fixed::depth_of(corner_a->world_z, corner_b->world_z, corner_c->world_z);
}

void Face::attach_to(const Vertex& origin) {
    corner_a->attach_to(origin);
    corner_b->attach_to(origin);
    corner_c->attach_to(origin);
    // The normal is a direction, not a point: it keeps its current offset,
    // which becomes its model offset as the corners' offsets do, and hangs
    // from the new origin. Keeping its world position instead would add the
    // difference of the old and the new origin to the normal vector.
    Vertex& n = *face_normal;
    n.model_x = n.local_x;
    n.model_y = n.local_y;
    n.model_z = n.local_z;
    n.place_at(origin);
}

void Face::add_normal_to_corners() {
    const Vertex& n = *face_normal;
    corner_a->add_normal(n.local_x, n.local_y, n.local_z);
    corner_b->add_normal(n.local_x, n.local_y, n.local_z);
    corner_c->add_normal(n.local_x, n.local_y, n.local_z);
}

bool Face::cull() {
    if (cull_mode == 0) return false;
    intensity = fixed::facing(cull_mode, face_normal->dot(*scene_axes.eye));
    return fixed::culled(cull_mode, intensity);
}

void Face::draw() {
    if (cull()) return;
    if (shade_mode == 0) {
        intensity = 0;
        draw_flat();
    } else if (shade_mode == 2) {
        draw_gouraud();
    } else {
        draw_flat();
    }
}

// Must agree with draw() and draw_flat() on intensity.
void Face::settle_intensity() {
    if (cull()) return;
    if (shade_mode == 0) {
        intensity = 0;
    } else if (shade_mode != 2) {
        intensity = lambert_intensity();
    }
}

std::int32_t Face::lambert_intensity() const {
    return fixed::two_sided_intensity(fixed::lambert_intensity(face_normal->dot(*scene_axes.light)),
                                      two_sided);
}

void Face::draw_flat() {
    if (shade_mode != 0) intensity = lambert_intensity();
    vga_flat_triangle(corner_a->screen_x, corner_a->screen_y, corner_b->screen_x,
                      corner_b->screen_y, corner_c->screen_x, corner_c->screen_y,
                      fixed::flat_colour(colour, intensity));
}

void Face::draw_gouraud() {
    const Vertex& light = *scene_axes.light;
    auto shade = [&](const Vertex& corner) {
        const Vertex& normal = corner.vertex_normal ? *corner.vertex_normal : *face_normal;
        return fixed::corner_shade(colour, fixed::gouraud_term(normal.dot(light)));
    };
    vga_shade_triangle(corner_a->screen_x, corner_a->screen_y, shade(*corner_a),
                       corner_b->screen_x, corner_b->screen_y, shade(*corner_b),
                       corner_c->screen_x, corner_c->screen_y, shade(*corner_c));
}

}  // namespace scene
