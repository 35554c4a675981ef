// Fuzz target: Mesh::load on arbitrary bytes, into a mesh that already holds
// a small solid (a tetrahedron with its face and vertex normals, spun).
//
// The bytes are also read here, independently: they are a sound mesh file
// when they hold the 27-byte header, counts of 0 or more, every vertex and
// face record, and face indices in 0..V-1. Mesh::load must agree.
// - Rejected: a one-line reason, and the mesh exactly as it was (the same
//   vertex and face objects, every field of them, the angles, origin and
//   rotation record, the same saved bytes).
// - Accepted: the counts of the header; the stream just after the last face
//   record; each vertex hangs unrotated from the origin with nothing else
//   set; each face on the vertices its record names, modes 0; the angles 0,
//   origin and rotation record untouched. Saving gives our signature and
//   then exactly the file's bytes up to the end of its last face record,
//   and loading that and saving again gives the same bytes. The loaded mesh
//   then gets its vertex normals and is spun and drawn with every shading
//   and culling mode (and with the unculled flat and Gouraud fills and the
//   vertex plot) into a surface fenced by guard bytes: nothing outside it
//   changes.
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "display/vga.h"
#include "fuzz/fuzz_support.h"
#include "geom/trig.h"
#include "fixed/wrap.h"
#include "scene/mesh.h"
#include "scene/mesh_file.h"

namespace {

using geom::Vertex;
using scene::Face;
using scene::Mesh;

// A tetrahedron with face normals, vertex normals, modes and angles set,
// one corner listed twice: every kind of vertex and every field a load
// could disturb.
void add_solid(Mesh& mesh) {
    mesh.add_vertex(-100, -80, -60);
    mesh.add_vertex(120, -70, -50);
    mesh.add_vertex(10, 130, -40);
    mesh.add_vertex(0, 0, 150);
    mesh.add_face(0, 2, 1, 1);
    mesh.add_face(0, 1, 3, 2);
    mesh.add_face(1, 2, 3, 3);
    mesh.add_face(2, 0, 3, 4);
    for (auto& f : mesh.faces) {
        f->set_shade_mode(2);
        f->set_cull_mode(2);
    }
    mesh.build_vertex_normals();
    mesh.insert_vertex(mesh.vertices[0]);  // listed twice, freed once
    mesh.spin(7, 8, 9);
}

std::string saved(const Mesh& mesh) {
    std::ostringstream out;
    if (!mesh.save(out)) fuzz::fail("saving to a string stream failed");
    return out.str();
}

// Everything of a mesh that a rejected load must leave alone.
struct State {
    std::string bytes;
    std::vector<Vertex*> vertex_objects;
    std::vector<Vertex> vertices;
    std::vector<const Face*> face_objects;
    struct FaceFields {
        const Vertex *a, *b, *c, *normal;
        std::int32_t colour, cull_mode, shade_mode;
    };
    std::vector<FaceFields> faces;
    std::int32_t angle_x, angle_y, angle_z;
    const Vertex* origin_object;
    Vertex origin;
    geom::Rotation rotation;

    explicit State(const Mesh& m)
        : bytes(saved(m)), vertex_objects(m.vertices.pointers()), angle_x(m.angle_x), angle_y(m.angle_y),
          angle_z(m.angle_z), origin_object(m.origin.get()), origin(*m.origin),
          rotation(m.rotation) {
        for (const Vertex* v : m.vertices) vertices.push_back(*v);
        for (const auto& f : m.faces) {
            face_objects.push_back(f.get());
            faces.push_back({f->corner_a, f->corner_b, f->corner_c, f->face_normal, f->colour,
                             f->cull_mode, f->shade_mode});
        }
    }

    bool same_as(const Mesh& m) const {
        if (m.vertices.pointers() != vertex_objects || m.faces.size() != face_objects.size()) return false;
        for (std::size_t i = 0; i < vertices.size(); ++i) {
            if (!(*m.vertices[i] == vertices[i])) return false;  // every field
        }
        for (std::size_t j = 0; j < faces.size(); ++j) {
            const Face& f = *m.faces[j];
            const FaceFields& g = faces[j];
            if (&f != face_objects[j] || f.corner_a != g.a || f.corner_b != g.b ||
                f.corner_c != g.c || f.face_normal != g.normal || f.colour != g.colour ||
                f.cull_mode != g.cull_mode || f.shade_mode != g.shade_mode)
                return false;
        }
        return m.angle_x == angle_x && m.angle_y == angle_y && m.angle_z == angle_z &&
               m.origin.get() == origin_object && *m.origin == origin &&
               same_rotation(m.rotation, rotation) && saved(m) == bytes &&
               m.vertex_count() == static_cast<std::int32_t>(vertices.size()) &&
               m.face_count() == static_cast<std::int32_t>(faces.size());
    }

