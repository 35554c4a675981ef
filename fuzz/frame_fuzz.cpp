// Fuzz target: the whole per-frame path on meshes made from fuzzer bytes.
//
// The bytes give the vertices (any 32-bit coordinates, so rotated lengths
// reach 32768, projections pass 2097151 and normal sums pass 32 bits), the
// faces on them, the shading and culling values and how many loop frames
// run. The mesh then goes through the viewer itself: palette, vertex
// normals, the still frame, the spinning loop into an offscreen surface
// fenced by guard bytes, the report. Every frame shown must leave column 319
// at the clear colour (no fill reaches it), and the guards must hold.
//
// A second and third copy of the mesh then spin a few frames side by side,
// one on its vertex and face objects and one through the packed per-frame
// path (Mesh::Animation), which must draw the same bytes. Meshes reach past
// 128 faces, so that the packed path's blocks of 64 faces run.
#include <cstdint>
#include <cstring>
#include <memory>
#include <sstream>
#include <vector>

#include "app/viewer.h"
#include "display/vga.h"
#include "fuzz/fuzz_support.h"
#include "geom/trig.h"
#include "scene/mesh.h"

namespace {

constexpr int kMaxVertices = 24;
constexpr int kMaxFaces = 200;
constexpr int kMaxLoopFrames = 6;
constexpr int kComparedFrames = 4;

// Checks every frame that reaches the screen.
class ColumnCheck final : public platform::FrameSink {
public:
    void frame(const std::uint8_t* pixels, const platform::Palette&) override {
        ++frames;
        for (int r = 0; r < kSurfaceHeight; ++r) {
            if (pixels[r * kSurfaceWidth + kSurfaceWidth - 1] != 0)
                fuzz::fail("a face filled column 319");
        }
    }
    int frames = 0;
};

// Frames drawn on the objects and on the packed path must be the same.
void compare_paths(scene::Mesh& plain, scene::Mesh& packed, std::int32_t shading) {
    for (scene::Mesh* m : {&plain, &packed}) {
        for (auto& f : m->faces) {
            f->shade_mode = shading;
            f->cull_mode = 2;
        }
        m->build_vertex_normals();
    }
    std::vector<std::uint8_t> want(kSurfaceBytes), got(kSurfaceBytes);
    auto draw_into = [](std::vector<std::uint8_t>& surface) {
        vga_open(surface.data());
        vga_select(1);
    };
    scene::Mesh::Animation animation(packed);
    for (int f = 0; f < kComparedFrames; ++f) {
        draw_into(want);
        plain.spin(-2, 4, -6);
        plain.draw();
        draw_into(got);
        packed.spin(-2, 4, -6);
        packed.draw();
        if (want != got) fuzz::fail("the packed path drew other bytes than the objects");
    }
    vga_close();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    const std::int32_t shading = in.value();
    const bool far_origin = (in.byte() & 1) != 0;
    const std::int32_t origin_z = far_origin ? in.value() : 4096;
    const int vertex_count = 1 + in.byte() % kMaxVertices;
    const int face_count = (in.byte() | in.byte() << 8) % (kMaxFaces + 1);
    const int loop_frames = in.byte() % (kMaxLoopFrames + 1);

    struct Corners {
        std::int32_t a, b, c, colour;
    };
    std::vector<std::int32_t> coordinates;
    for (int i = 0; i < 3 * vertex_count; ++i) coordinates.push_back(in.value());
    std::vector<Corners> faces;
    for (int i = 0; i < face_count; ++i) {
        const std::int32_t a = in.byte() % vertex_count;
        const std::int32_t b = in.byte() % vertex_count;
        const std::int32_t c = in.byte() % vertex_count;
        const std::int32_t colour = (in.byte() & 1) ? in.value() : 1;
        faces.push_back({a, b, c, colour});
    }
    auto build = [&] {
        auto m = std::make_unique<scene::Mesh>(0, 0, origin_z);
        for (int i = 0; i < vertex_count; ++i) m->add_vertex(coordinates[3 * i], coordinates[3 * i + 1], coordinates[3 * i + 2]);
        for (const Corners& f : faces) m->add_face(f.a, f.b, f.c, f.colour);
        return m;
    };
    auto mesh = build();

    // A key ends the still frame; a second one becomes visible after
    // loop_frames polls and ends the loop before the 1000-frame cap.
    fuzz::HeadlessMachine headless({{'k', 0}, {'q', loop_frames + 1}});
    ColumnCheck check;
    headless.machine.add_sink(&check);
    fuzz::GuardedSurface offscreen;
    std::ostringstream report;
    app::run_viewer(*mesh, offscreen.pixels(), shading, report);
    if (!offscreen.check()) fuzz::fail("a guard byte around the offscreen surface changed");
    if (check.frames != loop_frames + 1) fuzz::fail("unexpected number of frames shown");

    geom::build_trig_tables();
    auto plain = build();
    auto packed = build();
    compare_paths(*plain, *packed, shading);
    return 0;
}
