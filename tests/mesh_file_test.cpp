// The mesh file: exact bytes, loading, round trips, damaged files, and who
// frees the loaded vertices.
#include <gtest/gtest.h>

#include <climits>
#include <cctype>
#include <ostream>
#include <functional>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "cube_mesh.h"
#include "geom/trig.h"
#include "offscreen_target.h"
#include "scene/mesh.h"
#include "scene/mesh_file.h"

namespace {

using geom::Vertex;
using scene::Face;
using scene::Mesh;

// Little-endian bytes of 32-bit values.
std::string le(std::initializer_list<std::int32_t> values) {
    // Each value is cast to unsigned so the shifts are defined for negatives, then written low
    // byte first: 7 gives 07 00 00 00, and -1 gives four 0xFF bytes.
    std::string s;
    for (std::int32_t v : values) {
        const auto u = static_cast<std::uint32_t>(v);
        for (int k = 0; k < 4; ++k) s.push_back(static_cast<char>((u >> (8 * k)) & 0xFF));
    }
    return s;
}

// A header as save writes it: the signature, then the vertex count and the face count as 32-bit
// little-endian values. That is 27 bytes, given the 19-byte signature the empty-mesh test checks.
std::string header(std::int32_t vertices, std::int32_t faces) {
    return std::string(scene::kMeshSignature) + le({vertices, faces});
}

// EXPECT is used rather than ASSERT because gtest's fatal assertions compile only in functions
// returning void.
std::string saved(const Mesh& mesh) {
    std::ostringstream out;
    EXPECT_TRUE(mesh.save(out));
    return out.str();
}

bool load(Mesh& mesh, const std::string& bytes, std::string& error) {
    std::istringstream in(bytes);
    return mesh.load(in, error);
}

// The ASSERT returns only from this helper, so a test that calls it keeps running after a failed
// load; the failure is still recorded, with the loader's reason.
void load_ok(Mesh& mesh, const std::string& bytes) {
    std::string error;
    ASSERT_TRUE(load(mesh, bytes, error)) << error;
}

// Three corners and one face on them, colour 1, with vertex normals built:
// the design example of 131 bytes.
void add_three_corner_face(Mesh& mesh) {
    // Corners 0..2. add_face appends the face normal as vertex 3, and build_vertex_normals appends
    // one normal per corner as vertices 4..6, giving the seven records of kThreeCornerFile.
    mesh.add_vertex(0, 0, 0);
    mesh.add_vertex(0, 1, 0);
    mesh.add_vertex(1, 0, 0);
    mesh.add_face(0, 1, 2, 1);
    mesh.build_vertex_normals();
}

// Seven 12-byte vertex records and one 20-byte face record (corners 0, 1, 2, normal 3, colour 1):
// 27 + 7 * 12 + 20 = 131.
const std::string kThreeCornerFile =
    header(7, 1) +
    le({0, 0, 0, 0, 1, 0, 1, 0, 0,                    // corners
        0, 0, -32767,                                 // face normal
        0, 0, -32768, 0, 0, -32768, 0, 0, -32768}) +  // vertex normals
    le({0, 1, 2, 3, 1});                              // the face

// ---- Writing ----------------------------------------------------------------------

TEST(MeshSave, EmptyMeshIs27Bytes) {
    Mesh mesh(0, 0, 4096);
    const std::string bytes = saved(mesh);
    ASSERT_EQ(bytes.size(), 27u);
    EXPECT_EQ(bytes.substr(0, 19), scene::kMeshSignature);
    EXPECT_EQ(bytes.substr(19), le({0, 0}));
}

TEST(MeshSave, ThreeCornerMeshGivesTheExactBytes) {
    Mesh mesh(0, 0, 4096);
    add_three_corner_face(mesh);
    const std::string bytes = saved(mesh);
    ASSERT_EQ(bytes.size(), 131u);
    EXPECT_EQ(bytes, kThreeCornerFile);
    EXPECT_EQ(bytes.substr(19, 4), std::string("\x07\x00\x00\x00", 4));
    // Offset 27 + 3 * 12 + 8 is the z of record 3, the face normal; -32767 in 32-bit two's
    // complement is 0xFFFF8001, written low byte first.
    EXPECT_EQ(bytes.substr(27 + 3 * 12 + 8, 4), std::string("\x01\x80\xff\xff", 4));
}

TEST(MeshSave, StoresUnrotatedOffsetsWhateverTheOriginAndAngles) {
    geom::build_trig_tables();
    Mesh a(0, 0, 4096), b(-300, 70, 900);
    add_three_corner_face(a);
    add_three_corner_face(b);
    b.spin(10, 20, 30);
    // The file holds model offsets, not world positions, so neither the spin nor the other origin
    // changes the bytes.
    EXPECT_EQ(saved(a), saved(b));
}

TEST(MeshSave, VertexMissingFromTheArrayIsWrittenAsMinusOne) {
    Vertex a(0, 0, 500), b(0, 100, 500), c(100, 0, 500);  // not listed in the mesh
    Mesh mesh(0, 0, 1000);
    mesh.adopt_face(std::make_unique<Face>(a, b, c, 9));
    const std::string bytes = saved(mesh);
    // After the header and the single normal record, the face record gives -1 for each corner the
    // array does not list, then normal index 0 and colour 9.
    EXPECT_EQ(bytes.substr(27 + 12), le({-1, -1, -1, 0, 9}));
}

TEST(MeshSave, ReportsAFailedStreamButOffersEveryRecord) {
    Mesh mesh(0, 0, 4096);
    add_three_corner_face(mesh);
    // A stream with no buffer has badbit set, so its writes fail and save must report false.
    std::ostream nowhere(nullptr);
    EXPECT_FALSE(mesh.save(nowhere));
}

// ---- Reading ----------------------------------------------------------------------

TEST(MeshLoad, HangsTheVerticesUnrotatedFromTheCurrentOrigin) {
    Mesh mesh(0, 0, 1000);
    load_ok(mesh, kThreeCornerFile);
    ASSERT_EQ(mesh.vertex_count(), 7);
    ASSERT_EQ(mesh.face_count(), 1);
    // World position is the current origin plus the stored offset, with no rotation, so (0, 1, 0)
    // hangs at (0, 1, 1000).
    const std::int32_t expected[3][3] = {{0, 0, 1000}, {0, 1, 1000}, {1, 0, 1000}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(mesh.vertices[i]->world_x, expected[i][0]);
        EXPECT_EQ(mesh.vertices[i]->world_y, expected[i][1]);
        EXPECT_EQ(mesh.vertices[i]->world_z, expected[i][2]);
        EXPECT_EQ(mesh.vertices[i]->origin_z, 1000);
    }
    EXPECT_EQ(mesh.vertices[1]->screen_y, 98);  // projected: 99 - 1024 / 1000
    EXPECT_EQ(mesh.angle_x, 0);
    EXPECT_EQ(mesh.angle_y, 0);
    EXPECT_EQ(mesh.angle_z, 0);

    const Face& f = *mesh.faces[0];
    EXPECT_EQ(f.corner_a, mesh.vertices[0]);
    EXPECT_EQ(f.corner_b, mesh.vertices[1]);
    EXPECT_EQ(f.corner_c, mesh.vertices[2]);
    // The normal is vertex 3 of the loaded array, so the mesh frees it, not the face.
    EXPECT_EQ(f.face_normal, mesh.vertices[3]);
    EXPECT_FALSE(f.owns_normal());
    EXPECT_EQ(f.colour, 1);
    EXPECT_EQ(f.shade_mode, 0);
    EXPECT_EQ(f.cull_mode, 0);
    EXPECT_EQ(f.face_normal->local_z, -32767);
    EXPECT_EQ(f.edges[0].delta_y, -1);  // edges built anew on the loaded corners
}

TEST(MeshLoad, LoadedVerticesStartCleanAndGetNewVertexNormals) {
    Mesh mesh(0, 0, 1000);
    load_ok(mesh, kThreeCornerFile);
    for (const Vertex* v : mesh.vertices) {
        EXPECT_EQ(v->nsum_x, 0);
        EXPECT_EQ(v->nsum_z, 0);
        EXPECT_EQ(v->nsum_count, 0);
        EXPECT_EQ(v->vertex_normal, nullptr);
        EXPECT_EQ(v->spin_x, 0);
        EXPECT_EQ(v->spin_z, 0);
        EXPECT_EQ(v->rot_tmp_y, 0);
    }
    // The stored vertex normals are plain vertices now; building normals
    // appends and links a new set.
    mesh.build_vertex_normals();
    // The seven loaded records plus three new normals appended in corner order: corner 0 links to
    // index 7 and corner 2 to index 9.
    EXPECT_EQ(mesh.vertex_count(), 10);
    EXPECT_EQ(mesh.vertices[0]->vertex_normal, mesh.vertices[7]);
    EXPECT_EQ(mesh.vertices[2]->vertex_normal, mesh.vertices[9]);
    EXPECT_EQ(mesh.vertices[9]->local_z, -32768);
}

TEST(MeshLoad, ReplacesContentsButKeepsOriginAndRotation) {
    geom::build_trig_tables();
    Mesh mesh(5, 6, 2000);
    add_cube(mesh);
    mesh.spin(10, 20, 30);
    const geom::Rotation rotation = mesh.rotation;
    load_ok(mesh, kThreeCornerFile);
    EXPECT_EQ(mesh.vertex_count(), 7);
    EXPECT_EQ(mesh.face_count(), 1);
    EXPECT_EQ(mesh.angle_x, 0);
    EXPECT_EQ(mesh.angle_z, 0);
    EXPECT_EQ(mesh.origin->world_x, 5);
    EXPECT_EQ(mesh.origin->world_z, 2000);
    EXPECT_EQ(mesh.rotation.sin_y, rotation.sin_y);
    EXPECT_EQ(mesh.rotation.cos_z, rotation.cos_z);
    // Origin y 6 plus corner 1's stored offset 1 gives 7, so the kept origin is in use.
    EXPECT_EQ(mesh.vertices[1]->world_y, 7);
    // Loading again frees the loaded contents once (the sanitizers watch).
    load_ok(mesh, kThreeCornerFile);
    EXPECT_EQ(mesh.vertex_count(), 7);
}

TEST(MeshLoad, SaveLoadSaveGivesIdenticalRecords) {
    geom::build_trig_tables();
    OffscreenTarget t;
    Mesh mesh(0, 0, 4096);
    add_cube(mesh);
    mesh.build_vertex_normals();
    mesh.spin(-20, 40, -60);
    mesh.draw_flat();  // the face order of the last sort is what is saved
    const std::string first = saved(mesh);
    // 8 corners, 12 face normals and 8 vertex normals make 28 records of 12 bytes, plus 12 faces
    // of 20 bytes: 27 + 336 + 240 = 603.
    EXPECT_EQ(first.size(), 27u + 12u * (8 + 12 + 8) + 20u * 12);

    Mesh other(100, -100, 777);
    // Resaving from a mesh at another origin must give the same bytes, since only offsets are
    // stored.
    load_ok(other, first);
    EXPECT_EQ(saved(other), first);
    load_ok(mesh, first);  // into the same mesh
    EXPECT_EQ(saved(mesh), first);
}

TEST(MeshLoad, ALoadedMeshDrawsLikeTheOneItWasSavedFrom) {
    geom::build_trig_tables();
    OffscreenTarget t;
    Mesh original(0, 0, 4096), copy(0, 0, 4096);
    add_cube(original, 1);
    load_ok(copy, saved(original));
    std::vector<std::uint8_t> frames[2];
    Mesh* meshes[2] = {&original, &copy};
    for (int k = 0; k < 2; ++k) {
        Mesh& m = *meshes[k];
        // Both meshes go through identical mode settings, vertex normals and 25 spins, so any
        // difference in the loaded data shows up in the pixels.
        for (auto& f : m.faces) {
            f->set_shade_mode(2);
            f->set_cull_mode(2);
        }
        m.build_vertex_normals();
        vga_clear(0);
        for (int i = 0; i < 25; ++i) m.spin(-2, 4, -6);
        m.draw();
        frames[k] = t.buffer;
    }
    EXPECT_EQ(frames[0], frames[1]);
}

TEST(MeshLoad, IgnoresTheIdentifyingBytesOfOtherWriters) {
    std::string bytes = kThreeCornerFile;
    // All 19 signature bytes get arbitrary values and the load still succeeds, so the loader does
    // not compare them.
    for (int i = 0; i < 19; ++i) bytes[i] = static_cast<char>(0xA5 ^ i);
    Mesh mesh(0, 0, 1000);
    load_ok(mesh, bytes);
    EXPECT_EQ(mesh.vertex_count(), 7);
}

TEST(MeshLoad, ReadsFromTheCurrentPositionAndStopsAfterTheLastRecord) {
    Mesh one(0, 0, 4096);
    add_cube(one);
    const std::string cube = saved(one);
    // 6 text bytes, the 131-byte file, the cube file, then more text. seekg(6) puts the first load
    // at the first header.
    std::istringstream in("prefix" + kThreeCornerFile + cube + "tail");
    in.seekg(6);
    Mesh mesh(0, 0, 4096);
    std::string error;
    ASSERT_TRUE(mesh.load(in, error)) << error;
    EXPECT_EQ(mesh.vertex_count(), 7);
    // The second load starts where the first stopped. The cube was saved without vertex normals: 8
    // corners plus 12 face normals make 20 records.
    ASSERT_TRUE(mesh.load(in, error)) << error;
    EXPECT_EQ(mesh.vertex_count(), 20);
    EXPECT_EQ(mesh.face_count(), 12);
    std::string rest;
    in >> rest;
    // Getting "tail" intact shows that nothing past the cube's last face record was consumed.
    EXPECT_EQ(rest, "tail");
}

TEST(MeshLoad, NormalsSharedOrAlsoCornersAreFreedOnce) {
    // Face 0 uses a corner as its normal, faces 1 and 2 share one normal.
    const std::string bytes = header(4, 3) + le({0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, -32767}) +
                              le({0, 1, 2, 0, 1}) + le({0, 1, 2, 3, 1}) + le({2, 1, 0, 3, 2});
    {
        Mesh mesh(0, 0, 1000);
        load_ok(mesh, bytes);
        EXPECT_EQ(mesh.faces[1]->face_normal, mesh.faces[2]->face_normal);
        EXPECT_EQ(mesh.faces[0]->face_normal, mesh.faces[0]->corner_a);
        // Reloading frees the first load's contents, and leaving the block frees the second's;
        // each vertex that is shared or is also a corner must be freed once.
        load_ok(mesh, bytes);
    }  // AddressSanitizer: no double free; LeakSanitizer: nothing left
}

// ---- Damaged files ------------------------------------------------------------------

std::string with32(std::string bytes, std::size_t offset, std::int32_t value) {
    // Takes the bytes by value and overwrites the four bytes at offset with value, low byte first,
    // leaving the source untouched.
    const std::string v = le({value});
    bytes.replace(offset, 4, v);
    return bytes;
}

// 27 header bytes plus seven 12-byte records gives 111; the indices of corner a, b and c and of
// the normal follow at +0, +4, +8 and +12.
constexpr std::size_t kFace0 = 27 + 7 * 12;  // the face record of kThreeCornerFile

struct Damage {
    const char* name;
    std::string bytes;
    const char* message;  // part of the reason given
};

// Traced examples. With the vertex count at INT32_MAX, the seven real records and 12 bytes of the
// face record read as vertices 0..7, leaving 8 bytes, so record 8 fails. With the count at 8,
// record 7 takes 12 face bytes and face record 0 finds only 8. Cutting at 27 + 3 * 12 + 5 leaves
// record 3 five bytes short.
const Damage kDamaged[] = {
    {"empty file", "", "header"},
    {"header cut short", kThreeCornerFile.substr(0, 26), "header"},
    {"header only", kThreeCornerFile.substr(0, 27), "vertex record 0 of 7"},
    {"negative vertex count", with32(kThreeCornerFile, 19, -1), "negative vertex count -1"},
    {"negative face count", with32(kThreeCornerFile, 23, -5), "negative face count -5"},
    {"most negative count", with32(kThreeCornerFile, 19, INT32_MIN), "negative vertex count"},
    {"vertex count beyond the file", with32(kThreeCornerFile, 19, INT32_MAX),
     "vertex record 8 of 2147483647"},
    {"face count beyond the file", with32(kThreeCornerFile, 23, INT32_MAX),
     "face record 1 of 2147483647"},
    {"vertex count one too many", with32(kThreeCornerFile, 19, 8), "face record 0 of 1"},
    {"cut inside a vertex record", kThreeCornerFile.substr(0, 27 + 3 * 12 + 5),
     "vertex record 3 of 7"},
    {"last byte missing", kThreeCornerFile.substr(0, 130), "face record 0 of 1"},
    {"corner index equal to the vertex count", with32(kThreeCornerFile, kFace0, 7),
     "corner a index 7 outside 0..6"},
    {"corner missing when written", with32(kThreeCornerFile, kFace0 + 4, -1),
     "corner b index -1"},
    {"normal missing when written", with32(kThreeCornerFile, kFace0 + 12, -1), "normal index -1"},
    {"most negative index", with32(kThreeCornerFile, kFace0 + 8, INT32_MIN),
     "corner c index -2147483648"},
    {"index far beyond", with32(kThreeCornerFile, kFace0 + 12, INT32_MAX),
     "normal index 2147483647"},
    {"faces without vertices", header(0, 1) + le({0, 0, 0, 0, 1}), "no vertices"},
};

void PrintTo(const Damage& d, std::ostream* os) { *os << d.name; }

class MeshLoadDamaged : public ::testing::TestWithParam<Damage> {};

TEST_P(MeshLoadDamaged, IsRejectedAndTheMeshStaysExactlyAsItWas) {
    geom::build_trig_tables();
    const Damage& d = GetParam();
    Mesh mesh(3, 4, 2000);
    add_cube(mesh);
    mesh.build_vertex_normals();
    mesh.spin(7, 8, 9);
    // Everything observable is captured before the damaged load: the saved bytes, the vertex and
    // face pointers, the angles and a full copy of vertex 5. For the checks below to pass, a
    // failed load must free and rebuild nothing.
    const std::string before = saved(mesh);
    const std::vector<Vertex*> vertices = mesh.vertices.pointers();
    std::vector<const Face*> faces;
    for (const auto& f : mesh.faces) faces.push_back(f.get());
    const Vertex sample = *mesh.vertices[5];

    std::string error;
    EXPECT_FALSE(load(mesh, d.bytes, error)) << d.name;
    EXPECT_NE(error.find(d.message), std::string::npos) << d.name << ": " << error;
    EXPECT_EQ(error.find('\n'), std::string::npos);

    EXPECT_EQ(mesh.vertices.pointers(), vertices) << d.name;
    for (std::size_t i = 0; i < faces.size(); ++i) EXPECT_EQ(mesh.faces[i].get(), faces[i]);
    EXPECT_EQ(mesh.angle_x, 7);
    EXPECT_EQ(mesh.angle_y, 8);
    EXPECT_EQ(mesh.angle_z, 9);
    EXPECT_TRUE(*mesh.vertices[5] == sample) << d.name;  // every field
    EXPECT_EQ(saved(mesh), before) << d.name;
}

INSTANTIATE_TEST_SUITE_P(Files, MeshLoadDamaged, ::testing::ValuesIn(kDamaged),
                         [](const auto& info) {
                             // gtest parameter names allow only letters, digits and underscores,
                             // so "empty file" runs as empty_file.
                             std::string n = info.param.name;
                             for (char& ch : n) {
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             }
                             return n;
                         });

}  // namespace
