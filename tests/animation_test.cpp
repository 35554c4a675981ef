// Mesh::Animation: spin() and draw() on the packed copy give the same
// frames as on the objects, and when the animation ends every vertex field,
// the faces' order and their intensities are exactly what the object path
// leaves.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "display/vga.h"
#include "geom/trig.h"
#include "geom/vertex.h"
#include "platform/machine.h"
#include "machine_fixture.h"
#include "scene/mesh.h"
#include "scene/scene_axes.h"
#include "test_rng.h"

namespace {

// Random overlapping triangles on `vertices` corners of size up to `reach`,
// with some repeated corners and some faces listed twice.
std::unique_ptr<scene::Mesh> random_mesh(std::uint64_t seed, int vertices, int faces, std::int32_t reach) {
    Rng rng{seed};
    auto m = std::make_unique<scene::Mesh>(0, 0, 4096);
    for (int i = 0; i < vertices; ++i) m->add_vertex(rng.in(-reach, reach), rng.in(-reach, reach), rng.in(-reach, reach));
    for (int i = 0; i < faces; ++i) {
        m->add_face(rng.in(0, vertices - 1), rng.in(0, vertices - 1), rng.in(0, vertices - 1), 1);
    }
    return m;
}

void set_modes(scene::Mesh& m, std::int32_t shading, std::int32_t cull) {
    for (auto& f : m.faces) {
        f->shade_mode = shading;
        f->cull_mode = cull;
    }
}

// Every field the same; the vertex normals are each mesh's own.
void expect_same_vertex(const geom::Vertex& a, const geom::Vertex& b, std::size_t i) {
    geom::Vertex a_on_b_normal = a;
    a_on_b_normal.vertex_normal = b.vertex_normal;
    EXPECT_TRUE(a_on_b_normal == b) << "vertex " << i;
}

// Every kind of face in one mesh: shading and culling modes and
// two-sidedness by face, and some corners hanging from another origin.
void mix_faces(scene::Mesh& m) {
    for (std::size_t i = 0; i < m.faces.size(); ++i) {
        m.faces[i]->shade_mode = static_cast<std::int32_t>(i % 3);
        m.faces[i]->cull_mode = static_cast<std::int32_t>(i / 3 % 3);
        m.faces[i]->two_sided = i % 5 == 0;
    }
    for (std::size_t i = 0; i < m.vertices.size(); i += 4) m.vertices[i]->move_origin(70, -40, 25);
}

// Two copies of one mesh (two calls of make): one spun and drawn on its
// objects, one inside an Animation on `threads` threads; frames compared
// as they are drawn, state compared at the end.
template <class Make>
void compare_made(Make make, int frames, unsigned threads = 1) {
    TestMachine test_machine;
    geom::build_trig_tables();
    std::vector<std::uint8_t> offscreen(kSurfaceBytes);
    vga_open(offscreen.data());
    vga_select(1);

    auto plain = make();
    auto packed = make();
    std::vector<std::uint8_t> want(kSurfaceBytes);
    {
        scene::Mesh::Animation animation(*packed, threads);
        for (int f = 0; f < frames; ++f) {
            plain->spin(-2, 4, -6);
            vga_clear(0);
            plain->draw();
            std::memcpy(want.data(), offscreen.data(), kSurfaceBytes);
            packed->spin(-2, 4, -6);
            vga_clear(0);
            packed->draw();
            ASSERT_EQ(std::memcmp(want.data(), offscreen.data(), kSurfaceBytes), 0) << "frame " << f;
        }
    }
    ASSERT_EQ(plain->vertices.size(), packed->vertices.size());
    for (std::size_t i = 0; i < plain->vertices.size(); ++i) expect_same_vertex(*plain->vertices[i], *packed->vertices[i], i);
    EXPECT_EQ(plain->angle_x, packed->angle_x);
    EXPECT_EQ(plain->angle_y, packed->angle_y);
    EXPECT_EQ(plain->angle_z, packed->angle_z);
    ASSERT_EQ(plain->faces.size(), packed->faces.size());
    // The same faces in the same order: compare them by their corners'
    // positions in the vertex list.
    auto index = [](const scene::Mesh& m, const geom::Vertex* v) {
        for (std::size_t i = 0; i < m.vertices.size(); ++i) {
            if (m.vertices[i] == v) return i;
        }
        return m.vertices.size();
    };
    for (std::size_t i = 0; i < plain->faces.size(); ++i) {
        const scene::Face& a = *plain->faces[i];
        const scene::Face& b = *packed->faces[i];
        EXPECT_EQ(index(*plain, a.face_normal), index(*packed, b.face_normal)) << "face " << i;
        EXPECT_EQ(a.intensity, b.intensity) << "face " << i;
    }
    vga_close();
}

// Random triangles (random_mesh), with mix_faces instead of one shading
// and culling mode when mixed.
void compare_paths(std::uint64_t seed, std::int32_t shading, std::int32_t cull, int frames, std::int32_t reach,
                   int faces = 120, bool mixed = false) {
    compare_made(
        [&] {
            auto m = random_mesh(seed, 40, faces, reach);
            if (mixed) {
                mix_faces(*m);
            } else {
                set_modes(*m, shading, cull);
            }
            m->build_vertex_normals();
            // Some corners lose their vertex normal: Gouraud then takes the
            // face's.
            m->vertices[3]->vertex_normal = nullptr;
            m->vertices[7]->vertex_normal = nullptr;
            return m;
        },
        frames);
}

TEST(Animation, PackedFramesAndFinalStateMatchTheObjects) {
    struct Case {
        std::int32_t shading, cull, reach;
    };
    // Shading 0, 1, 2 and another value; culling modes 0, 1, 2; small
    // meshes, and big ones reaching behind the viewer.
    const Case cases[] = {{0, 2, 300}, {1, 2, 300}, {2, 2, 300}, {5, 2, 300}, {2, 0, 300},
                          {1, 1, 300}, {2, 1, 9000}, {1, 2, 9000}, {2, 2, 40}};
    std::uint64_t seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "shading " << c.shading << " cull " << c.cull << " reach " << c.reach);
        compare_paths(seed++, c.shading, c.cull, 25, c.reach);
    }
}

