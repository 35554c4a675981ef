// Frames on several threads: the team runs every part once and carries
// failures back, and a mesh's frames and end state are byte for byte the
// same on any number of threads and with any bands of rows.
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/asc_reader.h"
#include "app/scene_stream.h"
#include "display/vga.h"
#include "geom/trig.h"
#include "machine_fixture.h"
#include "parallel/team.h"
#include "run_program.h"
#include "scene/mesh.h"
#include "scene/packed_mesh.h"
#include "scene/scene_axes.h"
#include "test_rng.h"

namespace {

// ------------------------------------------------------------- the team

TEST(Team, RunsEveryPartOnceOnAnyTeam) {
    for (const unsigned threads : {1u, 2u, 3u, 7u}) {
        parallel::Team team(threads);
        EXPECT_EQ(team.size(), threads);
        for (const unsigned parts : {0u, 1u, 2u, 7u, 20u}) {
            std::vector<std::atomic<int>> runs(parts);
            for (int round = 0; round < 3; ++round) team.run(parts, [&](unsigned k) { ++runs[k]; });
            for (unsigned k = 0; k < parts; ++k) EXPECT_EQ(runs[k], 3) << threads << " threads, part " << k;
        }
    }
}

TEST(Team, PartsSplitIndicesInOrderWithoutGapsOrOverlap) {
    for (const std::size_t n : {0u, 1u, 63u, 64u, 1000u, 1310720u}) {
        for (const unsigned parts : {1u, 2u, 3u, 7u}) {
            for (const std::size_t align : {1u, 64u}) {
                std::size_t at = 0;
                for (unsigned k = 0; k < parts; ++k) {
                    const parallel::Range r = parallel::part_of(n, k, parts, align);
                    EXPECT_EQ(r.begin, at);
                    EXPECT_LE(r.begin, r.end);
                    if (k + 1 < parts) {
                        EXPECT_EQ(r.end % align, 0u);
                    }
                    at = r.end;
                }
                EXPECT_EQ(at, n) << n << " in " << parts;
            }
        }
    }
}

// Out of memory in a part, whichever thread runs it, ends the run on the
// calling thread, as it would on one thread; other failures travel the same
// way. The team stays usable.
TEST(Team, AFailureInAPartIsRethrownByTheCaller) {
    parallel::Team team(3);
    ASSERT_EQ(team.size(), 3u);
    EXPECT_THROW(team.run(3, [](unsigned k) {
        if (k == 2) throw std::bad_alloc();
    }),
                 std::bad_alloc);
    EXPECT_THROW(team.run(3, [](unsigned k) {
        if (k == 1) throw std::runtime_error("part 1");
    }),
                 std::runtime_error);
    std::atomic<int> runs{0};
    team.run(3, [&](unsigned) { ++runs; });
    EXPECT_EQ(runs, 3);
}

// Parts go to whichever member claims them first; each part here sleeps
// so that the worker gets one.
TEST(Team, WorkersBlockEverySignal) {
    parallel::Team team(2);
    ASSERT_EQ(team.size(), 2u);
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<bool> worker_ran{false}, worker_blocks_all{false}, caller_blocks_int{true};
    for (int attempt = 0; attempt < 50 && !worker_ran; ++attempt) {
        team.run(2, [&](unsigned) {
            sigset_t mask;
            pthread_sigmask(SIG_BLOCK, nullptr, &mask);
            if (std::this_thread::get_id() != caller) {
                worker_blocks_all = sigismember(&mask, SIGINT) && sigismember(&mask, SIGTERM) &&
                                    sigismember(&mask, SIGWINCH) && sigismember(&mask, SIGTSTP);
                worker_ran = true;
            } else {
                caller_blocks_int = sigismember(&mask, SIGINT);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        });
    }
    ASSERT_TRUE(worker_ran);
    EXPECT_TRUE(worker_blocks_all);
    EXPECT_FALSE(caller_blocks_int);
}

// A worker that cannot start (here: the test's limit, as std::system_error
// under an address-space limit) leaves the team smaller; every part still
// runs.
TEST(Team, AWorkerThatCannotStartLeavesASmallerTeam) {
    parallel::Team::limit_workers_for_test(1);
    parallel::Team team(7);
    parallel::Team::limit_workers_for_test(-1);
    EXPECT_EQ(team.size(), 2u);
    std::vector<std::atomic<int>> runs(7);
    team.run(7, [&](unsigned k) { ++runs[k]; });
    for (auto& r : runs) EXPECT_EQ(r, 1);
}

// ------------------------------------------------------------ the frames

using MeshMaker = std::unique_ptr<scene::Mesh> (*)();

std::unique_ptr<scene::Mesh> read_sample(const std::string& name) {
    std::filebuf file;
    if (!file.open(source_dir() + "/samples/" + name, std::ios::in | std::ios::binary)) return nullptr;
    auto mesh = std::make_unique<scene::Mesh>(0, 0, 4096);
    std::string header_token;
    std::ostringstream echo, warnings;
    app::SceneStream stream(file);
    app::read_asc_scene(stream, *mesh, header_token, app::ReaderOutput{echo, warnings, false});
    return mesh;
}

void set_modes(scene::Mesh& m, std::int32_t shading, std::int32_t cull, bool two_sided = false) {
    for (auto& f : m.faces) {
        f->shade_mode = shading;
        f->cull_mode = cull;
        f->two_sided = two_sided;
    }
    m.build_vertex_normals();
}

// Random faces on corners from a coarse grid, so that many faces share a
// depth (the painter's order then rests on the sort's handling of ties),
// in every fill and culling mode; reach: how far the corners go (9000:
// across the screen's edges and behind the viewer).
std::unique_ptr<scene::Mesh> soup(std::uint64_t seed, std::int32_t reach, int faces = 1500) {
    Rng rng{seed};
    auto m = std::make_unique<scene::Mesh>(0, 0, 4096);
    const std::int32_t step = reach / 6;
    for (int i = 0; i < 200; ++i) m->add_vertex(step * rng.in(-6, 6), step * rng.in(-6, 6), step * rng.in(-6, 6));
    for (int i = 0; i < faces; ++i) m->add_face(rng.in(0, 199), rng.in(0, 199), rng.in(0, 199), 1 + 17 * (i % 3));
    m->build_vertex_normals();
    for (std::size_t i = 0; i < m->faces.size(); ++i) {
        m->faces[i]->shade_mode = static_cast<std::int32_t>(i % 3);
        m->faces[i]->cull_mode = static_cast<std::int32_t>(i / 3 % 3);
    }
    m->vertices[5]->vertex_normal = nullptr;  // its Gouraud corners take the face's normal
    return m;
}

std::unique_ptr<scene::Mesh> pawn_gouraud() {
    auto m = read_sample("pawn.asc");
    if (m) set_modes(*m, 2, 2);
    return m;
}
std::unique_ptr<scene::Mesh> torus_flat_two_sided() {
    auto m = read_sample("torus.asc");
    if (m) set_modes(*m, 1, 0, true);
    return m;
}
std::unique_ptr<scene::Mesh> soup_with_ties() { return soup(7, 600); }
// Kept in the compact store (no objects until the end state is compared):
// its packed copy lives across animations.
std::unique_ptr<scene::Mesh> compact_soup() {
    Rng rng{9};
    auto m = std::make_unique<scene::Mesh>(0, 0, 4096);
    for (int i = 0; i < 300; ++i) m->add_vertex(rng.in(-900, 900), rng.in(-900, 900), rng.in(-900, 900));
    for (int i = 0; i < 2000; ++i) {
        const int a = rng.in(0, 299);
        m->add_face(a, (a + 1 + rng.in(0, 20)) % 300, (a + 2 + rng.in(0, 20)) % 300, 1);
    }
    m->set_face_modes(2, 2, false);
    m->build_vertex_normals();
    return m;
}
std::unique_ptr<scene::Mesh> soup_across_the_edges() { return soup(8, 9000); }

struct Animated {
    std::vector<std::vector<std::uint8_t>> frames;
    std::vector<std::int32_t> drawn;
    std::unique_ptr<scene::Mesh> mesh;  // as the animation left it
};

// frames loop frames of the mesh in an Animation on `threads` threads.
Animated run(MeshMaker make, unsigned threads, int frames) {
    TestMachine test_machine;
    geom::build_trig_tables();
    std::vector<std::uint8_t> offscreen(kSurfaceBytes);
    vga_open(offscreen.data());
    vga_select(1);
    Animated r;
    r.mesh = make();
    r.mesh->draw();  // the still frame, before the animation
    {
        scene::Mesh::Animation animation(*r.mesh, threads);
        // A draw before the first spin, then the loop.
        vga_clear(0);
        r.mesh->draw();
        r.frames.push_back(offscreen);
        r.drawn.push_back(r.mesh->faces_drawn());
        for (int f = 0; f < frames; ++f) {
            r.mesh->spin(-2, 4, -6);
            vga_clear(0);
            r.mesh->draw();
            r.frames.push_back(offscreen);
            r.drawn.push_back(r.mesh->faces_drawn());
        }
    }
    vga_close();
    return r;
}

// Every frame, every vertex field and the faces' order and intensities.
void expect_same_run(const Animated& want, const Animated& got) {
    ASSERT_EQ(want.frames.size(), got.frames.size());
    for (std::size_t f = 0; f < want.frames.size(); ++f) {
        ASSERT_TRUE(want.frames[f] == got.frames[f]) << "frame " << f;
        ASSERT_EQ(want.drawn[f], got.drawn[f]) << "frame " << f;
    }
    const scene::Mesh &a = *want.mesh, &b = *got.mesh;
    ASSERT_EQ(a.vertices.size(), b.vertices.size());
    for (std::size_t i = 0; i < a.vertices.size(); ++i) {
        const geom::Vertex &u = *a.vertices[i], &v = *b.vertices[i];
        EXPECT_TRUE(u.world_x == v.world_x && u.world_y == v.world_y && u.world_z == v.world_z &&
                    u.screen_x == v.screen_x && u.screen_y == v.screen_y)
            << "vertex " << i;
    }
    ASSERT_EQ(a.faces.size(), b.faces.size());
    auto index = [](const scene::Mesh& m, const geom::Vertex* v) {
        for (std::size_t i = 0; i < m.vertices.size(); ++i) {
            if (m.vertices[i] == v) return i;
        }
        return m.vertices.size();
    };
    for (std::size_t i = 0; i < a.faces.size(); ++i) {
        EXPECT_EQ(index(a, a.faces[i]->face_normal), index(b, b.faces[i]->face_normal)) << "face " << i;
        EXPECT_EQ(a.faces[i]->intensity, b.faces[i]->intensity) << "face " << i;
    }
}

// Shares out even these small meshes, with the bands given (one per
// drawing thread: all but the first, which sorts) and where the first band
// hands rows over to the sorting thread (kWhenSorted: whenever it is done).
constexpr std::uint32_t kWhenSorted = 0xFFFFFFFFu;
struct Split {
    explicit Split(std::vector<std::int32_t> band_starts = {}, std::uint32_t hand_over_at = kWhenSorted) {
        scene::PackedMesh::split_for_test({1, std::move(band_starts), hand_over_at});
    }
    ~Split() { scene::PackedMesh::split_for_test({}); }
};

struct Threads {
    unsigned threads;
    std::vector<std::int32_t> band_starts;  // empty: balanced bands
    std::uint32_t hand_over_at = kWhenSorted;
};
// Balanced bands, one-row bands, empty bands (equal starts), a band that
// is the whole surface and bands left without a thread; the sorting thread
// joining the first band at its first position, midway, past the end, and
// into a band of one row or an empty one.
const Threads kThreads[] = {
    {2, {}},
    {3, {}},
    {7, {}},
    {2, {0, 199}},
    {3, {0, 1, 120}},
    {7, {0, 0, 57, 58, 100, 199, 199}},
    {2, {0, 200}},
    {3, {0, 97, 98, 99, 150}},
    {2, {}, 0},
    {2, {}, 333},
    {2, {0}, 1u << 30},
    {3, {0, 150}, 10},
    {3, {0, 1}, 50},
    {3, {0, 0}, 20},
};

TEST(ThreadedFrames, AreTheSameOnAnyThreadsAndBands) {
    struct Scene {
        const char* name;
        MeshMaker make;
    };
    const Scene scenes[] = {{"pawn, Gouraud", pawn_gouraud},
                            {"torus, flat, two-sided", torus_flat_two_sided},
                            {"soup with ties", soup_with_ties},
                            {"soup across the edges", soup_across_the_edges},
                            {"compact soup", compact_soup}};
    for (const Scene& s : scenes) {
        SCOPED_TRACE(s.name);
        const Animated one = run(s.make, 1, 40);
        ASSERT_TRUE(one.mesh) << "sample missing";
        if (s.make == compact_soup) {
            ASSERT_TRUE(s.make()->compact());
        }
        for (const Threads& t : kThreads) {
            SCOPED_TRACE(testing::Message() << t.threads << " threads, " << t.band_starts.size()
                                            << " band starts, hand-over at " << t.hand_over_at);
            Split split(t.band_starts, t.hand_over_at);
            expect_same_run(one, run(s.make, t.threads, 40));
        }
    }
}

// The general dot products (a light and eye off the z axis) split too.
TEST(ThreadedFrames, OtherLightAndEyeDirectionsAreTheSame) {
    geom::Vertex& light = *scene::scene_axes.light;
    geom::Vertex& eye = *scene::scene_axes.eye;
    const geom::Vertex light_before = light, eye_before = eye;
    light.local_x = 3, light.local_y = -2, light.local_z = 5;
    eye.local_x = -1, eye.local_y = 4, eye.local_z = 2;
    const Animated one = run(soup_with_ties, 1, 20);
    {
        Split split({0, 50, 51});
        expect_same_run(one, run(soup_with_ties, 3, 20));
    }
    light = light_before;
    eye = eye_before;
}

// Too few faces to share out: the frames stay on the calling thread.
TEST(ThreadedFrames, SmallMeshesStayOnOneThread) {
    auto m = soup(7, 600, 1000);
    auto packed = scene::PackedMesh::pack(*m);
    ASSERT_TRUE(packed);
    ASSERT_LT(m->faces.size(), scene::PackedMesh::kThreadedFaces);
    packed->set_threads(4);
    EXPECT_EQ(packed->threads(), 1u);
    Split split;
    packed->set_threads(4);
    EXPECT_EQ(packed->threads(), 4u);
}

TEST(ThreadedFrames, AWorkerThatCannotStartGivesTheSameFrames) {
    const Animated one = run(soup_across_the_edges, 1, 20);
    Split split;
    parallel::Team::limit_workers_for_test(1);
    const Animated some = run(soup_across_the_edges, 7, 20);
    parallel::Team::limit_workers_for_test(-1);
    expect_same_run(one, some);
}

// ----------------------------------------------------------- the program

// The option's refusals: status 1, the message and the usage lines, as for
// the other numeric options.
TEST(ThreadsOption, BadCountsAreRefused) {
    const char* const cases[] = {"0", "-1", "257", "two", "", "2.5", "4x", "99999999999"};
    for (const char* value : cases) {
        const auto r = run_polyspin({"scene.asc", std::string("--threads=") + value});
        EXPECT_EQ(r.status, 1) << value;
        EXPECT_EQ(r.err, std::string("polyspin: --threads needs a whole number from 1 to 256, not '") + value +
                             "'\n");
        EXPECT_EQ(r.out.rfind("USAGE:", 0), 0u) << value;
    }
}

// A mesh big enough to be shared out, written as a scene: the program's
// captured frames on one thread and on four.
TEST(ThreadsOption, TheProgramCapturesTheSameFramesOnOneThreadAndOnFour) {
    Rng rng{2024};
    std::ostringstream scene;
    const int faces = 17000;  // above PackedMesh::kThreadedFaces
    scene << "Named object: \"soup\"\nTri-mesh, Vertices: " << 3 * faces << "     Faces: " << faces
          << "\nVertex list:\n";
    // Small triangles all over a ball, as a scanned model has them.
    for (int i = 0; i < faces; ++i) {
        const std::int32_t x = rng.in(-900, 900), y = rng.in(-900, 900), z = rng.in(-900, 900);
        for (int k = 0; k < 3; ++k) {
            scene << "Vertex " << 3 * i + k << ":  X: " << x + rng.in(-40, 40) << "     Y: " << y + rng.in(-40, 40)
                  << "     Z: " << z + rng.in(-40, 40) << "\n";
        }
    }
    scene << "Face list:\n";
    for (int i = 0; i < faces; ++i) {
        scene << "Face " << i << ":    A:" << 3 * i << " B:" << 3 * i + 1 << " C:" << 3 * i + 2 << " AB:1 BC:1 CA:1\n";
    }
    const std::string dir = make_temp_dir();
    write_file(dir + "/soup.asc", scene.str());
    std::vector<std::string> captured[2];
    const char* counts[] = {"--threads=1", "--threads=4"};
    for (int i = 0; i < 2; ++i) {
        const std::string frames = dir + "/frames" + std::to_string(i);
        const auto r = run_polyspin({dir + "/soup.asc", "2", "--quiet", "--display=none", "--unpaced",
                                     "--record=" + frames + ".gif", counts[i]});
        EXPECT_EQ(r.status, 0) << r.err;
        std::ifstream gif(frames + ".gif", std::ios::binary);
        captured[i].emplace_back((std::istreambuf_iterator<char>(gif)), std::istreambuf_iterator<char>());
    }
    std::system(("rm -rf '" + dir + "'").c_str());
    ASSERT_GT(captured[0][0].size(), 1000u);
    EXPECT_TRUE(captured[0] == captured[1]);
}

}  // namespace
