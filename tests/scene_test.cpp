// Faces and meshes: normals, culling, shading, painter order, spinning.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "display/raster.h"
#include "geom/trig.h"
#include "machine_fixture.h"
#include "scene/face.h"
#include "scene/mesh.h"
#include "scene/scene_axes.h"

using geom::Vertex;
using scene::Face;
using scene::Mesh;

namespace {

// Each test gets a fresh TestMachine and GuardedSurface; SetUp builds the trig tables before any
// normal or spin is computed and points drawing at the surface's pixels, so drawn_colour reads
// exactly what a draw call produced.
class Scene : public ::testing::Test {
protected:
    void SetUp() override {
        geom::build_trig_tables();
        vga_open(surface.pixels());
        vga_select(1);
    }
    // The one colour drawn on the surface, or -1 if none or several.
    int drawn_colour() {
        // Scans every byte and skips zeros; the first non-zero byte sets the colour and any later
        // different one returns -2 at once. For example, bytes 0 5 5 give 5, bytes 0 5 6 give -2,
        // and an all-zero surface gives -1.
        int colour = -1;
        for (int i = 0; i < kSurfaceBytes; ++i) {
            const int b = surface.pixels()[i];
            if (b == 0) continue;
            if (colour >= 0 && colour != b) return -2;
            colour = b;
        }
        return colour;
    }
    TestMachine tm;
    GuardedSurface surface;
};

// A big on-screen triangle with the given model normal direction: corners
// hang from an origin at z 4096.
struct Triangle {
    Vertex origin{0, 0, 4096};
    Vertex a, b, c;
    Triangle(std::int32_t ax, std::int32_t ay, std::int32_t az, std::int32_t bx, std::int32_t by,
             std::int32_t bz, std::int32_t cx, std::int32_t cy, std::int32_t cz)
        : a(ax, ay, az), b(bx, by, bz), c(cx, cy, cz) {
        // Placing the corners on the origin shifts their world coordinates by z 4096, which the
        // face normal then inherits.
        a.place_at(origin);
        b.place_at(origin);
        c.place_at(origin);
    }
};

TEST_F(Scene, FaceNormalIsTheCrossProductScaledTo32767InSinglePrecision) {
    struct Case {
        std::int32_t c[9];
        std::int32_t n[3];
    };
    // Each case lists three corners' x, y, z and the expected normal. (1,0,0)×(0,1,0) is (0,0,1),
    // scaled to 32767; swapping b and c flips the sign. (1,0,-1)×(0,1,-1) is (1,1,1), and 32767/√3
    // ≈ 18918.3 truncates to 18918. Edges of lengths 3 and 4 give the same 32767, so the scale
    // does not depend on edge length.
    const Case cases[] = {
        {{0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 0, 32767}},
        {{0, 0, 0, 0, 1, 0, 1, 0, 0}, {0, 0, -32767}},
        {{0, 0, 0, 1, 0, -1, 0, 1, -1}, {18918, 18918, 18918}},  // 32767/sqrt(3)
        {{0, 0, 0, 3, 0, 0, 0, 4, 0}, {0, 0, 32767}},
        {{0, 0, 0, 1, 1, 1, 2, 2, 2}, {0, 0, 0}},  // collinear: no direction
        {{5, 5, 5, 5, 5, 5, 5, 5, 5}, {0, 0, 0}},  // coincident
    };
    for (const auto& k : cases) {
        Vertex a(k.c[0], k.c[1], k.c[2]), b(k.c[3], k.c[4], k.c[5]), c(k.c[6], k.c[7], k.c[8]);
        const Face f(a, b, c, 1);
        EXPECT_EQ(f.face_normal->local_x, k.n[0]);
        EXPECT_EQ(f.face_normal->local_y, k.n[1]);
        EXPECT_EQ(f.face_normal->local_z, k.n[2]);
        EXPECT_EQ(f.shade_mode, 0);
        EXPECT_EQ(f.cull_mode, 0);
        // The edge ring starts at the first corner and closes back on it.
        EXPECT_EQ(f.edges[0].end_a, &a);
        EXPECT_EQ(f.edges[2].end_b, &a);
    }
}

TEST_F(Scene, FaceNormalHangsFromTheFirstCornersOrigin) {
    Triangle t(0, 0, 0, 0, 1, 0, 1, 0, 0);
    Face f(t.a, t.b, t.c, 1);
    EXPECT_EQ(f.face_normal->origin_z, 4096);
    // The corner order here gives a local normal z of -32767, so its world z is the origin's 4096
    // plus -32767.
    EXPECT_EQ(f.face_normal->world_z, 4096 - 32767);
}

TEST_F(Scene, CullingKeepsFacesTurnedTowardTheViewerInMode2) {
    // Screen winding: corners (0,0) (0,1) (1,0) scaled up give a normal of
    // -z (toward the viewer).
    struct Case {
        bool toward;  // normal along -z
        std::int32_t cull;
        bool drawn;
    };
    // Mode 2 draws only faces whose normal points along -z, mode 1 draws only the others, and mode
    // 0 draws both.
    const Case cases[] = {{true, 2, true}, {false, 2, false}, {true, 1, false},
                          {false, 1, true}, {true, 0, true},  {false, 0, true}};
    for (const auto& k : cases) {
        // The surface is cleared for each case so drawn_colour sees only this face.
        std::memset(surface.pixels(), 0, kSurfaceBytes);
        Triangle t = k.toward ? Triangle(-500, -500, 0, -500, 500, 0, 500, -500, 0)
                              : Triangle(-500, -500, 0, 500, -500, 0, -500, 500, 0);
        Face f(t.a, t.b, t.c, 1);
        f.cull_mode = k.cull;
        f.shade_mode = 0;
        f.draw();
        EXPECT_EQ(drawn_colour() == 1, k.drawn) << k.toward << " cull " << k.cull;
        if (!k.drawn) {
            EXPECT_GE(f.intensity, 0);
        }
    }
}

TEST_F(Scene, EdgeOnAndDegenerateFacesAreCulledInBothModes) {
    for (std::int32_t cull : {1, 2}) {
        // Collinear corners give a zero normal, as in the first test, so the dot product is 0;
        // both culling modes reject the face and its intensity stays 0.
        Triangle t(-500, -500, 0, 0, 0, 0, 500, 500, 0);  // collinear
        Face f(t.a, t.b, t.c, 1);
        f.cull_mode = cull;
        f.shade_mode = 1;
        f.draw();
        EXPECT_EQ(drawn_colour(), -1);
        EXPECT_EQ(f.intensity, 0);
    }
}

TEST_F(Scene, LambertShadeIsColourPlusMinusDotShiftedBy11) {
    // The normal (0,0,-32767) gives an intensity of 32767, and 32767 >> 11 = 15, so the drawn
    // colour is 1 + 15 = 16.
    Triangle t(-500, -500, 0, -500, 500, 0, 500, -500, 0);  // normal (0,0,-32767)
    Face f(t.a, t.b, t.c, 1);
    f.cull_mode = 2;
    for (std::int32_t mode : {1, 3, -7}) {  // any mode but 0 and 2 is Lambert
        std::memset(surface.pixels(), 0, kSurfaceBytes);
        f.shade_mode = mode;
        f.draw();
        EXPECT_EQ(drawn_colour(), 1 + 15) << mode;
    }
    std::memset(surface.pixels(), 0, kSurfaceBytes);
    // Flat mode 0 draws the base colour unchanged and leaves the intensity at 0.
    f.shade_mode = 0;
    f.draw();
    EXPECT_EQ(drawn_colour(), 1);
    EXPECT_EQ(f.intensity, 0);
}

TEST_F(Scene, TurnedAwayFacesGetNegativeOffsetsWithoutCulling) {
    // The shift rounds toward minus infinity: -1 >> 11 = -1, -2049 >> 11 = -2.
    struct Case {
        std::int32_t z;
        int colour;
    };
    // z 1 gives intensity -1 and -1 >> 11 = -1, so colour 19; z 2049 gives -2049 >> 11 = -2, so
    // colour 18; z -2048 gives 2048 >> 11 = 1, so colour 21.
    for (const Case k : {Case{1, 20 - 1}, Case{2049, 20 - 2}, Case{-2048, 20 + 1}}) {
        std::memset(surface.pixels(), 0, kSurfaceBytes);
        Triangle t(-500, -500, 0, -500, 500, 0, 500, -500, 0);
        Vertex normal(0, 0, k.z);
        // This constructor takes the given normal instead of computing one, with base colour 20.
        Face f(t.a, t.b, t.c, normal, 20);
        f.shade_mode = 1;
        f.draw();  // cull_mode 0
        EXPECT_EQ(drawn_colour(), k.colour) << k.z;
        EXPECT_EQ(f.intensity, -k.z);
    }
}

TEST_F(Scene, GouraudCornersUseTheAbsoluteDotOfTheirVertexNormals) {
    Triangle t(-500, -500, 0, -500, 500, 0, 500, -500, 0);
    // Both ±32768 normals give an absolute dot of 32768, and 32768 >> 11 = 16, so corners facing
    // toward and away shade alike.
    Vertex toward(0, 0, -32768), away(0, 0, 32768);
    t.a.vertex_normal = &toward;
    t.b.vertex_normal = &away;
    t.c.vertex_normal = &away;
    Face f(t.a, t.b, t.c, 1);
    f.shade_mode = 2;
    f.cull_mode = 2;
    f.draw();
    EXPECT_EQ(drawn_colour(), 17);  // 1 + (32768 >> 11) at every corner
    EXPECT_EQ(f.intensity, -32767);  // set by culling only
}

TEST_F(Scene, DepthKeyIsTheTruncatedMeanOfTheCornersWorldZ) {
    // (10+10+11)/3 = 31/3 truncates to 10, and -31/3 truncates toward zero to -10, not -11.
    Vertex a(0, 0, 10), b(1, 0, 10), c(0, 1, 11);
    EXPECT_EQ(Face(a, b, c, 1).depth(), 10);
    Vertex d(0, 0, -10), e(1, 0, -10), g(0, 1, -11);
    EXPECT_EQ(Face(d, e, g, 1).depth(), -10);
}

TEST_F(Scene, AFaceOutsideAnyMeshFreesItsOwnNormal) {
    Vertex a(0, 0, 0), b(1, 0, 0), c(0, 1, 0);
    // A face that computed its own normal owns it, so destroying the face must release it.
    auto f = std::make_unique<Face>(a, b, c, 1);
    EXPECT_TRUE(f->owns_normal());
    f.reset();  // LeakSanitizer reports the normal if it is not freed
    Vertex n(0, 0, 1);
    { Face given(a, b, c, n, 1); }
    EXPECT_EQ(n.local_z, 1);  // a given normal is not the face's to free
}

TEST_F(Scene, MeshListsCornersThenFaceNormalsThenVertexNormals) {
    Mesh m(0, 0, 4096);
    m.add_vertex(0, 0, 0);
    m.add_vertex(0, 100, 0);
    m.add_vertex(100, 0, 0);
    m.add_face(0, 1, 2, 1);
    // The three corners take indices 0 to 2, and add_face appends the face normal as vertex 3,
    // which the mesh owns.
    EXPECT_EQ(m.vertex_count(), 4);
    EXPECT_EQ(m.face_count(), 1);
    EXPECT_EQ(m.faces[0]->face_normal, m.vertices[3]);
    EXPECT_FALSE(m.faces[0]->owns_normal());
    EXPECT_EQ(m.vertices[3]->world_z, 4096 - 32767);
    EXPECT_EQ(m.vertices[1]->world_y, 100);
    EXPECT_EQ(m.vertices[1]->world_z, 4096);
    // One vertex normal is appended for each corner only (indices 4 to 6); the face normal at
    // index 3 gets none. Each one is -32768 along z because the only face points along -z.
    m.build_vertex_normals();
    EXPECT_EQ(m.vertex_count(), 7);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(m.vertices[i]->vertex_normal, m.vertices[4 + i]);
        EXPECT_EQ(m.vertices[4 + i]->model_z, -32768);
    }
    EXPECT_EQ(m.vertices[3]->vertex_normal, nullptr);
}