// The packed loops take one set of modes and one origin for the whole mesh
// when they can; faces of every kind and corners on two origins go the
// other way. Face counts around the loops' blocks of 8 and 64 faces.
TEST(Animation, MixedFacesAndOriginsMatchTheObjects) {
    std::uint64_t seed = 50;
    for (const int faces : {5, 64, 123, 300}) {
        SCOPED_TRACE(testing::Message() << faces << " faces");
        compare_paths(seed++, 0, 0, 20, 300, faces, true);
        compare_paths(seed++, 0, 0, 8, 9000, faces, true);
    }
}

// Small triangles strewn over model depths from -20000 to 20000, a few
// thousand across: faces enough for the sort's large-mesh path, which takes
// the depth keys' low 16 bits from the spin when their spread allows it.
// A turn keeps every coordinate within 16 bits, so only corners on other
// origins spread the keys wider: far_origin moves every other face's
// corners that much deeper.
std::unique_ptr<scene::Mesh> strewn_mesh(std::uint64_t seed, int faces, std::int32_t far_origin,
                                         std::int32_t depth = 20000) {
    Rng rng{seed};
    auto m = std::make_unique<scene::Mesh>(0, 0, 4096);
    for (int i = 0; i < faces; ++i) {
        const std::int32_t x = rng.in(-2000, 2000), y = rng.in(-2000, 2000), z = rng.in(-depth, depth);
        for (int k = 0; k < 3; ++k) m->add_vertex(x + rng.in(-40, 40), y + rng.in(-40, 40), z + rng.in(-40, 40));
        m->add_face(3 * i, 3 * i + 1, 3 * i + 2, 1 + i % 5);
        if (i % 2) {
            for (int k = 0; k < 3; ++k) m->vertices[static_cast<std::size_t>(3 * i + k)]->move_origin(0, 0, far_origin);
        }
    }
    set_modes(*m, 2, 2);
    m->build_vertex_normals();
    return m;
}

// Keys on both sides of zero (their low bits wrap there) within 16 bits of
// spread, and keys spread wider (the whole keys are then worked out again
// for the sort), on one thread and on two; model offsets within 16 bits (the
// spin reads them in 16) and beyond.
TEST(Animation, LargeMeshesWithKeysOfAnySpreadMatchTheObjects) {
    struct Case {
        std::int32_t far_origin;
        unsigned threads;
        std::int32_t depth = 20000;
    };
    const Case cases[] = {{0, 1}, {0, 2}, {90000, 1}, {90000, 2}, {0, 1, 40000}, {0, 2, 40000}};
    std::uint64_t seed = 70;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "far origin " << c.far_origin << ", " << c.threads << " threads, depth "
                                        << c.depth);
        const std::uint64_t s = seed++;
        compare_made([&] { return strewn_mesh(s, 17000, c.far_origin, c.depth); }, 6, c.threads);
    }
}

