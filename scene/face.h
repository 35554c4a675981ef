// Face: one triangle of a mesh. It refers to three corners (not owned),
// carries its normal as a vertex whose local offsets are the normal vector,
// owns three edges, and culls, shades and draws itself.
//
// Shades are colour + (dot >> 11) where dot is a normal (length about
// 32767) against a unit vector, so offsets span -16..16.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "geom/edge.h"
#include "geom/vertex.h"

namespace scene {

// A vertex's model offsets, x, y, z.
using ModelOffsets = std::array<std::int32_t, 3>;

// The normal Face's first constructor computes for corners at model
// offsets a, b and c: scaled to length 32767 in single precision;
// collinear corners give (0, 0, 0).
ModelOffsets face_normal_of(const ModelOffsets& a, const ModelOffsets& b, const ModelOffsets& c);

class Face {
public:
    // Computes the normal from the corners' model offsets, scaled to length
    // 32767 in single precision, into a new vertex that the face owns until
    // a mesh takes it over. Collinear corners give the normal (0, 0, 0).
    Face(geom::Vertex& a, geom::Vertex& b, geom::Vertex& c, std::int32_t colour);
    // Uses the given normal vertex unchanged; the face does not own it.
    Face(geom::Vertex& a, geom::Vertex& b, geom::Vertex& c, geom::Vertex& normal,
         std::int32_t colour);
    ~Face();
    Face(const Face&) = delete;
    Face& operator=(const Face&) = delete;

    // Sum of the corners' world_z (32-bit) / 3, truncated; larger is farther.
    std::int32_t depth() const;
    void set_colour(std::int32_t c) { colour = c; }
    void set_shade_mode(std::int32_t m) { shade_mode = m; }
    void set_cull_mode(std::int32_t m) { cull_mode = m; }
    // Hangs the corners from origin, keeping their world positions (their
    // current offsets from it become their model offsets), and the normal
    // too, keeping its direction (its current offset).
    void attach_to(const geom::Vertex& origin);
    // Adds the normal's local offsets to each corner's normal sum.
    void add_normal_to_corners();
    // Culls against the eye vector (cull_mode 0 none, 1 keep faces turned
    // away, other keep faces turned toward the viewer; edge-on is culled),
    // then draws unshaded (shade_mode 0), Gouraud (2) or Lambert (other).
    void draw();
    // One colour: colour + (intensity >> 11), intensity = -normal.light
    // (its magnitude for a two-sided face) unless shade_mode is 0. No
    // culling.
    void draw_flat();
    // Corner shades colour + (|vertex_normal.light| >> 11). No culling.
    // Corners without a vertex normal take their face's normal instead.
    void draw_gouraud();
    // Sets intensity to what draw() leaves in it, without drawing.
    void settle_intensity();

    // The mesh that lists the normal vertex takes over its ownership.
    void release_normal_ownership() { owns_normal_ = false; }
    bool owns_normal() const { return owns_normal_; }

    geom::Vertex* corner_a;
    geom::Vertex* corner_b;
    geom::Vertex* corner_c;
    geom::Vertex* face_normal;
    std::int32_t colour;
    std::int32_t cull_mode = 0;
    std::int32_t shade_mode = 0;
    // Lit from either side: the flat term is |normal . light|, as the
    // Gouraud terms always are. The viewer sets it, with cull mode 0, for
    // --two-sided.
    bool two_sided = false;
    std::array<geom::Edge, 3> edges;  // a -> b, b -> c, c -> a
    std::int32_t edge_cursor = 0;
    std::int32_t intensity = 0;

private:
    // Sets intensity to the culling dot product (negated in mode 1); true
    // when the face is culled. Shared by draw() and settle_intensity().
    bool cull();
    // -(normal . light), or its magnitude for a two-sided face.
    std::int32_t lambert_intensity() const;
    bool owns_normal_;
};

}  // namespace scene
