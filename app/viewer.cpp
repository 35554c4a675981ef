#include "app/viewer.h"

#include <cstdio>
#include <ostream>

#include "display/vga.h"
#include "geom/trig.h"
#include "platform/machine.h"

namespace app {
namespace {

// Spin steps in whole degrees per loop frame, about x, y and z.
constexpr std::int32_t kStepX = -2;
constexpr std::int32_t kStepY = 4;
constexpr std::int32_t kStepZ = -6;
constexpr std::int32_t kClearColour = 0;
constexpr std::int32_t kCullTowardViewer = 2;

}  // namespace

void load_palette_ramp() {
    for (std::int32_t k = 1; k <= 17; ++k) vga_set_color(k, 20 + k, 10 + k, 20 + k);
}

void load_ramps(const std::vector<formats::Hue>& ramps) {
    for (std::size_t r = 0; r < ramps.size(); ++r) {
        for (int k = 1; k <= formats::kRampLength; ++k) {
            const auto level = formats::ramp_entry(ramps[r], k);
            vga_set_color(static_cast<std::int32_t>(r) * formats::kRampLength + k, level[0], level[1],
                          level[2]);
        }
    }
}

double frame_rate(std::int32_t frame_count, std::uint32_t start_ticks, std::uint32_t end_ticks,
                  double elapsed_seconds) {
    const std::uint32_t ticks = end_ticks - start_ticks;
    if (ticks != 0) return static_cast<double>(frame_count) * kReportTicksPerSecond / static_cast<double>(ticks);
    if (elapsed_seconds > 0.0) return static_cast<double>(frame_count) / elapsed_seconds;
    return static_cast<double>(frame_count) * kReportTicksPerSecond;
}

std::string rate_line(double rate) {
    char text[512];
    std::snprintf(text, sizeof text, "%f\n", rate);
    return text;
}

void run_viewer(scene::Mesh& mesh, std::uint8_t* offscreen, std::int32_t shading,
                std::ostream& out, const std::vector<formats::Hue>& ramps) {
    platform::Machine& machine = platform::machine();
    out.flush();  // the echo stands before the display changes mode

    geom::build_trig_tables();
    vga_open(offscreen);
    load_palette_ramp();
    load_ramps(ramps);
    for (auto& face : mesh.faces) {
        face->shade_mode = shading;
        face->cull_mode = kCullTowardViewer;
    }
    mesh.build_vertex_normals();

    // The still frame, straight onto the screen, unspun.
    mesh.draw();
    machine.frame_shown();
    machine.read_key();

    vga_select(1);
    // The loop's frames run on a packed copy of the mesh; the mesh's objects
    // are brought up to date when this ends.
    scene::Mesh::Animation animation(mesh);
    const std::uint32_t start_ticks = machine.bios_ticks();
    const double start_seconds = machine.seconds();
    std::int32_t frame_count = 1;
    for (;;) {
        if (machine.key_waiting()) break;
        mesh.spin(kStepX, kStepY, kStepZ);
        vga_clear(kClearColour);
        mesh.draw();
        vga_show();
        ++frame_count;
        if (frame_count > kFrameCap) break;
    }
    const std::uint32_t end_ticks = machine.bios_ticks();
    const double end_seconds = machine.seconds();
    // A key that ended the loop is consumed; at the cap nothing is read.
    if (frame_count <= kFrameCap) machine.read_key();
    vga_close();

    out << rate_line(frame_rate(frame_count, start_ticks, end_ticks, end_seconds - start_seconds));
    out.flush();
}

}  // namespace app
