// The mesh operations the viewer does not call, and who frees a face's
// normal vertex.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "cube_mesh.h"
#include "geom/trig.h"
#include "offscreen_target.h"
#include "scene/face.h"
#include "scene/mesh.h"

namespace {

using geom::Vertex;
using scene::Face;
using scene::Mesh;

void expect_world(const Vertex& v, std::int32_t x, std::int32_t y, std::int32_t z) {
    EXPECT_EQ(v.world_x, x);
    EXPECT_EQ(v.world_y, y);
    EXPECT_EQ(v.world_z, z);
}
void expect_model(const Vertex& v, std::int32_t x, std::int32_t y, std::int32_t z) {
    EXPECT_EQ(v.model_x, x);
    EXPECT_EQ(v.model_y, y);
    EXPECT_EQ(v.model_z, z);
}
void expect_local(const Vertex& v, std::int32_t x, std::int32_t y, std::int32_t z) {
    EXPECT_EQ(v.local_x, x);
    EXPECT_EQ(v.local_y, y);
    EXPECT_EQ(v.local_z, z);
}

// ---- Building ------------------------------------------------------------------

TEST(MeshBuild, AddWorldVertexTakesSceneCoordinates) {
    Mesh mesh(10, 20, 4096);
    mesh.add_world_vertex(15, 25, 5000);
    const Vertex& v = *mesh.vertices.at(0);
    expect_model(v, 5, 5, 904);
    expect_world(v, 15, 25, 5000);
    EXPECT_EQ(v.origin_x, 10);
    EXPECT_EQ(v.origin_z, 4096);
    EXPECT_EQ(v.screen_x, 15 * 1024 / 5000 + 159);
}

TEST(MeshBuild, InsertVertexKeepsItsOffsetsAndCountsUp) {
    Mesh mesh(0, 0, 100);
    auto* v = new Vertex(1, 2, 3);
    v->move_origin(50, 50, 50);  // hangs elsewhere before
    EXPECT_EQ(mesh.insert_vertex(v), 1);
    expect_world(*v, 1, 2, 103);
    EXPECT_EQ(v->origin_z, 100);
    EXPECT_EQ(mesh.insert_vertex(new Vertex(0, 0, 0)), 2);
}

TEST(MeshBuild, AdoptVertexKeepsItsWorldPosition) {
    Mesh mesh(0, 0, 4096);
    auto* v = new Vertex(10, 20, 30);
    const std::int32_t sx = v->screen_x, sy = v->screen_y;
    mesh.adopt_vertex(v);
    ASSERT_EQ(mesh.vertex_count(), 1);
    EXPECT_EQ(mesh.vertices[0], v);
    expect_model(*v, 10, 20, -4066);
    expect_local(*v, 10, 20, -4066);
    expect_world(*v, 10, 20, 30);
    EXPECT_EQ(v->screen_x, sx);
    EXPECT_EQ(v->screen_y, sy);
}

TEST(MeshLookup, FindOrAddMatchesModelOffsetsOnly) {
    geom::build_trig_tables();
    Mesh mesh(0, 0, 4096);
    mesh.add_vertex(1, 2, 3);
    mesh.add_vertex(4, 5, 6);
    mesh.add_vertex(4, 5, 6);  // a duplicate: the first one is found
    EXPECT_EQ(mesh.find_or_add_vertex(4, 5, 6), 1);
    EXPECT_EQ(mesh.vertex_count(), 3);
    mesh.spin(90, 45, 10);  // world and local change, model does not
    EXPECT_EQ(mesh.find_or_add_vertex(1, 2, 3), 0);
    EXPECT_EQ(mesh.find_or_add_vertex(7, 8, 9), 3);
    EXPECT_EQ(mesh.vertex_count(), 4);
    expect_model(*mesh.vertices[3], 7, 8, 9);
    expect_world(*mesh.vertices[3], 7, 8, 4105);  // placed, not yet spun
}

TEST(MeshLookup, FindOrAddSeesNormalVertices) {
    Mesh mesh(0, 0, 4096);
    mesh.add_vertex(0, 0, 0);
    mesh.add_vertex(0, 1, 0);
    mesh.add_vertex(1, 0, 0);
    mesh.add_face(0, 1, 2, 1);  // normal (0, 0, -32767) at index 3
    EXPECT_EQ(mesh.find_or_add_vertex(0, 0, -32767), 3);
    EXPECT_EQ(mesh.vertex_count(), 4);
}

TEST(MeshLookup, IndexOfVertexGivesTheFirstEntryOrMinusOne) {
    Mesh mesh(0, 0, 4096);
    mesh.add_vertex(1, 1, 1);
    auto* twice = new Vertex(2, 2, 2);
    mesh.insert_vertex(twice);
    mesh.insert_vertex(twice);  // listed twice, freed once by the mesh
    Vertex outside(0, 0, 0);
    EXPECT_EQ(mesh.index_of_vertex(mesh.vertices[0]), 0);
    EXPECT_EQ(mesh.index_of_vertex(twice), 1);
    EXPECT_EQ(mesh.index_of_vertex(&outside), -1);
    EXPECT_EQ(mesh.index_of_vertex(nullptr), -1);
    EXPECT_EQ(mesh.index_of_vertex(mesh.origin.get()), -1);  // the origin is not listed
}

// ---- Faces and their normal vertices --------------------------------------------

TEST(MeshFaces, InsertFaceListsTheNormalAndTakesItOver) {
    Mesh mesh(0, 0, 1000);
    mesh.add_vertex(0, 0, 0);
    mesh.add_vertex(0, 1, 0);
    mesh.add_vertex(1, 0, 0);
    auto f = std::make_unique<Face>(*mesh.vertices[0], *mesh.vertices[1], *mesh.vertices[2], 4);
    EXPECT_TRUE(f->owns_normal());
    Face* face = f.get();
    mesh.insert_face(std::move(f));
    EXPECT_FALSE(face->owns_normal());
    ASSERT_EQ(mesh.vertex_count(), 4);
    EXPECT_EQ(mesh.vertices[3], face->face_normal);
    expect_world(*face->face_normal, 0, 0, 1000 - 32767);
    // Destroying the mesh frees the normal once (the sanitizers watch).
}

TEST(MeshFaces, NormalOfAFaceOutsideAnyMeshIsFreedWithTheFace) {
    Vertex a(0, 0, 0), b(0, 1, 0), c(1, 0, 0);
    { Face own(a, b, c, 1); }  // LeakSanitizer: its own normal is freed
    Vertex normal(0, 0, -5);
    { Face given(a, b, c, normal, 1); }  // a stack vertex: freeing it would abort
    EXPECT_EQ(normal.world_z, -5);
}

TEST(MeshFaces, InsertFaceWithAGivenNormalHandsItToTheMesh) {
    Mesh mesh(0, 0, 1000);
    for (int i = 0; i < 3; ++i) mesh.add_vertex(i, 0, 0);
    auto* normal = new Vertex(0, 0, -32767);
    mesh.insert_face(std::make_unique<Face>(*mesh.vertices[0], *mesh.vertices[1],
                                            *mesh.vertices[2], *normal, 2));
    EXPECT_EQ(mesh.index_of_vertex(normal), 3);
    expect_world(*normal, 0, 0, 1000 - 32767);
}

TEST(MeshFaces, AdoptFaceKeepsCornersInPlaceAndTheNormalAsADirection) {
    // Corners in scene coordinates (hanging from (0, 0, 0)), not listed in
    // the mesh; the face turned toward the viewer.
    Vertex a(0, 0, 500), b(0, 100, 500), c(100, 0, 500);
    Mesh mesh(0, 0, 1000);
    mesh.adopt_face(std::make_unique<Face>(a, b, c, 3));
    ASSERT_EQ(mesh.face_count(), 1);
    ASSERT_EQ(mesh.vertex_count(), 1);  // only the normal joins the array
    const Face& f = *mesh.faces[0];
    EXPECT_EQ(mesh.vertices[0], f.face_normal);
    expect_world(a, 0, 0, 500);
    expect_model(a, 0, 0, -500);
    expect_model(b, 0, 100, -500);
    EXPECT_EQ(a.origin_z, 1000);
    // The normal keeps the direction it had: the same as for the same
    // triangle built inside the mesh.
    expect_model(*f.face_normal, 0, 0, -32767);
    expect_local(*f.face_normal, 0, 0, -32767);
    expect_world(*f.face_normal, 0, 0, 1000 - 32767);

    Mesh built(0, 0, 1000);
    built.add_world_vertex(0, 0, 500);
    built.add_world_vertex(0, 100, 500);
    built.add_world_vertex(100, 0, 500);
    built.add_face(0, 1, 2, 3);
    const Vertex& n = *built.faces[0]->face_normal;
    expect_model(*f.face_normal, n.model_x, n.model_y, n.model_z);
}

TEST(MeshFaces, AdoptFaceBakesTheCornersCurrentRotation) {
    geom::build_trig_tables();
    // A face taken from a spun mesh: its corners and normal keep the world
    // positions and direction they have now.
    Mesh source(0, 0, 2000);
    source.add_vertex(0, 0, 0);
    source.add_vertex(100, 0, 0);
    source.add_vertex(0, 100, 0);
    source.add_face(0, 1, 2, 1);  // normal (0, 0, 32767)
    source.spin(0, 90, 0);        // turns +z toward +x
    const Face& f = *source.faces[0];
    const Vertex before_b = *f.corner_b;
    const Vertex before_n = *f.face_normal;

    // A new face on the spun corners with a copy of the spun normal,
    // adopted into a mesh elsewhere.
    auto* normal = new Vertex(before_n);
    Mesh target(500, 0, 1000);
    target.adopt_face(std::make_unique<Face>(*f.corner_a, *f.corner_b, *f.corner_c, *normal, 1));
    expect_world(*f.corner_b, before_b.world_x, before_b.world_y, before_b.world_z);
    expect_model(*normal, before_n.local_x, before_n.local_y, before_n.local_z);
    EXPECT_EQ(before_n.local_x, 32765);  // (0, 0, 32767) scaled twice by 65535/65536
    expect_world(*normal, 500 + before_n.local_x, before_n.local_y, 1000 + before_n.local_z);
}

// ---- Moving ----------------------------------------------------------------------

TEST(MeshMove, ShiftsTheOriginAndEveryVertexAndReprojects) {
    Mesh mesh(0, 0, 4096);
    mesh.add_vertex(100, 50, 0);
    EXPECT_EQ(mesh.vertices[0]->screen_x, 184);
    EXPECT_EQ(mesh.vertices[0]->screen_y, 87);
    mesh.move(10, 0, -2048);
    expect_world(*mesh.origin, 10, 0, 2048);
    const Vertex& v = *mesh.vertices[0];
    EXPECT_EQ(v.origin_x, 10);
    EXPECT_EQ(v.origin_z, 2048);
    expect_local(v, 100, 50, 0);
    expect_world(v, 110, 50, 2048);
    EXPECT_EQ(v.screen_x, 214);  // 110 * 1024 / 2048 + 159
    EXPECT_EQ(v.screen_y, 74);   // 99 - 50 * 1024 / 2048
}

TEST(MeshMove, KeepsTheCurrentRotation) {
    geom::build_trig_tables();
    Mesh mesh(0, 0, 4096);
    mesh.add_vertex(100, 0, 0);
    mesh.spin(0, 0, 90);
    const Vertex spun = *mesh.vertices[0];
    mesh.move(0, 0, 100);
    expect_local(*mesh.vertices[0], spun.local_x, spun.local_y, spun.local_z);
    expect_world(*mesh.vertices[0], spun.world_x, spun.world_y, spun.world_z + 100);
}

geom::Rotation rotation_z90() {
    geom::Rotation r;
    r.sin_x = 0, r.cos_x = 65535;
    r.sin_y = 0, r.cos_y = 65535;
    r.sin_z = 65535, r.cos_z = 0;
    return r;
}

TEST(MeshRotateWorld, TurnsWorldPositionsAboutTheSceneOrigin) {
    Mesh mesh(0, 0, 1000);
    mesh.add_vertex(100, 0, 0);
    const Vertex before = *mesh.vertices[0];
    mesh.rotate_world(rotation_z90());
    // (100, 0, 1000): 90 degrees about z, each step scaling by 65535/65536
    // with floor shifts.
    const Vertex& v = *mesh.vertices[0];
    expect_world(v, 0, 98, 998);
    expect_world(*mesh.origin, 0, 0, 998);
    // Nothing else changes: no projection, offsets and origin fields stay.
    EXPECT_EQ(v.screen_x, before.screen_x);
    EXPECT_EQ(v.screen_y, before.screen_y);
    expect_model(v, 100, 0, 0);
    expect_local(v, 100, 0, 0);
    EXPECT_EQ(v.origin_z, 1000);
    // Rotations compound.
    mesh.rotate_world(rotation_z90());
    EXPECT_EQ(mesh.vertices[0]->world_x, -98);  // (-98 * 65535) >> 16 rounds down
    // The next move recomputes world from origin and offsets, dropping it.
    mesh.move(0, 0, 0);
    expect_world(*mesh.vertices[0], 100, 0, 1000);
}

TEST(MeshSetOrigin, VerticesStayPutAndTheNextDrawIsIdentical) {
    geom::build_trig_tables();
    OffscreenTarget t;
    Mesh mesh(0, 0, 4096);
    add_cube(mesh);
    for (auto& f : mesh.faces) {
        f->set_shade_mode(1);
        f->set_cull_mode(2);
    }
    mesh.spin(30, 40, 50);
    mesh.draw();
    const std::vector<std::uint8_t> before = t.buffer;
    std::vector<Vertex> positions;
    for (const Vertex* v : mesh.vertices) positions.push_back(*v);

    mesh.set_origin(25, -30, 3000);
    expect_world(*mesh.origin, 25, -30, 3000);
    EXPECT_EQ(mesh.angle_x, 30);
    EXPECT_EQ(mesh.angle_y, 40);
    EXPECT_EQ(mesh.angle_z, 50);
    for (std::size_t i = 0; i < positions.size(); ++i) {
        const Vertex& v = *mesh.vertices[i];
        expect_world(v, positions[i].world_x, positions[i].world_y, positions[i].world_z);
        EXPECT_EQ(v.screen_x, positions[i].screen_x);
        EXPECT_EQ(v.screen_y, positions[i].screen_y);
        // The current, rotated offset from the new origin is the new model.
        expect_model(v, v.world_x - 25, v.world_y + 30, v.world_z - 3000);
        EXPECT_EQ(v.origin_z, 3000);
    }
    vga_clear(0);
    mesh.draw();
    EXPECT_EQ(t.buffer, before);
    EXPECT_NE(std::count(before.begin(), before.end(), 0), kSurfaceBytes);
}

// ---- Drawing forms ----------------------------------------------------------------

// Two triangles turned away from the viewer (normals +z), the near one
// inserted first: a far one at z 2500 covering the lower left, a small near
// one at z 2000 in the middle.
struct TwoAwayFaces {
    Mesh mesh{0, 0, 2000};
    TwoAwayFaces() {
        mesh.add_vertex(-50, -50, 0);
        mesh.add_vertex(50, -50, 0);
        mesh.add_vertex(-50, 50, 0);
        mesh.add_vertex(-200, -200, 500);
        mesh.add_vertex(200, -200, 500);
        mesh.add_vertex(-200, 200, 500);
        mesh.add_face(0, 1, 2, 80);  // near
        mesh.add_face(3, 4, 5, 40);  // far
        for (auto& f : mesh.faces) {
            f->set_shade_mode(1);
            f->set_cull_mode(2);
        }
    }
};

constexpr int kNearCol = 140, kNearRow = 118;  // inside the near face
constexpr int kFarCol = 90, kFarRow = 170;     // inside the far face only

TEST(MeshDraw, DrawCullsFacesTurnedAway) {
    OffscreenTarget t;
    TwoAwayFaces s;
    s.mesh.draw();
    EXPECT_EQ(std::count(t.buffer.begin(), t.buffer.end(), 0), kSurfaceBytes);
}

TEST(MeshDraw, DrawFlatSortsAndDrawsWithoutCulling) {
    OffscreenTarget t;
    TwoAwayFaces s;
    Face* far = s.mesh.faces[1].get();
    s.mesh.draw_flat();
    EXPECT_EQ(s.mesh.faces[0].get(), far);  // farthest first
    // Lambert: colour + ((-32767) >> 11) = colour - 16; the near face on top.
    EXPECT_EQ(t.at(kNearCol, kNearRow), 64);
    EXPECT_EQ(t.at(kFarCol, kFarRow), 24);
    EXPECT_EQ(t.at(5, 5), 0);
}

TEST(MeshDraw, DrawGouraudSortsAndShadesEachCorner) {
    OffscreenTarget t;
    TwoAwayFaces s;
    s.mesh.build_vertex_normals();  // every corner: (0, 0, 32768)
    Face* far = s.mesh.faces[1].get();
    s.mesh.draw_gouraud();
    EXPECT_EQ(s.mesh.faces[0].get(), far);
    // colour + (|32768| >> 11) = colour + 16 at every corner.
    EXPECT_EQ(t.at(kNearCol, kNearRow), 96);
    EXPECT_EQ(t.at(kFarCol, kFarRow), 56);
}

TEST(MeshDraw, EmptyMeshDrawsNothing) {
    OffscreenTarget t;
    Mesh mesh(0, 0, 4096);
    mesh.draw_flat();
    mesh.draw_gouraud();
    mesh.plot_vertices();
    EXPECT_EQ(std::count(t.buffer.begin(), t.buffer.end(), 0), kSurfaceBytes);
}

TEST(MeshDraw, PlotVerticesMarksEveryListedVertexNormalsIncluded) {
    OffscreenTarget t;
    Mesh mesh(0, 0, 4096);
    mesh.add_vertex(0, 0, 0);       // (159, 99)
    mesh.add_vertex(-100, 0, 0);    // (134, 99)
    mesh.add_vertex(100, 50, 0);    // (184, 87)
    mesh.add_vertex(5000, 0, 0);    // (1409, 99): off the surface
    mesh.add_face(0, 1, 2, 1);      // normal (0, 0, -32767): behind the viewer,
                                    // unprojected at world (0, 0) -> pixel (0, 0)
    mesh.plot_vertices();
    EXPECT_EQ(t.at(159, 99), 15);
    EXPECT_EQ(t.at(134, 99), 15);
    EXPECT_EQ(t.at(184, 87), 15);
    EXPECT_EQ(t.at(0, 0), 15);
    EXPECT_EQ(std::count(t.buffer.begin(), t.buffer.end(), 15), 4);
}

}  // namespace