    static bool same_rotation(const geom::Rotation& a, const geom::Rotation& b) {
        return a.sin_x == b.sin_x && a.cos_x == b.cos_x && a.sin_y == b.sin_y &&
               a.cos_y == b.cos_y && a.sin_z == b.sin_z && a.cos_z == b.cos_z;
    }
};

// The file as read here: sound or not, and its counts and extent.
struct Reading {
    bool sound = false;
    std::int32_t vertex_count = 0, face_count = 0;
    std::size_t end = 0;  // just after the last face record
};

std::int32_t le32(std::string_view bytes, std::size_t at) {
    return fixed::load_le32(reinterpret_cast<const unsigned char*>(bytes.data()) + at);
}

Reading read_independently(std::string_view bytes) {
    Reading r;
    if (bytes.size() < scene::kMeshHeaderBytes) return r;
    r.vertex_count = le32(bytes, scene::kMeshVertexCountOffset);
    r.face_count = le32(bytes, scene::kMeshFaceCountOffset);
    if (r.vertex_count < 0 || r.face_count < 0) return r;
    const std::uint64_t end = scene::kMeshHeaderBytes +
                              std::uint64_t(r.vertex_count) * scene::kMeshVertexRecordBytes +
                              std::uint64_t(r.face_count) * scene::kMeshFaceRecordBytes;
    if (end > bytes.size()) return r;
    r.end = static_cast<std::size_t>(end);
    const std::size_t faces_at =
        scene::kMeshHeaderBytes + std::size_t(r.vertex_count) * scene::kMeshVertexRecordBytes;
    for (std::int32_t j = 0; j < r.face_count; ++j) {
        for (std::size_t k = 0; k < 4; ++k) {
            const std::int32_t index = le32(bytes, faces_at + scene::kMeshFaceRecordBytes * j + 4 * k);
            if (index < 0 || index >= r.vertex_count) return r;
        }
    }
    r.sound = true;
    return r;
}

// The loaded mesh against the file it came from.
void check_loaded(const Mesh& m, std::string_view bytes, const Reading& r, const Vertex& origin) {
    if (m.vertex_count() != r.vertex_count || m.face_count() != r.face_count)
        fuzz::fail("the loaded counts differ from the header");
    if (m.angle_x != 0 || m.angle_y != 0 || m.angle_z != 0) fuzz::fail("angles not 0 after a load");
    for (std::int32_t i = 0; i < r.vertex_count; ++i) {
        const Vertex& v = *m.vertices[static_cast<std::size_t>(i)];
        const std::size_t at = scene::kMeshHeaderBytes + scene::kMeshVertexRecordBytes * std::size_t(i);
        const std::int32_t x = le32(bytes, at), y = le32(bytes, at + 4), z = le32(bytes, at + 8);
        if (v.model_x != x || v.model_y != y || v.model_z != z || v.local_x != x ||
            v.local_y != y || v.local_z != z)
            fuzz::fail("a loaded vertex does not hold its record");
        if (v.origin_x != origin.world_x || v.origin_y != origin.world_y ||
            v.origin_z != origin.world_z || v.world_x != fixed::add32(origin.world_x, x) ||
            v.world_y != fixed::add32(origin.world_y, y) || v.world_z != fixed::add32(origin.world_z, z))
            fuzz::fail("a loaded vertex does not hang unrotated from the origin");
        if (v.nsum_x != 0 || v.nsum_y != 0 || v.nsum_z != 0 || v.nsum_count != 0 ||
            v.vertex_normal != nullptr || v.rot_tmp_x != 0 || v.rot_tmp_y != 0 ||
            v.rot_tmp_z != 0 || v.spin_x != 0 || v.spin_y != 0 || v.spin_z != 0)
            fuzz::fail("a loaded vertex does not start clean");
        for (std::int32_t k = 0; k < i; ++k) {
            if (m.vertices[static_cast<std::size_t>(k)] == &v) fuzz::fail("a loaded vertex is listed twice");
        }
    }
    const std::size_t faces_at =
        scene::kMeshHeaderBytes + std::size_t(r.vertex_count) * scene::kMeshVertexRecordBytes;
    for (std::int32_t j = 0; j < r.face_count; ++j) {
        const Face& f = *m.faces[static_cast<std::size_t>(j)];
        const std::size_t at = faces_at + scene::kMeshFaceRecordBytes * std::size_t(j);
        auto vertex = [&](std::size_t k) {
            return m.vertices[static_cast<std::size_t>(le32(bytes, at + 4 * k))];
        };
        if (f.corner_a != vertex(0) || f.corner_b != vertex(1) || f.corner_c != vertex(2) ||
            f.face_normal != vertex(3) || f.colour != le32(bytes, at + 16))
            fuzz::fail("a loaded face does not hold its record");
        if (f.shade_mode != 0 || f.cull_mode != 0) fuzz::fail("a loaded face has modes set");
        if (f.owns_normal()) fuzz::fail("a loaded face owns its normal");
    }
}

FUZZ_CHECKING_CODE bool all_equal(const std::uint8_t* p, std::size_t n, std::uint8_t value) {
    for (std::size_t i = 0; i < n; ++i) {
        if (p[i] != value) return false;
    }
    return true;
}

// Vertex normals, then a spin and a draw per mode, into the guarded
// offscreen surface: only that surface may change.
void draw_everywhere(Mesh& m) {
    fuzz::HeadlessMachine headless;
    fuzz::GuardedSurface offscreen;
    vga_open(offscreen.pixels());
    vga_select(1);
    std::uint8_t* screen = headless.machine.video_memory();
    std::memset(screen, 0x3C, kSurfaceBytes);
    m.build_vertex_normals();
    for (std::int32_t mode = 0; mode < 3; ++mode) {
        for (auto& f : m.faces) {
            f->set_shade_mode(mode);
            f->set_cull_mode(mode);
        }
        m.spin(-2 + 11 * mode, 4 - 7 * mode, -6 + 5 * mode);
        vga_clear(0);
        m.draw();
        if (!offscreen.check()) fuzz::fail("a guard byte around the surface changed");
    }
    // The toolkit's unculled fills and the vertex plot on the same mesh.
    m.draw_flat();
    m.draw_gouraud();
    m.plot_vertices();
    if (!offscreen.check()) fuzz::fail("a guard byte around the surface changed");
    if (!all_equal(screen, kSurfaceBytes, 0x3C)) fuzz::fail("drawing offscreen changed the screen");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool tables = (geom::build_trig_tables(), true);
    (void)tables;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const Reading expected = read_independently(bytes);

    Mesh mesh(3, -4, 2000);
    add_solid(mesh);
    const State before(mesh);

    std::istringstream in{std::string(bytes)};
    std::string error;
    const bool loaded = mesh.load(in, error);
    if (loaded != expected.sound)
        fuzz::fail(loaded ? "an unsound mesh file was loaded" : "a sound mesh file was refused");
    if (!loaded) {
        if (error.empty() || error.find('\n') != std::string::npos)
            fuzz::fail("a refusal without its one-line reason");
        if (!before.same_as(mesh)) fuzz::fail("a refused load changed the mesh");
        return 0;
    }
    if (!error.empty()) fuzz::fail("an accepted load gave a reason");
    if (!in || in.tellg() != static_cast<std::streamoff>(expected.end))
        fuzz::fail("the stream is not just after the last face record");
    if (mesh.origin.get() != before.origin_object || !(*mesh.origin == before.origin) ||
        !State::same_rotation(mesh.rotation, before.rotation))
        fuzz::fail("a load changed the origin or the rotation record");
    check_loaded(mesh, bytes, expected, *mesh.origin);

    // Our signature, then the file's own bytes up to its last face record.
    const std::string first = saved(mesh);
    if (first.size() != expected.end ||
        first.substr(0, scene::kMeshSignatureBytes) != scene::kMeshSignature ||
        std::string_view(first).substr(scene::kMeshSignatureBytes) !=
            bytes.substr(scene::kMeshSignatureBytes, expected.end - scene::kMeshSignatureBytes))
        fuzz::fail("saving the loaded mesh does not give back its file");

    // Loaded again over itself (freeing the loaded vertices, normals that
    // are also corners included), it saves the same bytes.
    std::istringstream again(first);
    if (!mesh.load(again, error)) fuzz::fail("the saved mesh does not load");
    if (saved(mesh) != first) fuzz::fail("save, load, save gives different bytes");

    draw_everywhere(mesh);
    return 0;
}