TEST_F(Scene, SpinAnglesKeepTheSignOfTheirSteps) {
    Mesh m(0, 0, 4096);
    struct Step {
        int calls;
        std::int32_t x, y, z;
    };
    int done = 0;
    // Angles step by the spin arguments and wrap at ±360 while keeping the step's sign. At 90
    // calls, y is 4·90 = 360, which wraps to 0, and z is -540, which wraps to -180. At 180 calls
    // all three angles are back at 0.
    for (const Step s : {Step{1, -2, 4, -6}, Step{60, -120, 240, 0}, Step{90, -180, 0, -180},
                         Step{180, 0, 0, 0}}) {
        for (; done < s.calls; ++done) m.spin(-2, 4, -6);
        EXPECT_EQ(m.angle_x, s.x) << s.calls;
        EXPECT_EQ(m.angle_y, s.y) << s.calls;
        EXPECT_EQ(m.angle_z, s.z) << s.calls;
    }
    // With all angles at 0, the fixed-point cosine is its full value of 65535.
    EXPECT_EQ(m.rotation.cos_x, 65535);
}

TEST_F(Scene, SpinAlwaysStartsFromTheModelOffsets) {
    Mesh m(0, 0, 4096);
    m.add_vertex(100, 200, 300);
    // After 180 spins the angles are zero, and the vertex equals one identity rotation of its
    // model offsets, so spins do not compound on earlier results.
    for (int i = 0; i < 180; ++i) m.spin(-2, 4, -6);
    Vertex expected(100, 200, 300);
    expected.rotate(geom::Rotation{0, 65535, 0, 65535, 0, 65535});
    EXPECT_EQ(m.vertices[0]->local_x, expected.local_x);
    EXPECT_EQ(m.vertices[0]->local_z, expected.local_z);
    // World z is the mesh origin's 4096 plus the rotated local z.
    EXPECT_EQ(m.vertices[0]->world_z, 4096 + expected.local_z);
}

