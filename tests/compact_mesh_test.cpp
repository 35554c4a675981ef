// The compact store: a mesh built by add_vertex / add_face and viewed keeps
// arrays instead of objects. Whenever its objects are asked for, they must be
// exactly what the same calls leave on a mesh that had objects from the
// start: every vertex field, the listing order, each face's corners, normal,
// edges, modes and intensity, the faces' order. Each case runs a sequence of
// calls on both meshes, drawing into separate surfaces, has the compact one
// build its objects after each step in turn, compares, and then runs the rest
// of the sequence on both.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "display/vga.h"
#include "geom/trig.h"
#include "geom/vertex.h"
#include "machine_fixture.h"
#include "platform/machine.h"
#include "scene/mesh.h"
#include "test_rng.h"

namespace {

using Build = std::function<void(scene::Mesh&)>;

// Random triangles on `vertices` corners, some degenerate (a corner twice,
// or three collinear corners), some listed twice, and some with a face
// normal as a corner (an index past the corners).
Build random_build(std::uint64_t seed, int vertices, int faces, std::int32_t reach) {
    return [=](scene::Mesh& m) {
        Rng rng{seed};
        for (int i = 0; i < vertices; ++i) {
            m.add_vertex(rng.in(-reach, reach), rng.in(-reach, reach), rng.in(-reach, reach));
        }
        m.add_vertex(10, 10, 10);
        m.add_vertex(20, 20, 20);
        m.add_vertex(30, 30, 30);
        m.add_face(vertices, vertices + 1, vertices + 2, 1);  // collinear
        for (int i = 0; i < faces; ++i) {
            const std::int32_t a = rng.in(0, vertices - 1);
            const std::int32_t b = i % 9 == 0 ? a : rng.in(0, vertices - 1);
            const std::int32_t c = i % 13 == 0 ? m.vertex_count() - 1 : rng.in(0, vertices - 1);
            m.add_face(a, b, c, 1 + 17 * (i % 3));
        }
    };
}

// Several objects one after the other, as a whole scene is built: each
// object's corners start after the previous object's face normals.
Build objects_build(std::uint64_t seed) {
    return [=](scene::Mesh& m) {
        Rng rng{seed};
        std::int32_t base = 0;
        for (int object = 0; object < 3; ++object) {
            const int n = 6 + object * 4;
            for (int i = 0; i < n; ++i) m.add_vertex(rng.in(-400, 400), rng.in(-400, 400), rng.in(-400, 400));
            for (int i = 0; i < 2 * n; ++i) {
                m.add_face(base + rng.in(0, n - 1), base + rng.in(0, n - 1), base + rng.in(0, n - 1),
                           1 + 17 * object);
            }
            base = m.vertex_count();
        }
    };
}

// Every field of every vertex, links as list positions.
void expect_same_vertices(const scene::Mesh& want, const scene::Mesh& got) {
    ASSERT_EQ(want.vertices.size(), got.vertices.size());
    auto index = [](const scene::Mesh& m, const geom::Vertex* v) -> std::int64_t {
        if (!v) return -1;
        for (std::size_t i = 0; i < m.vertices.size(); ++i) {
            if (m.vertices[i] == v) return static_cast<std::int64_t>(i);
        }
        return -2;
    };
    for (std::size_t i = 0; i < want.vertices.size(); ++i) {
        geom::Vertex w = *want.vertices[i];
        const geom::Vertex& g = *got.vertices[i];
        EXPECT_EQ(index(want, w.vertex_normal), index(got, g.vertex_normal)) << "vertex " << i;
        w.vertex_normal = g.vertex_normal;
        EXPECT_TRUE(w == g) << "vertex " << i;
    }
}

void expect_same_faces(const scene::Mesh& want, const scene::Mesh& got) {
    ASSERT_EQ(want.faces.size(), got.faces.size());
    auto index = [](const scene::Mesh& m, const geom::Vertex* v) {
        for (std::size_t i = 0; i < m.vertices.size(); ++i) {
            if (m.vertices[i] == v) return static_cast<std::int64_t>(i);
        }
        return std::int64_t{-1};
    };
    for (std::size_t i = 0; i < want.faces.size(); ++i) {
        const scene::Face& w = *want.faces[i];
        const scene::Face& g = *got.faces[i];
        SCOPED_TRACE(testing::Message() << "face " << i);
        EXPECT_EQ(index(want, w.corner_a), index(got, g.corner_a));
        EXPECT_EQ(index(want, w.corner_b), index(got, g.corner_b));
        EXPECT_EQ(index(want, w.corner_c), index(got, g.corner_c));
        EXPECT_EQ(index(want, w.face_normal), index(got, g.face_normal));
        EXPECT_EQ(w.colour, g.colour);
        EXPECT_EQ(w.cull_mode, g.cull_mode);
        EXPECT_EQ(w.shade_mode, g.shade_mode);
        EXPECT_EQ(w.two_sided, g.two_sided);
        EXPECT_EQ(w.edge_cursor, g.edge_cursor);
        EXPECT_EQ(w.intensity, g.intensity);
        EXPECT_EQ(w.owns_normal(), g.owns_normal());
        for (std::size_t e = 0; e < 3; ++e) {
            const geom::Edge& we = w.edges[e];
            const geom::Edge& ge = g.edges[e];
            EXPECT_EQ(index(want, we.end_a), index(got, ge.end_a)) << "edge " << e;
            EXPECT_EQ(index(want, we.end_b), index(got, ge.end_b)) << "edge " << e;
            EXPECT_EQ(we.colour, ge.colour);
            EXPECT_EQ(we.delta_x, ge.delta_x);
            EXPECT_EQ(we.delta_y, ge.delta_y);
            EXPECT_EQ(we.delta_z, ge.delta_z);
            EXPECT_EQ(we.owns_ends(), ge.owns_ends());
        }
    }
}

std::string saved(const scene::Mesh& m) {
    std::ostringstream out(std::ios::binary);
    EXPECT_TRUE(m.save(out));
    return out.str();
}

// One step of a sequence, on one mesh; the animation slot is the mesh's.
using Step = std::function<void(scene::Mesh&, std::unique_ptr<scene::Mesh::Animation>&)>;

struct Named {
    const char* name;
    Step step;
};

Named modes(std::int32_t shade, std::int32_t cull, bool two_sided) {
    return {"modes", [=](scene::Mesh& m, auto&) { m.set_face_modes(shade, cull, two_sided); }};
}
const Named kNormals{"normals", [](scene::Mesh& m, auto&) { m.build_vertex_normals(); }};
const Named kDraw{"draw", [](scene::Mesh& m, auto&) {
                      vga_clear(0);
                      m.draw();
                  }};
const Named kSpin{"spin", [](scene::Mesh& m, auto&) { m.spin(-2, 4, -6); }};
const Named kBegin{"begin", [](scene::Mesh& m, auto& a) { a = std::make_unique<scene::Mesh::Animation>(m); }};
const Named kEnd{"end", [](scene::Mesh&, auto& a) { a.reset(); }};
const Named kMore{"more", [](scene::Mesh& m, auto&) {
                      m.add_vertex(70, -80, 90);
                      m.add_face(0, 1, m.vertex_count() - 1, 1);
                  }};

// Runs the steps on a compact mesh and on one with objects from the start;
// the compact one builds its objects after step `cut` (before any with -1).
// Compared whenever no animation is running, and at the end.
void run_sequence(const Build& build, std::int32_t ox, std::int32_t oy, std::int32_t oz,
                  const std::vector<Named>& steps, int cut) {
    SCOPED_TRACE(testing::Message() << "objects built after step " << cut);
    std::vector<std::uint8_t> surface(kSurfaceBytes), want(kSurfaceBytes);
    vga_open(surface.data());
    vga_select(1);
    scene::Mesh objects(ox, oy, oz), compact(ox, oy, oz);
    objects.materialize();  // empty: from here on, objects only
    build(objects);
    build(compact);
    EXPECT_FALSE(objects.compact());
    std::unique_ptr<scene::Mesh::Animation> objects_animation, compact_animation;
    auto compare = [&](const char* when) {
        SCOPED_TRACE(when);
        EXPECT_EQ(saved(objects), saved(compact));  // before the objects exist
        compact.materialize();
        expect_same_vertices(objects, compact);
        expect_same_faces(objects, compact);
        EXPECT_EQ(objects.angle_x, compact.angle_x);
        EXPECT_EQ(objects.angle_y, compact.angle_y);
        EXPECT_EQ(objects.angle_z, compact.angle_z);
        EXPECT_TRUE(*objects.origin == *compact.origin);
    };
    if (cut < 0) compare("before any step");
    for (int s = 0; s < static_cast<int>(steps.size()); ++s) {
        SCOPED_TRACE(steps[static_cast<std::size_t>(s)].name);
        steps[static_cast<std::size_t>(s)].step(objects, objects_animation);
        std::memcpy(want.data(), surface.data(), kSurfaceBytes);
        steps[static_cast<std::size_t>(s)].step(compact, compact_animation);
        ASSERT_EQ(std::memcmp(want.data(), surface.data(), kSurfaceBytes), 0) << "step " << s;
        // The objects cannot tell before an animation's first spin (-1).
        if (objects.faces_drawn() >= 0) {
            EXPECT_EQ(objects.faces_drawn(), compact.faces_drawn());
        }
        if (s != cut) continue;
        if (objects_animation) {
            // Inside an animation the objects lag behind on purpose (only
            // spin and draw may be used): build them, compare at the end.
            compact.materialize();
        } else {
            compare("at the cut");
        }
    }
    objects_animation.reset();
    compact_animation.reset();
    compare("at the end");
    vga_close();
}

struct Case {
    const char* name;
    Build build;
    std::int32_t origin[3];
    std::vector<Named> steps;
};

std::vector<Case> cases() {
    const Build small = random_build(7, 30, 80, 300);
    // Beyond 32768 a turn by angles 0 is not the identity: the still frame
    // must come from placing, not turning.
    const Build big = random_build(8, 30, 80, 100000);
    const Build objects = objects_build(9);
    return {
        {"the viewer's run, Gouraud", small, {0, 0, 4096},
         {modes(2, 2, false), kNormals, kDraw, kBegin, kSpin, kDraw, kSpin, kDraw, kEnd}},
        {"the viewer's run, flat, far reaching", big, {0, 0, 4096},
         {modes(1, 2, false), kNormals, kDraw, kBegin, kSpin, kDraw, kSpin, kDraw, kEnd}},
        {"two-sided, ended after a spin", small, {0, 0, 4096},
         {modes(1, 0, true), kNormals, kDraw, kBegin, kSpin, kDraw, kSpin, kEnd}},
        {"several objects, unshaded, off-centre origin", objects, {-90, 120, 2000},
         {modes(0, 1, false), kNormals, kDraw, kBegin, kSpin, kDraw, kEnd}},
        {"normals built twice", small, {0, 0, 4096},
         {kNormals, kNormals, modes(2, 2, false), kDraw, kSpin, kDraw}},
        {"Gouraud without vertex normals", objects, {0, 0, 4096},
         {modes(2, 2, false), kDraw, kBegin, kSpin, kDraw, kEnd}},
        {"spun before the first draw, outside an animation", big, {0, 0, 4096},
         {modes(1, 2, false), kSpin, kSpin, kDraw, kSpin}},
        {"built on after viewing", small, {0, 0, 4096},
         {modes(1, 2, false), kNormals, kDraw, kMore, kDraw, kSpin, kDraw}},
        {"modes set twice, vertices added after them", objects, {0, 0, 4096},
         {modes(1, 2, false), modes(2, 1, true), kMore, kNormals, kDraw}},
        {"drawn twice, then a spin and an animation", small, {0, 0, 4096},
         {modes(2, 2, false), kNormals, kDraw, kDraw, kSpin, kBegin, kDraw, kSpin, kEnd, kDraw}},
    };
}

TEST(CompactMesh, ObjectsBuiltAtAnyStepEqualTheObjectPath) {
    TestMachine test_machine;
    geom::build_trig_tables();
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        for (int cut = -1; cut < static_cast<int>(c.steps.size()); ++cut) {
            run_sequence(c.build, c.origin[0], c.origin[1], c.origin[2], c.steps, cut);
        }
    }
}