// A vertex normal along an axis reaches 2^15, beyond 16 signed bits: every
// corner of a flat patch (the spin then reads the normals in 32 bits), the
// apex of a pyramid (one corner among many: its term is worked out again
// from the 32-bit normal); a tilted patch has none.
TEST(Animation, VertexNormalsBeyond16BitsMatchTheObjects) {
    enum class Shape { flat, pyramid, tilted };
    for (const Shape shape : {Shape::flat, Shape::pyramid, Shape::tilted}) {
        SCOPED_TRACE(testing::Message() << "shape " << static_cast<int>(shape));
        compare_made(
            [&] {
                auto m = std::make_unique<scene::Mesh>(0, 0, 4096);
                constexpr int kSide = 12;
                for (int i = 0; i <= kSide; ++i) {
                    for (int j = 0; j <= kSide; ++j) {
                        const int z = shape == Shape::flat      ? 0
                                      : shape == Shape::tilted ? i * 50
                                                               : (std::abs(i - kSide / 2) + std::abs(j - kSide / 2)) * 60;
                        m->add_vertex(i * 100 - 600, j * 100 - 600, z);
                    }
                }
                for (int i = 0; i < kSide; ++i) {
                    for (int j = 0; j < kSide; ++j) {
                        const int v = i * (kSide + 1) + j;
                        // Wound so that the normals point along +z (-2^15 fits).
                        m->add_face(v, v + kSide + 1, v + 1, 1 + (i + j) % 5);
                        m->add_face(v + 1, v + kSide + 1, v + kSide + 2, 1 + (i * j) % 5);
                    }
                }
                set_modes(*m, 2, 0);  // no culling: every face drawn, facing the eye or not
                m->build_vertex_normals();
                return m;
            },
            6);
    }
}

// The viewer lights and culls along (0, 0, 1); a caller may point the
// scene's light and eye elsewhere, and the packed path then takes its
// general dot products. Directions of several lengths and signs, the light
// and the eye apart.
TEST(Animation, OtherLightAndEyeDirectionsMatchTheObjects) {
    struct Axes {
        std::int32_t light[3], eye[3];
    };
    const Axes cases[] = {{{0, 0, -1}, {0, 0, 1}}, {{1, 0, 0}, {0, 1, 0}}, {{3, -2, 5}, {-1, 4, 2}},
                          {{0, 0, 1}, {1, 1, 1}}, {{70000, 0, 1}, {0, -3, 0}}};
    auto set = [](geom::Vertex& v, const std::int32_t d[3]) {
        v.local_x = d[0];
        v.local_y = d[1];
        v.local_z = d[2];
    };
    geom::Vertex& light = *scene::scene_axes.light;
    geom::Vertex& eye = *scene::scene_axes.eye;
    const geom::Vertex light_before = light, eye_before = eye;
    std::uint64_t seed = 100;
    for (const Axes& c : cases) {
        set(light, c.light);
        set(eye, c.eye);
        for (const std::int32_t shading : {1, 2}) {
            SCOPED_TRACE(testing::Message() << "light " << c.light[0] << "," << c.light[1] << "," << c.light[2]
                                            << " eye " << c.eye[0] << "," << c.eye[1] << "," << c.eye[2]
                                            << " shading " << shading);
            compare_paths(seed++, shading, 2, 12, 300);
        }
    }
    light = light_before;
    eye = eye_before;
}

TEST(Animation, AnEmptyAnimationChangesNothing) {
    TestMachine test_machine;
    auto m = random_mesh(9, 10, 20, 200);
    set_modes(*m, 2, 2);
    m->build_vertex_normals();
    const std::int32_t before = m->vertices[0]->world_x;
    const scene::Face* first = m->faces[0].get();
    { scene::Mesh::Animation animation(*m); }
    EXPECT_EQ(m->vertices[0]->world_x, before);
    EXPECT_EQ(m->faces[0].get(), first);
}

// A face whose corner is not in the mesh's vertex list does not turn with
// a spin; the animation then runs on the objects themselves.
TEST(Animation, AFaceOnUnlistedCornersStillDrawsAsTheObjectsDo) {
    TestMachine test_machine;
    geom::build_trig_tables();
    std::vector<std::uint8_t> offscreen(kSurfaceBytes);
    vga_open(offscreen.data());
    vga_select(1);
    auto build = [](scene::Mesh& m, geom::Vertex& loose) {
        m.add_vertex(0, 300, 0);
        m.add_vertex(-300, -200, -200);
        m.add_vertex(300, -200, -200);
        m.add_face(0, 2, 1, 1);
        m.insert_face(std::make_unique<scene::Face>(*m.vertices[0], *m.vertices[1], loose, 1));
        set_modes(m, 1, 2);
    };
    geom::Vertex loose_a(50, 60, 3000), loose_b(50, 60, 3000);
    scene::Mesh a(0, 0, 4096), b(0, 0, 4096);
    build(a, loose_a);
    build(b, loose_b);
    std::vector<std::uint8_t> want(kSurfaceBytes);
    scene::Mesh::Animation animation(b);
    for (int f = 0; f < 10; ++f) {
        a.spin(-2, 4, -6);
        vga_clear(0);
        a.draw();
        std::memcpy(want.data(), offscreen.data(), kSurfaceBytes);
        b.spin(-2, 4, -6);
        vga_clear(0);
        b.draw();
        ASSERT_EQ(std::memcmp(want.data(), offscreen.data(), kSurfaceBytes), 0) << "frame " << f;
    }
    EXPECT_EQ(b.vertices[0]->world_x, a.vertices[0]->world_x);
}

}  // namespace
