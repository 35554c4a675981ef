// The mesh operations beyond the viewer's: building from scene positions or
// existing objects, lookup, translation, world rotation, re-origining and
// the other drawing forms.
#include <utility>

#include "fixed/wrap.h"
#include "scene/mesh.h"

namespace scene {

using geom::Vertex;

// Stores a world position as offsets from the origin's world position: x 130 with the origin at x
// 100 gives model_x 30.
void Mesh::add_world_vertex(std::int32_t x, std::int32_t y, std::int32_t z) {
    add_vertex(fixed::sub32(x, origin->world_x), fixed::sub32(y, origin->world_y),
               fixed::sub32(z, origin->world_z));
}

void Mesh::adopt_vertex(Vertex* v) {
    v->attach_to(*origin);
    insert_vertex(v);
}

// A linear scan that returns the first vertex with equal model offsets; with no match, the new
// vertex is added and the earlier count n is returned.
std::int32_t Mesh::find_or_add_vertex(std::int32_t x, std::int32_t y, std::int32_t z) {
    // Model offsets are unrotated, so the match does not depend on the spin.
    const std::int32_t n = vertex_count();
    for (std::int32_t i = 0; i < n; ++i) {
        const Vertex& v = *vertices[static_cast<std::size_t>(i)];
        if (v.model_x == x && v.model_y == y && v.model_z == z) return i;
    }
    add_vertex(x, y, z);
    return n;
}

// Matches by address, not by position, and returns the first match; -1 when the vertex is absent.
std::int32_t Mesh::index_of_vertex(const Vertex* v) const {
    const std::int32_t n = vertex_count();
    for (std::int32_t i = 0; i < n; ++i) {
        if (vertices[static_cast<std::size_t>(i)] == v) return i;
    }
    return -1;
}

void Mesh::adopt_face(std::unique_ptr<Face> f) {
    f->attach_to(*origin);
    insert_face(std::move(f));
}

// The origin and every vertex move by the same amount, so the model offsets stay as they were.
void Mesh::move(std::int32_t dx, std::int32_t dy, std::int32_t dz) {
    origin->move_origin(dx, dy, dz);
    for (Vertex* v : vertices) v->move_origin(dx, dy, dz);
}

void Mesh::rotate_world(const geom::Rotation& r) {
    origin->rotate_world(r);
    for (Vertex* v : vertices) v->rotate_world(r);
}

// Each vertex is attached again so that it follows the moved origin.
void Mesh::set_origin(std::int32_t x, std::int32_t y, std::int32_t z) {
    origin->set(x, y, z);
    for (Vertex* v : vertices) v->attach_to(*origin);
}

// The faces are sorted before any is drawn, and then drawn in that order.
void Mesh::draw_flat() {
    sort_faces();
    for (auto& f : faces) f->draw_flat();
}

void Mesh::draw_gouraud() {
    sort_faces();
    for (auto& f : faces) f->draw_gouraud();
}

void Mesh::plot_vertices() const {
    constexpr std::int32_t kVertexColour = 15;
    for (const Vertex* v : vertices) v->plot(kVertexColour);
}

}  // namespace scene
