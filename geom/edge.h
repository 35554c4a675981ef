// Edge: a segment between two vertices with a colour and a cached difference
// of their world positions. Points on its line are end_a + t * delta, so
// t = 0 is end_a, t = -1 is end_b, and the segment is t in [-1, 0].
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "geom/vertex.h"

namespace geom {

class Edge {
public:
    // An edge on two existing vertices, which it does not own.
    Edge(Vertex& a, Vertex& b, std::int32_t colour);
    // An edge that creates and owns its two end vertices (freed with it).
    Edge(std::int32_t x1, std::int32_t y1, std::int32_t z1, std::int32_t x2, std::int32_t y2,
         std::int32_t z2, std::int32_t colour);
    Edge(const Edge&) = delete;
    Edge& operator=(const Edge&) = delete;

    // delta = end_a.world - end_b.world, recomputed now.
    void refresh();

    // Coordinate at parameter t, computed in double and truncated toward
    // zero (INT32_MIN when it does not fit).
    std::int32_t x_at(double t) const;
    std::int32_t y_at(double t) const;
    std::int32_t z_at(double t) const;

    // Parameter at which the coordinate equals v; 0.0 when the delta is 0.
    double t_for_x(std::int32_t v) const;
    double t_for_y(std::int32_t v) const;
    double t_for_z(std::int32_t v) const;

    // Spins both ends by the angles truncated to whole degrees, then refresh.
    void spin(double ax, double ay, double az);

    Vertex* end_a;
    Vertex* end_b;
    std::int32_t colour;
    std::int32_t delta_x = 0, delta_y = 0, delta_z = 0;

    // Whether end_a and end_b are this edge's own vertices.
    bool owns_ends() const { return owned_ends_ != nullptr; }

private:
    // The two end vertices when the edge made them (end_a and end_b point
    // into it); null for an edge on existing vertices.
    std::unique_ptr<std::array<Vertex, 2>> owned_ends_;
};

}  // namespace geom
