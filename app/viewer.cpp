#include "app/viewer.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ostream>

#include "display/vga.h"
#include "geom/trig.h"
#include "parallel/team.h"
#include "platform/machine.h"

namespace app {
namespace {

constexpr std::int32_t kClearColour = 0;

// What the status line says while the program waits for a key, and while
// it spins.
constexpr const char* kStillStatus = "press a key to spin";
constexpr const char* kSpinStatus = "any key stops";

// The still frame's screen and the share of it a mesh should cover.
constexpr double kScreenW = 320.0, kScreenH = 200.0;
constexpr double kSmallShare = 0.02;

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

bool mesh_hard_to_see(const scene::Mesh& mesh, std::int64_t& extent) {
    if (mesh.face_count() == 0) return false;
    // Model extent of the corners, and the box around their projections
    // (column x*1024/z + 159, row 99 - y*1024/z) where they are in front.
    std::int64_t lo[3] = {INT64_MAX, INT64_MAX, INT64_MAX}, hi[3] = {INT64_MIN, INT64_MIN, INT64_MIN};
    double left = 1e300, right = -1e300, top = 1e300, bottom = -1e300;
    bool ahead = false;
    mesh.visit_corners([&](const geom::Vertex& v) {
        const std::int64_t local[3] = {v.local_x, v.local_y, v.local_z};
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], local[k]);
            hi[k] = std::max(hi[k], local[k]);
        }
        if (v.world_z <= 0) return;
        ahead = true;
        const double x = v.world_x * 1024.0 / v.world_z + 159.0;
        const double y = 99.0 - v.world_y * 1024.0 / v.world_z;
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
    });
    extent = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
    if (!ahead) return true;
    // A box one pixel at least, as its pixels are drawn.
    const double w = std::max(right - left, 1.0), h = std::max(bottom - top, 1.0);
    const double on_w = std::max(0.0, std::min(left + w, kScreenW) - std::max(left, 0.0));
    const double on_h = std::max(0.0, std::min(top + h, kScreenH) - std::max(top, 0.0));
    const double on_screen = on_w * on_h;
    return on_screen < kSmallShare * kScreenW * kScreenH || on_screen < 0.5 * w * h;
}

unsigned frame_threads(unsigned threads) { return threads != 0 ? threads : parallel::hardware_threads(); }

void run_viewer(scene::Mesh& mesh, std::uint8_t* offscreen, std::int32_t shading,
                std::ostream& out, const std::vector<formats::Hue>& ramps, bool two_sided, unsigned threads) {
    platform::Machine& machine = platform::machine();
    out.flush();  // the echo stands before the display changes mode

    geom::build_trig_tables();
    vga_open(offscreen);
    load_palette_ramp();
    load_ramps(ramps);
    mesh.set_face_modes(shading, two_sided ? kCullNone : kCullTowardViewer, two_sided);
    mesh.build_vertex_normals();

    // The still frame, straight onto the screen, unspun.
    mesh.draw();
    machine.frame_shown();
    machine.set_status(kStillStatus);
    machine.read_key();
    machine.set_status(kSpinStatus);

    vga_select(1);
    // The loop's frames run on a packed copy of the mesh; the mesh's objects
    // are brought up to date when this ends.
    scene::Mesh::Animation animation(mesh, frame_threads(threads));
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
    machine.set_status("");
    vga_close();

    out << rate_line(frame_rate(frame_count, start_ticks, end_ticks, end_seconds - start_seconds));
    out.flush();
}

}  // namespace app
