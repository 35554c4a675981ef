// Fuzz target: the whole per-frame path on meshes made from fuzzer bytes.
//
// The bytes give the vertices (any 32-bit coordinates, so rotated lengths
// reach 32768, projections pass 2097151 and normal sums pass 32 bits), the
// faces on them, the shading and culling values and how many loop frames
// run. The mesh then goes through the viewer itself: palette, vertex
// normals, the still frame, the spinning loop into an offscreen surface
// fenced by guard bytes, the report. Every frame shown must leave column 319
// at the clear colour (no fill reaches it), and the guards must hold.
#include <cstdint>
#include <memory>
#include <sstream>

#include "app/viewer.h"
#include "display/vga.h"
#include "fuzz/fuzz_support.h"
#include "scene/mesh.h"

namespace {

constexpr int kMaxVertices = 24;
constexpr int kMaxFaces = 48;
constexpr int kMaxLoopFrames = 6;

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    const std::int32_t shading = in.value();
    const bool far_origin = (in.byte() & 1) != 0;
    const std::int32_t origin_z = far_origin ? in.value() : 4096;
    const int vertex_count = 1 + in.byte() % kMaxVertices;
    const int face_count = in.byte() % (kMaxFaces + 1);
    const int loop_frames = in.byte() % (kMaxLoopFrames + 1);

    auto mesh = std::make_unique<scene::Mesh>(0, 0, origin_z);
    for (int i = 0; i < vertex_count; ++i) {
        const std::int32_t x = in.value();
        const std::int32_t y = in.value();
        const std::int32_t z = in.value();
        mesh->add_vertex(x, y, z);
    }
    for (int i = 0; i < face_count; ++i) {
        const std::int32_t a = in.byte() % vertex_count;
        const std::int32_t b = in.byte() % vertex_count;
        const std::int32_t c = in.byte() % vertex_count;
        const std::int32_t colour = (in.byte() & 1) ? in.value() : 1;
        mesh->add_face(a, b, c, colour);
    }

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
    return 0;
}
