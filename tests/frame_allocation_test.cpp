// The viewer's loop allocates nothing: once the animation is set up (at its
// first frame), every frame (spin, clear, draw, show) runs on storage set
// aside then. Freeing a mesh allocates nothing either, so a run that ran
// out of memory can still free it on the way to its report.
// This executable replaces the global allocation functions to count calls.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <vector>

#include "display/vga.h"
#include "geom/trig.h"
#include "platform/machine.h"
#include "machine_fixture.h"
#include "scene/mesh.h"
#include "scene/packed_mesh.h"

// These replacements pair malloc with free themselves; GCC cannot see that
// and warns where inlined library code frees what operator new returned.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
bool counting = false;
long allocations = 0;
}  // namespace

void* operator new(std::size_t n) {
    if (counting) ++allocations;
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

// A closed lumpy ring of quads, big enough for the sort's buckets and the
// rasterizer's batches to be exercised.
std::unique_ptr<scene::Mesh> ring() {
    auto m = std::make_unique<scene::Mesh>(0, 0, 4096);
    const int around = 60, across = 12;
    for (int i = 0; i < around; ++i) {
        for (int j = 0; j < across; ++j) {
            const int r = 250 + (j % 2) * 80;
            m->add_vertex((r * ((i * 37) % 100 - 50)) / 50, (j - across / 2) * 40, (r * ((i * 61) % 100 - 50)) / 50);
        }
    }
    auto at = [&](int i, int j) { return (i % around) * across + (j % across); };
    for (int i = 0; i < around; ++i) {
        for (int j = 0; j < across; ++j) {
            m->add_face(at(i, j), at(i + 1, j), at(i, j + 1), 1);
            m->add_face(at(i + 1, j), at(i + 1, j + 1), at(i, j + 1), 1);
        }
    }
    return m;
}

TEST(FrameAllocation, TheLoopAllocatesNothing) {
    TestMachine test_machine;
    geom::build_trig_tables();
    std::vector<std::uint8_t> offscreen(kSurfaceBytes);
    // On several threads too (the ring is then shared out whatever its size).
    for (const unsigned threads : {1u, 3u}) {
        scene::PackedMesh::split_for_test({threads > 1 ? 1u : scene::PackedMesh::kThreadedFaces, {}});
        for (const std::int32_t shading : {0, 1, 2}) {
            vga_open(offscreen.data());
            auto mesh = ring();
            for (auto& f : mesh->faces) {
                f->shade_mode = shading;
                f->cull_mode = 2;
            }
            mesh->build_vertex_normals();
            mesh->draw();
            vga_select(1);
            scene::Mesh::Animation animation(*mesh, threads);
            for (int frame = 0; frame < 51; ++frame) {
                if (frame == 1) {
                    allocations = 0;
                    counting = true;
                }
                mesh->spin(-2, 4, -6);
                vga_clear(0);
                mesh->draw();
                vga_show();
            }
            counting = false;
            EXPECT_EQ(allocations, 0) << "shading " << shading << ", " << threads << " threads";
            vga_close();
        }
    }
    scene::PackedMesh::split_for_test({});
}

TEST(FrameAllocation, FreeingAMeshAllocatesNothing) {
    auto mesh = ring();
    mesh->insert_vertex(mesh->vertices.front());  // listed twice, freed once
    mesh->build_vertex_normals();
    allocations = 0;
    counting = true;
    mesh.reset();
    counting = false;
    EXPECT_EQ(allocations, 0);
}

}  // namespace
