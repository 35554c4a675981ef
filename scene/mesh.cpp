#include "scene/mesh.h"

#include <algorithm>
#include <utility>

#include "geom/trig.h"
#include "fixed/wrap.h"

namespace scene {

using geom::Vertex;

Mesh::Mesh(std::int32_t x, std::int32_t y, std::int32_t z)
    : origin(std::make_unique<Vertex>(x, y, z)) {}

Mesh::~Mesh() {
    faces.clear();  // first: their edges refer to the vertices
    vertices.reset();
}

void Mesh::add_vertex(std::int32_t x, std::int32_t y, std::int32_t z) {
    auto v = std::make_unique<Vertex>(x, y, z);
    vertices.push_back(v.get());
    v.release()->place_at(*origin);
}

std::int32_t Mesh::insert_vertex(Vertex* v) {
    vertices.push_back(v);
    v->place_at(*origin);
    return vertex_count();
}

void Mesh::add_face(std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t colour) {
    insert_face(std::make_unique<Face>(*vertices.at(static_cast<std::size_t>(a)),
                                       *vertices.at(static_cast<std::size_t>(b)),
                                       *vertices.at(static_cast<std::size_t>(c)), colour));
}

void Mesh::insert_face(std::unique_ptr<Face> f) {
    Face& face = *f;
    // Room for the normal first, so that once the face has handed it over
    // nothing can fail before the vertex array holds it.
    if (vertices.size() == vertices.capacity()) vertices.reserve(std::max<std::size_t>(16, 2 * vertices.capacity()));
    faces.push_back(std::move(f));
    // The vertex array owns the normal from here on.
    face.release_normal_ownership();
    insert_vertex(face.face_normal);
}

void Mesh::spin(std::int32_t dx, std::int32_t dy, std::int32_t dz) {
    angle_x = geom::advance_angle(angle_x, dx);
    angle_y = geom::advance_angle(angle_y, dy);
    angle_z = geom::advance_angle(angle_z, dz);
    rotation = geom::rotation_of(angle_x, angle_y, angle_z);
    if (PackedMesh* p = packed()) {
        p->spin(rotation);
        packed_spun_ = true;
        return;
    }
    for (Vertex* v : vertices) v->rotate(rotation);
}

void Mesh::sort_faces() {
    // The selection sort's exact order (PainterSort). A face's key cannot
    // change during the sort, so each is computed once and travels with its
    // face.
    const std::size_t n = faces.size();
    depth_keys_.resize(n);
    sort_order_.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        depth_keys_[i] = faces[i]->depth();
        sort_order_[i] = static_cast<std::uint32_t>(i);
    }
    painter_.sort(sort_order_, depth_keys_);
    sorted_faces_.resize(n);
    for (std::size_t i = 0; i < n; ++i) sorted_faces_[i] = std::move(faces[sort_order_[i]]);
    faces.swap(sorted_faces_);
}

void Mesh::draw() {
    if (PackedMesh* p = packed()) {
        p->draw();
        packed_drawn_ = true;
        return;
    }
    sort_faces();
    for (auto& f : faces) f->draw();
}

void Mesh::begin_animation(unsigned threads) {
    end_animation();
    animating_ = true;
    threads_ = threads;
}

// The packed copy is made at the first spin or draw of an animation, so an
// animation that a key ends at once costs nothing.
PackedMesh* Mesh::packed() {
    if (animating_ && !packed_ && !unpackable_) {
        // end_animation() runs in a destructor and must not allocate: the
        // room for the faces' new order is made here.
        sorted_faces_.resize(faces.size());
        packed_ = PackedMesh::pack(*this);
        unpackable_ = !packed_;
        if (packed_) packed_->set_threads(threads_);
    }
    return packed_.get();
}

void Mesh::end_animation() {
    animating_ = unpackable_ = false;
    if (!packed_) return;
    if (packed_spun_) {
        // Every rotation starts again from the model offsets, so turning the
        // objects once to the final angles leaves them exactly as a spin per
        // frame would have.
        for (Vertex* v : vertices) v->rotate(rotation);
    }
    if (packed_drawn_) {
        const auto order = packed_->order();
        sorted_faces_.resize(faces.size());
        for (std::size_t i = 0; i < order.size(); ++i) sorted_faces_[i] = std::move(faces[order[i]]);
        faces.swap(sorted_faces_);
        for (auto& f : faces) f->settle_intensity();
    }
    packed_.reset();
    packed_spun_ = packed_drawn_ = false;
}

std::int32_t Mesh::faces_drawn() const {
    if (!packed_ || !packed_drawn_) return -1;
    return static_cast<std::int32_t>(packed_->drawn());
}

void Mesh::build_vertex_normals() {
    for (auto& f : faces) f->add_normal_to_corners();
    for (Vertex* v : vertices) v->normalize_normal_sum();
    const std::size_t n = vertices.size();
    for (std::size_t i = 0; i < n; ++i) {
        Vertex* v = vertices[i];
        if (v->nsum_count == 0) continue;
        add_vertex(v->nsum_x, v->nsum_y, v->nsum_z);
        v->vertex_normal = vertices.back();
    }
}

MeshList::MeshList() : meshes(kSlots, nullptr) {}

MeshList::~MeshList() {
    for (std::int32_t i = 0; i < mesh_count; ++i) delete meshes[static_cast<std::size_t>(i)];
}

}  // namespace scene
