// Mesh::save and Mesh::load: the binary mesh file of scene/mesh_file.h.
#include "scene/mesh_file.h"

#include <algorithm>
#include <span>
#include <array>
#include <istream>
#include <ostream>
#include <string>
#include <unordered_map>
#include <utility>

#include "fixed/wrap.h"
#include "scene/mesh.h"

namespace scene {
namespace {

using geom::Vertex;

// Reads exactly n bytes; false when the stream ends (or fails) first.
bool read_exactly(std::istream& in, unsigned char* p, std::size_t n) {
    in.read(reinterpret_cast<char*>(p), static_cast<std::streamsize>(n));
    return in.gcount() == static_cast<std::streamsize>(n);
}

// One face record as stored: four vertex indices and the colour.
struct FaceRecord {
    std::array<std::int32_t, 4> index;  // corner_a, corner_b, corner_c, face_normal
    std::int32_t colour;
};

constexpr const char* kIndexNames[4] = {"corner a", "corner b", "corner c", "normal"};

}  // namespace

bool Mesh::save(std::ostream& out) const {
    std::array<unsigned char, kMeshHeaderBytes> header{};
    std::copy(kMeshSignature.begin(), kMeshSignature.end(), header.begin());
    fixed::store_le32(header.data() + kMeshVertexCountOffset, vertex_count());
    fixed::store_le32(header.data() + kMeshFaceCountOffset, face_count());
    out.write(reinterpret_cast<const char*>(header.data()), header.size());
    bool ok = static_cast<bool>(out);
    if (compact_) return save_compact(out) && ok;

    for (const Vertex* v : vertices) ok = v->write(out) == 1 && ok;

    // The index of a vertex is the first entry that holds it (the result of
    // index_of_vertex); one table of first entries keeps saving linear in
    // the size of the mesh instead of a scan of the array per reference.
    std::unordered_map<const Vertex*, std::int32_t> first_index;
    first_index.reserve(vertices.size());
    for (std::size_t i = 0; i < vertices.size(); ++i) {
        first_index.emplace(vertices[i], static_cast<std::int32_t>(i));
    }
    auto index_of = [&](const Vertex* v) {
        const auto it = first_index.find(v);
        return it == first_index.end() ? std::int32_t{-1} : it->second;
    };
    for (const auto& f : faces) {
        std::array<unsigned char, kMeshFaceRecordBytes> record{};
        fixed::store_le32(record.data(), index_of(f->corner_a));
        fixed::store_le32(record.data() + 4, index_of(f->corner_b));
        fixed::store_le32(record.data() + 8, index_of(f->corner_c));
        fixed::store_le32(record.data() + 12, index_of(f->face_normal));
        fixed::store_le32(record.data() + 16, f->colour);
        out.write(reinterpret_cast<const char*>(record.data()), record.size());
        ok = static_cast<bool>(out) && ok;
    }
    return ok;
}

namespace {

// The header's two counts; false, with the reason, when the header is short
// or a count is negative.
bool read_counts(std::istream& in, std::int32_t& vertex_count, std::int32_t& face_count,
                 std::string& error) {
    std::array<unsigned char, kMeshHeaderBytes> header{};
    if (!read_exactly(in, header.data(), header.size())) {
        error = "the file ends inside the 27-byte header";
        return false;
    }
    vertex_count = fixed::load_le32(header.data() + kMeshVertexCountOffset);
    face_count = fixed::load_le32(header.data() + kMeshFaceCountOffset);
    if (vertex_count < 0) {
        error = "negative vertex count " + std::to_string(vertex_count);
        return false;
    }
    if (face_count < 0) {
        error = "negative face count " + std::to_string(face_count);
        return false;
    }
    return true;
}

// The vertex records, each hung unrotated from origin.
bool read_vertices(std::istream& in, std::int32_t count, const Vertex& origin,
                   std::vector<std::unique_ptr<Vertex>>& loaded, std::string& error) {
    for (std::int32_t i = 0; i < count; ++i) {
        // A new vertex starts all zero: cleared normal sum, no vertex-normal
        // link, zero spin angles and rotation scratch. The file gives it its
        // model and local offsets; it then hangs unrotated from the origin.
        auto v = std::make_unique<Vertex>();
        if (v->read(in) != 1) {
            error = "the file ends inside vertex record " + std::to_string(i) + " of " +
                    std::to_string(count);
            return false;
        }
        v->place_at(origin);
        loaded.push_back(std::move(v));
    }
    return true;
}

// Face record j of face_count, its indices checked against the vertex count.
bool read_face_record(std::istream& in, std::int32_t j, std::int32_t face_count,
                      std::int32_t vertex_count, FaceRecord& r, std::string& error) {
    std::array<unsigned char, kMeshFaceRecordBytes> bytes{};
    if (!read_exactly(in, bytes.data(), bytes.size())) {
        error = "the file ends inside face record " + std::to_string(j) + " of " +
                std::to_string(face_count);
        return false;
    }
    for (std::size_t k = 0; k < 4; ++k) {
        const std::int32_t index = fixed::load_le32(bytes.data() + 4 * k);
        if (index == -1) {
            error = "face record " + std::to_string(j) + ": " + kIndexNames[k] +
                    " index -1 (a vertex the writer did not find in its mesh)";
            return false;
        }
        if (index < 0 || index >= vertex_count) {
            error = "face record " + std::to_string(j) + ": " + kIndexNames[k] + " index " +
                    std::to_string(index) +
                    (vertex_count == 0 ? std::string(" but the file has no vertices")
                                       : " outside 0.." + std::to_string(vertex_count - 1));
            return false;
        }
        r.index[k] = index;
    }
    r.colour = fixed::load_le32(bytes.data() + 16);
    return true;
}

}  // namespace

// The records of a compact mesh: each listed vertex once, so a vertex's
// index is its place in the store.
bool Mesh::save_compact(std::ostream& out) const {
    bool ok = true;
    for (const ModelOffsets& m : slot_model_) {
        std::array<unsigned char, 12> record{};
        for (int k = 0; k < 3; ++k) fixed::store_le32(record.data() + 4 * k, m[static_cast<std::size_t>(k)]);
        out.write(reinterpret_cast<const char*>(record.data()), record.size());
        ok = static_cast<bool>(out) && ok;
    }
    const auto order = packed_ ? packed_->order() : std::span<const std::uint32_t>{};
    for (std::size_t k = 0; k < compact_faces_.size(); ++k) {
        const CompactFace& f = compact_faces_[order.empty() ? k : order[k]];
        std::array<unsigned char, kMeshFaceRecordBytes> record{};
        const std::uint32_t index[4] = {f.a, f.b, f.c, f.normal};
        for (int i = 0; i < 4; ++i) {
            fixed::store_le32(record.data() + 4 * i, static_cast<std::int32_t>(index[i]));
        }
        fixed::store_le32(record.data() + 16, f.colour);
        out.write(reinterpret_cast<const char*>(record.data()), record.size());
        ok = static_cast<bool>(out) && ok;
    }
    return ok;
}

bool Mesh::load(std::istream& in, std::string& error) {
    materialize();
    // Everything is read and checked into storage of its own first; the
    // mesh changes only once the whole file has proved sound. Nothing is
    // allocated ahead for the counts the file claims: storage grows with the
    // records actually read, so a count beyond what the file holds ends as a
    // short file, not as a huge allocation.
    std::int32_t new_vertex_count = 0;
    std::int32_t new_face_count = 0;
    if (!read_counts(in, new_vertex_count, new_face_count, error)) return false;
    std::vector<std::unique_ptr<Vertex>> loaded;
    if (!read_vertices(in, new_vertex_count, *origin, loaded, error)) return false;
    std::vector<FaceRecord> records;
    for (std::int32_t j = 0; j < new_face_count; ++j) {
        FaceRecord r{};
        if (!read_face_record(in, j, new_face_count, new_vertex_count, r, error)) return false;
        records.push_back(r);
    }

    // Build the faces on the new vertices (second constructor: the stored
    // normal vertex is used as it is and stays the vertex array's).
    std::vector<std::unique_ptr<Face>> new_faces;
    new_faces.reserve(records.size());
    for (const FaceRecord& r : records) {
        auto vertex = [&](std::size_t k) -> Vertex& {
            return *loaded[static_cast<std::size_t>(r.index[k])];
        };
        new_faces.push_back(std::make_unique<Face>(vertex(0), vertex(1), vertex(2), vertex(3),
                                                   r.colour));
    }
    VertexListing listing;
    listing.reserve(loaded.size());

    // Commit: from here on nothing allocates or throws.
    for (auto& v : loaded) listing.push_back(v.release());
    vertices.swap(listing);
    std::vector<std::unique_ptr<Face>> old_faces = std::exchange(faces.objects(), std::move(new_faces));
    old_faces.clear();  // faces first: their edges refer to the old vertices
    listing.reset();    // the old vertices
    angle_x = angle_y = angle_z = 0;
    return true;
}

}  // namespace scene