// Faces whose depth keys are given, in array order.
struct DepthMesh {
    Mesh mesh{0, 0, 0};
    explicit DepthMesh(std::initializer_list<std::int32_t> depths) {
        std::int32_t i = 0;
        for (std::int32_t d : depths) {
            mesh.add_vertex(0, 0, d);
            mesh.add_vertex(1, 0, d);
            mesh.add_vertex(0, 1, d);
            mesh.add_face(i, i + 1, i + 2, 1);
            // add_face appends the face normal as a vertex, so the next face's corners start four
            // indices later.
            i += 4;  // three corners and the face normal
        }
    }
};

TEST_F(Scene, PainterOrderIsTheSelectionSortsIncludingTies) {
    struct Case {
        std::initializer_list<std::int32_t> depths;
        std::vector<std::int32_t> order;  // original positions, farthest first
    };
    // {7,7,9}: the first pass swaps 9 into slot 0, which carries the first 7 to the end, giving 2
    // 1 0. {5,7,7}: the first 7 is picked first among the ties, giving 1 2 0. All equal keys leave
    // the order unchanged, so only a strictly farther face displaces another.
    const Case cases[] = {
        {{7, 7, 9}, {2, 1, 0}},  // the swap carries the first 7 past the second
        {{5, 7, 7}, {1, 2, 0}},
        {{}, {}},
        {{3}, {0}},
        {{1, 2, 3, 4}, {3, 2, 1, 0}},
        {{4, 4, 4, 4}, {0, 1, 2, 3}},
    };
    for (const auto& c : cases) {
        DepthMesh dm(c.depths);
        dm.mesh.sort_faces();
        // Face i was built on the corners at 4i, 4i+1, 4i+2.
        std::vector<std::int32_t> got;
        // The original position is recovered by matching each face's first corner with vertex 4i.
        for (const auto& f : dm.mesh.faces) {
            for (std::size_t i = 0; i < c.depths.size(); ++i) {
                if (f->corner_a == dm.mesh.vertices[4 * i]) got.push_back(static_cast<std::int32_t>(i));
            }
        }
        EXPECT_EQ(got, c.order);
    }
}

TEST_F(Scene, AMeshWithoutFacesDrawsNothing) {
    Mesh m(0, 0, 4096);
    m.add_vertex(1, 2, 3);
    // With no faces there are no normals to add, so the count stays 1 and drawing leaves the
    // surface blank.
    m.build_vertex_normals();
    EXPECT_EQ(m.vertex_count(), 1);
    m.draw();
    EXPECT_EQ(drawn_colour(), -1);
}

TEST_F(Scene, LightAndEyeAreUnitZ) {
    Vertex n(3, -4, 5);
    // A dot product with either axis returns just the z component, 5.
    EXPECT_EQ(n.dot(*scene::scene_axes.light), 5);
    EXPECT_EQ(n.dot(*scene::scene_axes.eye), 5);
    EXPECT_EQ(scene::scene_axes.origin->world_z, 0);
    EXPECT_EQ(scene::mesh_list.mesh_count, 0);
    // The mesh list starts with 128 slots and a count of zero.
    EXPECT_EQ(scene::mesh_list.meshes.size(), 128u);
}

}  // namespace
