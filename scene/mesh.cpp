#include "scene/mesh.h"

#include <algorithm>
#include <new>
#include <span>
#include <stdexcept>
#include <utility>

#include "geom/trig.h"
#include "fixed/wrap.h"

namespace scene {

using geom::Vertex;

Mesh::Mesh(std::int32_t x, std::int32_t y, std::int32_t z)
    : origin(std::make_unique<Vertex>(x, y, z)) {
    vertices.bind(this, &compact_);
    faces.bind(this, &compact_);
}

Mesh::~Mesh() {
    faces.release();  // first: their edges refer to the vertices
    vertices.reset();
}

void materialize_mesh(Mesh& mesh) { mesh.materialize(); }

std::int32_t Mesh::vertex_count() const {
    if (compact_) return static_cast<std::int32_t>(slot_model_.size());
    return static_cast<std::int32_t>(vertices.size());
}

std::int32_t Mesh::face_count() const {
    if (compact_) return static_cast<std::int32_t>(compact_faces_.size());
    return static_cast<std::int32_t>(faces.size());
}

// The store holds unrotated vertices hanging from one origin position, all
// with the same face modes: building may go on there until the mesh is
// viewed, and only while the origin stays where the store began.
bool Mesh::building_compact() const {
    if (!compact_ || modes_set_ || normals_built_ || packed_) return false;
    const ModelOffsets o{origin->world_x, origin->world_y, origin->world_z};
    return slot_model_.empty() || o == store_origin_;
}

void Mesh::reserve(std::size_t vertex_records, std::size_t face_records) {
    if (!building_compact()) return;
    // Each face lists its normal vertex, and each vertex may get a vertex
    // normal. Only a hint: room that cannot be had is simply not made.
    try {
        slot_model_.reserve(slot_model_.size() + 2 * vertex_records + face_records);
        compact_faces_.reserve(compact_faces_.size() + face_records);
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
}

void Mesh::add_vertex(std::int32_t x, std::int32_t y, std::int32_t z) {
    if (building_compact()) {
        if (slot_model_.empty()) store_origin_ = {origin->world_x, origin->world_y, origin->world_z};
        slot_model_.push_back({x, y, z});
        return;
    }
    materialize();
    auto v = std::make_unique<Vertex>(x, y, z);
    vertices.push_back(v.get());
    v.release()->place_at(*origin);
}

std::int32_t Mesh::insert_vertex(Vertex* v) {
    materialize();
    vertices.push_back(v);
    v->place_at(*origin);
    return vertex_count();
}

void Mesh::add_face(std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t colour) {
    const std::size_t n = slot_model_.size();
    auto listed = [n](std::int32_t i) { return i >= 0 && static_cast<std::size_t>(i) < n; };
    if (building_compact() && listed(a) && listed(b) && listed(c)) {
        const auto ua = static_cast<std::uint32_t>(a), ub = static_cast<std::uint32_t>(b),
                   uc = static_cast<std::uint32_t>(c);
        // Room for both first, so that a failure leaves neither half added.
        if (slot_model_.size() == slot_model_.capacity()) slot_model_.reserve(std::max<std::size_t>(16, 2 * n));
        compact_faces_.push_back({ua, ub, uc, static_cast<std::uint32_t>(n), colour});
        slot_model_.push_back(face_normal_of(slot_model_[ua], slot_model_[ub], slot_model_[uc]));
        return;
    }
    materialize();
    insert_face(std::make_unique<Face>(*vertices.at(static_cast<std::size_t>(a)),
                                       *vertices.at(static_cast<std::size_t>(b)),
                                       *vertices.at(static_cast<std::size_t>(c)), colour));
}

void Mesh::insert_face(std::unique_ptr<Face> f) {
    materialize();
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
    if (compact_) {
        compact_packed().spin(rotation);
        compact_spun_ = true;
        return;
    }
    if (PackedMesh* p = packed()) {
        p->spin(rotation);
        packed_spun_ = true;
        return;
    }
    for (Vertex* v : vertices) v->rotate(rotation);
}

void Mesh::sort_faces() {
    materialize();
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
    if (compact_) {
        PackedMesh& p = compact_packed();
        p.draw();
        settle_compact();
        if (animating_) drawn_count_ = static_cast<std::int32_t>(p.drawn());
        return;
    }
    // The packed copy is made by the animation's first spin: it turns the
    // corners, which a draw before it would find unset. Until then the
    // objects are current and draw themselves.
    if (PackedMesh* p = packed_.get()) {
        p->draw();
        packed_drawn_ = true;
        drawn_spun_ = packed_spun_;
        drawn_rotation_ = rotation;
        drawn_count_ = static_cast<std::int32_t>(p->drawn());
        return;
    }
    sort_faces();
    for (auto& f : faces) f->draw();
}

void Mesh::begin_animation(unsigned threads) {
    end_animation();
    animating_ = true;
    threads_ = threads;
    // A compact mesh's packed copy outlives animations; its threads run
    // only during one.
    if (compact_ && packed_) packed_->set_threads(threads_);
}

bool Mesh::same(const geom::Rotation& a, const geom::Rotation& b) {
    return a.sin_x == b.sin_x && a.cos_x == b.cos_x && a.sin_y == b.sin_y && a.cos_y == b.cos_y &&
           a.sin_z == b.sin_z && a.cos_z == b.cos_z;
}

void Mesh::settle_compact() {
    settled_ = true;
    settled_turned_ = compact_spun_;
    settled_rotation_ = rotation;
}

// The packed copy of a compact mesh lives as long as the store: it holds the
// faces' order and the spin, which the objects would otherwise hold.
PackedMesh& Mesh::compact_packed() {
    if (!packed_) {
        packed_ = PackedMesh::pack(compact_view());
        packed_->place();
        if (animating_) packed_->set_threads(threads_);
    }
    return *packed_;
}

CompactView Mesh::compact_view() const {
    CompactView v;
    v.model = slot_model_;
    v.vertex_normal = vertex_normal_;
    v.faces = compact_faces_;
    v.origin = store_origin_;
    v.shade_mode = shade_mode_;
    v.cull_mode = cull_mode_;
    v.two_sided = two_sided_;
    return v;
}

// The packed copy is made at the first spin of an animation, so an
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
    drawn_count_ = -1;
    if (compact_) {
        animating_ = false;
        // Stops the threads (and allocates nothing).
        if (packed_) packed_->set_threads(1);
        return;
    }
    animating_ = unpackable_ = false;
    if (!packed_) return;
    // Every rotation starts again from the model offsets, so turning the
    // objects once to some angles leaves them exactly as a spin per frame
    // would have. The intensities are those of the latest draw, at the
    // angles it drew at.
    const bool spun_since_draw = packed_spun_ && !(packed_drawn_ && drawn_spun_ && same(drawn_rotation_, rotation));
    if (packed_drawn_) {
        if (drawn_spun_) {
            for (Vertex* v : vertices) v->rotate(drawn_rotation_);
        }
        const auto order = packed_->order();
        sorted_faces_.resize(faces.size());
        for (std::size_t i = 0; i < order.size(); ++i) sorted_faces_[i] = std::move(faces[order[i]]);
        faces.swap(sorted_faces_);
        for (auto& f : faces) f->settle_intensity();
    }
    if (spun_since_draw) {
        for (Vertex* v : vertices) v->rotate(rotation);
    }
    packed_.reset();
    packed_spun_ = packed_drawn_ = drawn_spun_ = false;
}

std::int32_t Mesh::faces_drawn() const {
    return drawn_count_;
}

void Mesh::build_vertex_normals() {
    if (compact_ && !normals_built_ && !packed_) {
        compact_normals();
        return;
    }
    materialize();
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

// build_vertex_normals on the store: the same sums (32-bit, so their order
// does not matter) and the same scaling, through a Vertex.
void Mesh::compact_normals() {
    const std::size_t n = slot_model_.size();
    struct Sum {
        std::int32_t x = 0, y = 0, z = 0, count = 0;
    };
    std::vector<Sum> sums(n);
    for (const CompactFace& f : compact_faces_) {
        const ModelOffsets& normal = slot_model_[f.normal];
        for (const std::uint32_t corner : {f.a, f.b, f.c}) {
            Sum& s = sums[corner];
            s.x = fixed::add32(s.x, normal[0]);
            s.y = fixed::add32(s.y, normal[1]);
            s.z = fixed::add32(s.z, normal[2]);
            s.count = fixed::add32(s.count, 1);
        }
    }
    std::size_t with_normal = 0;
    for (const Sum& s : sums) with_normal += s.count != 0;
    slot_model_.reserve(n + with_normal);
    vertex_normal_.assign(n, kNoVertexNormal);
    Vertex mean;
    for (std::size_t i = 0; i < n; ++i) {
        const Sum& s = sums[i];
        if (s.count == 0) continue;
        mean.nsum_x = s.x;
        mean.nsum_y = s.y;
        mean.nsum_z = s.z;
        mean.nsum_count = s.count;
        mean.normalize_normal_sum();
        vertex_normal_[i] = static_cast<std::uint32_t>(slot_model_.size());
        slot_model_.push_back({mean.nsum_x, mean.nsum_y, mean.nsum_z});
    }
    normals_from_ = n;
    normals_built_ = true;
}

void Mesh::set_face_modes(std::int32_t shade_mode, std::int32_t cull_mode, bool two_sided) {
    if (compact_ && !packed_) {
        shade_mode_ = shade_mode;
        cull_mode_ = cull_mode;
        two_sided_ = two_sided;
        modes_set_ = true;
        return;
    }
    for (auto& face : faces) {
        face->shade_mode = shade_mode;
        face->cull_mode = cull_mode;
        face->two_sided = two_sided;
    }
}

void Mesh::visit_corners(const std::function<void(const Vertex&)>& f) const {
    if (!compact_ || compact_spun_) {
        for (const auto& face : faces) {
            for (const Vertex* v : {face->corner_a, face->corner_b, face->corner_c}) f(*v);
        }
        return;
    }
    // Unspun, a listed vertex is its model offsets placed at the origin.
    Vertex at_origin(store_origin_[0], store_origin_[1], store_origin_[2]);
    Vertex corner;
    auto order = packed_ ? packed_->order() : std::span<const std::uint32_t>{};
    for (std::size_t k = 0; k < compact_faces_.size(); ++k) {
        const CompactFace& face = compact_faces_[order.empty() ? k : order[k]];
        for (const std::uint32_t i : {face.a, face.b, face.c}) {
            const ModelOffsets& m = slot_model_[i];
            corner.set(m[0], m[1], m[2]);
            corner.place_at(at_origin);
            f(corner);
        }
    }
}

// The objects as the same calls would have left them: every listed vertex
// made by add_vertex and placed at the store's origin (face normals too: the
// face's normal vertex ends placed the same way), the faces made on them in
// their current order (their edges from these unspun positions), then the
// normal sums and links of build_vertex_normals, the intensities of the
// latest draw and the rotation of the latest spin.
void Mesh::materialize() {
    if (!compact_) return;
    compact_ = false;  // from here the lists hand out the objects
    const std::vector<ModelOffsets> model = std::move(slot_model_);
    const std::vector<CompactFace> store_faces = std::move(compact_faces_);
    const std::vector<std::uint32_t> normal_of = std::move(vertex_normal_);
    const std::unique_ptr<PackedMesh> packed = std::move(packed_);
    const Vertex at_origin(store_origin_[0], store_origin_[1], store_origin_[2]);

    vertices.reserve(model.size());
    for (const ModelOffsets& m : model) {
        auto v = std::make_unique<Vertex>(m[0], m[1], m[2]);
        vertices.push_back(v.get());
        v.release()->place_at(at_origin);
    }
    faces.reserve(store_faces.size());
    const std::span<const std::uint32_t> order = packed ? packed->order() : std::span<const std::uint32_t>{};
    for (std::size_t k = 0; k < store_faces.size(); ++k) {
        const CompactFace& cf = store_faces[order.empty() ? k : order[k]];
        auto f = std::make_unique<Face>(*vertices[cf.a], *vertices[cf.b], *vertices[cf.c], *vertices[cf.normal],
                                        cf.colour);
        f->shade_mode = shade_mode_;
        f->cull_mode = cull_mode_;
        f->two_sided = two_sided_;
        faces.push_back(std::move(f));
    }
    if (normals_built_) {
        // A vertex's normalized sum is its vertex normal's model offsets.
        std::vector<std::int32_t> count(normals_from_, 0);
        for (const CompactFace& f : store_faces) {
            for (const std::uint32_t corner : {f.a, f.b, f.c}) count[corner] = fixed::add32(count[corner], 1);
        }
        for (std::size_t i = 0; i < normals_from_; ++i) {
            if (count[i] == 0) continue;
            Vertex& v = *vertices[i];
            const Vertex& normal = *vertices[normal_of[i]];
            v.nsum_x = normal.model_x;
            v.nsum_y = normal.model_y;
            v.nsum_z = normal.model_z;
            v.nsum_count = count[i];
            v.vertex_normal = vertices[normal_of[i]];
        }
    }
    if (settled_) {
        if (settled_turned_) {
            for (Vertex* v : vertices) v->rotate(settled_rotation_);
        }
        for (auto& f : faces) f->settle_intensity();
    }
    if (compact_spun_) {
        for (Vertex* v : vertices) v->rotate(rotation);
    }
    if (animating_) {
        // Inside an animation the objects are now as its end would leave
        // them, and it goes on with a packed copy of them.
        sorted_faces_.resize(faces.size());
        packed_ = PackedMesh::pack(*this);
        if (compact_spun_) {
            packed_->spin(rotation);
        } else {
            packed_->place();
        }
        // Already settled: the end of the animation has nothing to bring
        // up to date unless it draws again.
        packed_drawn_ = false;
    }
    compact_spun_ = settled_ = settled_turned_ = false;
}

MeshList::MeshList() : meshes(kSlots, nullptr) {}

MeshList::~MeshList() {
    for (std::int32_t i = 0; i < mesh_count; ++i) delete meshes[static_cast<std::size_t>(i)];
}

}  // namespace scene