// The library operations act as on the objects; those that move the origin
// must place the stored vertices at the origin they were added at.
TEST(CompactMesh, OperationsOnACompactMeshActOnItsObjects) {
    TestMachine test_machine;
    geom::build_trig_tables();
    const Build build = random_build(11, 12, 30, 500);
    using Op = std::function<void(scene::Mesh&)>;
    const std::pair<const char*, Op> ops[] = {
        {"move", [](scene::Mesh& m) { m.move(5, -6, 700); }},
        {"set_origin", [](scene::Mesh& m) { m.set_origin(1, 2, 3); }},
        {"rotate_world", [](scene::Mesh& m) { m.rotate_world(geom::rotation_of(30, 60, 90)); }},
        {"find_or_add_vertex", [](scene::Mesh& m) { m.find_or_add_vertex(1, 2, 3); }},
        {"add_world_vertex", [](scene::Mesh& m) { m.add_world_vertex(1, 2, 3); }},
        {"sort_faces", [](scene::Mesh& m) { m.sort_faces(); }},
        {"insert_face on a shared normal",
         [](scene::Mesh& m) {
             m.insert_face(std::make_unique<scene::Face>(*m.vertices[0], *m.vertices[1], *m.vertices[2],
                                                         *m.vertices[13], 1));
         }},
        {"origin moved by hand, then added to",
         [](scene::Mesh& m) {
             m.origin->world_z += 50;
             m.add_vertex(4, 5, 6);
             m.add_face(0, 1, m.vertex_count() - 1, 1);
         }},
    };
    for (const auto& [name, op] : ops) {
        SCOPED_TRACE(name);
        scene::Mesh objects(0, 0, 4096), compact(0, 0, 4096);
        objects.materialize();
        build(objects);
        build(compact);
        op(objects);
        op(compact);
        expect_same_vertices(objects, compact);
        expect_same_faces(objects, compact);
        EXPECT_TRUE(*objects.origin == *compact.origin);
    }
}

// A face on an index outside the listing throws as it always did, and
// leaves the mesh as it was.
TEST(CompactMesh, AFaceOutsideTheListingThrows) {
    scene::Mesh m(0, 0, 4096);
    m.add_vertex(1, 2, 3);
    EXPECT_THROW(m.add_face(0, 0, 1, 1), std::out_of_range);
    EXPECT_EQ(m.face_count(), 0);
    EXPECT_EQ(m.vertex_count(), 1);
}

}  // namespace
