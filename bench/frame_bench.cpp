// Per-frame cost of the viewer's loop, split into its stages, for each
// scene given on the command line and each shading mode:
//   spin  - the rotation and projection of everything drawing reads
//   sort  - depth keys and the painter's order
//   draw  - culling, shading and rasterizing the faces
//   show  - clearing the offscreen surface and copying it to the screen
// The frames run exactly as in the viewer's loop (the painter's order
// carried from frame to frame), headless and unpaced. Time is the whole
// frame; the stage columns are microseconds per frame, and cpu_us the
// processor time of all threads per frame (on a machine shared with other
// work, the threads' sum shows what splitting costs when the wall-clock
// times cannot). Each runs on one
// thread and on as many as the machine has processors (threads:N; meshes
// below PackedMesh::kThreadedFaces stay on one whatever N).
//
// Usage: polyspin_frame_bench SCENE.asc... [benchmark options]
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/asc_reader.h"
#include "app/scene_stream.h"
#include "display/vga.h"
#include "geom/trig.h"
#include "parallel/team.h"
#include "fixed/wrap.h"
#include "platform/machine.h"
#include "scene/mesh.h"
#include "scene/packed_mesh.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Processor time of the whole process, every thread's, in seconds.
double process_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

std::unique_ptr<scene::Mesh> load(const std::string& path) {
    std::filebuf file;
    if (!file.open(path, std::ios::in | std::ios::binary)) return nullptr;
    auto mesh = std::make_unique<scene::Mesh>(0, 0, 4096);
    std::string header_token;
    std::ostringstream echo, warnings;
    app::SceneStream stream(file);
    app::read_asc_scene(stream, *mesh, header_token, app::ReaderOutput{echo, warnings, true});
    return mesh;
}

// Mesh::spin's angles and rotation record, kept here so that the stages
// can be timed apart.
struct Angles {
    std::int32_t x = 0, y = 0, z = 0;
    geom::Rotation step(std::int32_t dx, std::int32_t dy, std::int32_t dz) {
        x = geom::advance_angle(x, dx);
        y = geom::advance_angle(y, dy);
        z = geom::advance_angle(z, dz);
        return geom::rotation_of(x, y, z);
    }
};

void frames(benchmark::State& state, const std::string& path, std::int32_t shading, unsigned threads) {
    auto mesh = load(path);
    if (!mesh) {
        state.SkipWithError(("cannot read " + path).c_str());
        return;
    }
    platform::ManualClock clock;
    platform::ScriptedKeyboard keyboard({});
    platform::Machine machine(clock, keyboard, false);
    platform::MachineScope scope(machine);
    std::vector<std::uint8_t> offscreen(kSurfaceBytes);
    geom::build_trig_tables();
    vga_open(offscreen.data());
    for (auto& f : mesh->faces) {
        f->shade_mode = shading;
        f->cull_mode = 2;
    }
    mesh->build_vertex_normals();
    mesh->draw();  // the still frame, which leaves the first painter's order
    vga_select(1);
    auto packed = scene::PackedMesh::pack(*mesh);
    if (!packed) {
        state.SkipWithError("mesh cannot be packed");
        return;
    }
    packed->set_threads(threads);
    // On several threads the drawing follows the sort as it goes: the two
    // are timed together, as draw_us (sort_us 0).
    const bool together = packed->threads() > 1;
    Angles angles;
    double spin = 0, sort = 0, draw = 0, show = 0;
    const double cpu_start = process_seconds();
    for (auto _ : state) {
        const auto t0 = Clock::now();
        packed->spin(angles.step(-2, 4, -6));
        const auto t1 = Clock::now();
        if (!together) packed->sort();
        const auto t2 = Clock::now();
        vga_clear(0);
        const auto t3 = Clock::now();
        if (together) {
            packed->draw();
        } else {
            packed->render();
        }
        const auto t4 = Clock::now();
        vga_show();
        const auto t5 = Clock::now();
        spin += seconds(t0, t1);
        sort += seconds(t1, t2);
        draw += seconds(t3, t4);
        show += seconds(t2, t3) + seconds(t4, t5);
        state.SetIterationTime(seconds(t0, t5));
    }
    const double cpu = process_seconds() - cpu_start;
    const auto per_frame = benchmark::Counter::kAvgIterations;
    state.counters["cpu_us"] = benchmark::Counter(cpu * 1e6, per_frame);
    state.counters["spin_us"] = benchmark::Counter(spin * 1e6, per_frame);
    state.counters["sort_us"] = benchmark::Counter(sort * 1e6, per_frame);
    state.counters["draw_us"] = benchmark::Counter(draw * 1e6, per_frame);
    state.counters["show_us"] = benchmark::Counter(show * 1e6, per_frame);
    state.counters["faces"] = static_cast<double>(mesh->faces.size());
    state.counters["threads"] = static_cast<double>(packed->threads());
    vga_close();
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s SCENE.asc... [benchmark options]\n", argv[0]);
        return 1;
    }
    for (int i = 1; i < argc; ++i) {
        const std::string path = argv[i];
        std::string name = path.substr(path.find_last_of('/') + 1);
        name = name.substr(0, name.find_last_of('.'));
        std::vector<unsigned> thread_counts{1};
        if (parallel::hardware_threads() > 1) thread_counts.push_back(parallel::hardware_threads());
        for (const std::int32_t shading : {0, 1, 2}) {
            for (const unsigned threads : thread_counts) {
                benchmark::RegisterBenchmark(
                    (name + "/shading:" + std::to_string(shading) + "/threads:" + std::to_string(threads)).c_str(),
                    frames, path, shading, threads)
                    ->UseManualTime()
                    ->Unit(benchmark::kMicrosecond);
            }
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
