#include "app/driver.h"

#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <new>
#include <sstream>
#include <ostream>
#include <vector>

#include "app/asc_reader.h"
#include "app/exit_request.h"
#include "app/interactive.h"
#include "app/mesh_io.h"
#include "app/options.h"
#include "app/viewer.h"
#include "display/vga.h"
#include "platform/backend.h"
#include "platform/capture/gif_recorder.h"
#include "platform/capture/output_file.h"
#include "platform/capture/png_frames.h"
#include "platform/capture/screenshot.h"
#include "platform/capture/timed_gif.h"
#include "platform/machine.h"
#include "scene/mesh.h"
#include "scene/mesh_file.h"

namespace app {
namespace {

constexpr std::int32_t kDefaultShading = 2;
constexpr std::int32_t kViewDistance = 4096;

bool is_directory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The scene read again for the interactive viewer's fit key, quietly: a
// new mesh, fitted or not. Mesh files have no fitted form.
std::unique_ptr<scene::Mesh> read_again(const std::string& file_name, std::int32_t object, bool fit,
                                        std::string& error) {
    std::ifstream file;
    if (!is_directory(file_name)) file.open(file_name, std::ios::in | std::ios::binary);
    if (!file.is_open()) {
        error = "cannot read " + file_name + " again to fit it";
        return nullptr;
    }
    SniffingBuffer source(*file.rdbuf(), scene::kMeshSignatureBytes);
    if (is_mesh_input(file_name, source.prefix())) {
        error = "only a scene (.asc) can be fitted, not a mesh file";
        return nullptr;
    }
    auto mesh = std::make_unique<scene::Mesh>(0, 0, kViewDistance);
    std::string header_token;
    std::ostringstream discarded;
    try {
        SceneStream stream(source);
        read_asc_scene(stream, *mesh, header_token, ReaderOutput{discarded, discarded, true},
                       SceneChoice{object, fit});
    } catch (const ExitRequest&) {
        error = "cannot read " + file_name + " again to fit it: it has changed";
        return nullptr;
    }
    return mesh;
}

int run(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    Options options;
    std::string error;
    if (!parse_options(argc, argv, options, error)) {
        err << "polyspin: " << error << '\n';
        out << kUsageText;
        return kStatusUsage;
    }
    if (options.help) {
        out << kHelpText;
        return kStatusOk;
    }
    if (options.version) {
        out << kVersionText;
        return kStatusOk;
    }
    if (options.positional.empty()) {
        out << kUsageText;
        return kStatusUsage;
    }
    const std::string& file_name = options.positional[0];
    const std::int32_t shading =
        options.positional.size() >= 2 ? parse_shading(options.positional[1]) : kDefaultShading;

    std::string header_token;
    std::vector<std::uint8_t> offscreen(kSurfaceBytes);
    auto mesh = std::make_unique<scene::Mesh>(0, 0, kViewDistance);

    std::ifstream file;
    if (!is_directory(file_name)) file.open(file_name, std::ios::in | std::ios::binary);
    if (!file.is_open()) {
        out << file_name << " does not exist!\n";
        out << "USAGE:  polyspin <filename.asc>\n";
        return kStatusCannotOpen;
    }

    // Outputs are checked before the scene is read.
    std::unique_ptr<platform::PngFrameDir> frames;
    if (!options.frames_dir.empty()) {
        if (!platform::prepare_frame_dir(options.frames_dir, error)) {
            err << "polyspin: " << error << '\n';
            return kStatusOutput;
        }
        frames = std::make_unique<platform::PngFrameDir>(options.frames_dir);
    }
    std::unique_ptr<MeshSaveTarget> save_target;
    if (!options.save_mesh.empty()) {
        save_target = std::make_unique<MeshSaveTarget>(options.save_mesh);
        if (!save_target->prepare(error)) {
            err << "polyspin: " << error << '\n';
            return kStatusOutput;
        }
    }
    std::unique_ptr<platform::GifRecorder> recording;
    std::unique_ptr<platform::Screenshot> screenshot;
    for (const std::string* path : {&options.record_path, &options.screenshot_path}) {
        if (!path->empty() && !platform::prepare_output_file(*path, error)) {
            err << "polyspin: " << error << '\n';
            return kStatusOutput;
        }
    }
    if (!options.record_path.empty() && !options.interactive) {
        recording = std::make_unique<platform::GifRecorder>(options.record_path, options.turntable);
    }
    if (!options.screenshot_path.empty()) {
        screenshot = std::make_unique<platform::Screenshot>(options.screenshot_path);
    }
    platform::BackendOptions backend_options;
    backend_options.kind = options.display;
    backend_options.title = "polyspin - " + file_name;
    backend_options.scale = options.scale;
    backend_options.aspect = options.aspect;
    std::unique_ptr<platform::Backend> backend = platform::open_backend(backend_options, error);
    if (!backend) {
        err << "polyspin: cannot open the display: " << error << '\n';
        return kStatusOutput;
    }
    platform::SteadyClock clock;
    platform::Machine machine(clock, backend->keyboard(), !options.unpaced);
    machine.set_presenter(backend->presenter());
    // An interactive recording is timed by the clock, not by the frames.
    std::unique_ptr<platform::TimedGifRecorder> timed_recording;
    if (!options.record_path.empty() && options.interactive) {
        timed_recording = std::make_unique<platform::TimedGifRecorder>(
            [&machine] { return machine.seconds(); }, options.record_path);
    }
    if (frames) machine.add_sink(frames.get());
    if (recording) machine.add_sink(recording.get());
    if (timed_recording) machine.add_sink(timed_recording.get());
    if (screenshot) machine.add_sink(screenshot.get());
    platform::MachineScope scope(machine);

    // A mesh file or a scene, told by its first bytes or its name.
    SniffingBuffer source(*file.rdbuf(), scene::kMeshSignatureBytes);
    if (is_mesh_input(file_name, source.prefix())) {
        std::istream mesh_stream(&source);
        read_mesh_file(mesh_stream, *mesh, file_name, err);
    } else {
        SceneStream stream(source);
        read_asc_scene(stream, *mesh, header_token, ReaderOutput{out, err, options.quiet},
                       SceneChoice{options.object, options.fit});
    }
    // The mesh as the reader left it, before the viewer builds its normals.
    if (save_target && !save_target->write(*mesh, error)) {
        err << "polyspin: " << error << '\n';
        return kStatusOutput;
    }
    if (options.interactive) {
        InteractiveSetup setup;
        setup.terminal = backend->kind() == platform::DisplayKind::terminal;
        setup.fitted = options.fit;
        setup.reload = [&](bool fit, std::string& reason) {
            return read_again(file_name, options.object, fit, reason);
        };
        InteractiveViewer viewer(mesh, offscreen.data(), shading, std::move(setup), out, err);
        viewer.run();
    } else {
        run_viewer(*mesh, offscreen.data(), shading, out);
    }
    file.close();
    mesh.reset();

    if (recording && options.turntable && recording->loop_frames_seen() < platform::kTurntableFrames) {
        err << "polyspin: warning: the turntable needs loop frames 1 to "
            << platform::kTurntableFrames << " but the run showed " << recording->loop_frames_seen()
            << "; the recording does not loop seamlessly\n";
    }
    if (!machine.finish_capture()) {
        std::string reason = "capture failed";
        if (frames && !frames->error().empty()) reason = frames->error();
        else if (recording && !recording->error().empty()) reason = recording->error();
        else if (timed_recording && !timed_recording->error().empty()) reason = timed_recording->error();
        else if (screenshot && !screenshot->error().empty()) reason = screenshot->error();
        err << "polyspin: " << reason << '\n';
        return kStatusOutput;
    }
    return kStatusOk;
}

}  // namespace

int run_program(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    try {
        return run(argc, argv, out, err);
    } catch (const ExitRequest& exit) {
        out.flush();
        return exit.status;
    } catch (const std::bad_alloc&) {
        out.flush();
        err << "polyspin: out of memory\n";
        return kStatusInvalidScene;
    }
}

}  // namespace app
