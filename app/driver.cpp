#include "app/driver.h"

#include <sys/stat.h>

#include <csignal>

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
#include "app/model_input.h"
#include "app/options.h"
#include "app/output_conflicts.h"
#include "app/process_setup.h"
#include "app/viewer.h"
#include "display/vga.h"
#include "platform/backend.h"
#include "platform/capture/gif_recorder.h"
#include "platform/capture/png_frames.h"
#include "platform/capture/screenshot.h"
#include "platform/capture/timed_gif.h"
#include "platform/machine.h"
#include "platform/output/output_file.h"
#include "platform/tty_guard.h"
#include "scene/mesh.h"
#include "scene/mesh_file.h"

namespace app {
namespace {

constexpr std::int32_t kDefaultShading = 2;
constexpr std::int32_t kViewDistance = 4096;

// Flushes standard output; a failure (a full disk, a closed pipe whose
// signal is ignored) is reported, since the echo and the rate line are the
// run's results.
bool stdout_failed(std::ostream& out, std::ostream& err) {
    out.flush();
    if (!out.fail()) return false;
    err << "polyspin: cannot write standard output: " << write_failure_reason(out) << '\n';
    return true;
}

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
    // A mesh file, a scene or a foreign model, told by its first bytes or
    // its name.
    SniffingBuffer source(*file.rdbuf(), scene::kMeshSignatureBytes);
    const InputKind kind = classify_input(file_name, source.prefix());
    if (options.info || !options.convert_path.empty()) {
        return run_without_viewing(kind, file_name, source, options, out, err);
    }

    // Two outputs on one file, or an output on the input, would destroy
    // one of them: refused like a malformed option.
    const std::string conflict = find_output_conflict(
        {"the input", file_name}, {{"--frames", options.frames_dir},
                                   {"--save-mesh", options.save_mesh},
                                   {"--record", options.record_path},
                                   {"--screenshot", options.screenshot_path}});
    if (!conflict.empty()) {
        err << "polyspin: " << conflict << '\n';
        out << kUsageText;
        return kStatusUsage;
    }

    // Outputs are checked before the scene is read; each is written to a
    // temporary file and put in place only when whole.
    platform::install_exit_signals();
    std::unique_ptr<platform::FrameDir> frame_dir;
    std::unique_ptr<platform::PngFrameDir> frames;
    if (!options.frames_dir.empty()) {
        frame_dir = std::make_unique<platform::FrameDir>(options.frames_dir);
        if (!frame_dir->prepare(error)) {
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
    if (!options.record_path.empty() && !options.interactive) {
        recording = std::make_unique<platform::GifRecorder>(options.record_path, options.turntable);
        if (!recording->prepare()) {
            err << "polyspin: " << recording->error() << '\n';
            return kStatusOutput;
        }
    } else if (!options.record_path.empty()) {
        // The interactive recording is kept in memory and written at the
        // end; its name is checked now all the same.
        std::string reason;
        if (!platform::OutputFile::create(options.record_path, &reason)) {
            err << "polyspin: cannot write " << options.record_path << ": " << reason << '\n';
            return kStatusOutput;
        }
    }
    std::unique_ptr<platform::Screenshot> screenshot;
    if (!options.screenshot_path.empty()) {
        screenshot = std::make_unique<platform::Screenshot>(options.screenshot_path);
        if (!screenshot->prepare()) {
            err << "polyspin: " << screenshot->error() << '\n';
            return kStatusOutput;
        }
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

    std::vector<formats::Hue> ramps;
    if (kind == InputKind::mesh_file) {
        std::istream mesh_stream(&source);
        read_mesh_file(mesh_stream, *mesh, file_name, err);
    } else if (kind == InputKind::foreign || options.all) {
        // Whole scenes and foreign models: every object read first, then
        // one mesh of them; a foreign model is always fitted.
        SceneStream stream(source);
        const formats::Model model = read_model(kind, file_name, &stream, options, true, out, err);
        ramps = build_view_mesh(model, options.fit || kind == InputKind::foreign, *mesh);
    } else {
        SceneStream stream(source);
        read_asc_scene(stream, *mesh, header_token, ReaderOutput{out, err, options.quiet},
                       SceneChoice{options.object, options.fit});
    }
    if (frame_dir) frame_dir->keep();
    if (stdout_failed(out, err)) return kStatusOutput;
    // The mesh as the reader left it, before the viewer builds its normals.
    if (save_target && !save_target->write(*mesh, error)) {
        err << "polyspin: " << error << '\n';
        return kStatusOutput;
    }
    if (options.interactive) {
        InteractiveSetup setup;
        setup.terminal = backend->kind() == platform::DisplayKind::terminal;
        setup.fitted = options.fit || kind == InputKind::foreign;
        setup.ramps = ramps;
        setup.reload = [&](bool fit, std::string& reason) -> std::unique_ptr<scene::Mesh> {
            if (kind == InputKind::foreign || options.all) {
                auto fresh = std::make_unique<scene::Mesh>(0, 0, kViewDistance);
                if (!read_view_mesh_again(kind, file_name, options, fit, *fresh, reason)) return nullptr;
                return fresh;
            }
            return read_again(file_name, options.object, fit, reason);
        };
        InteractiveViewer viewer(mesh, offscreen.data(), shading, std::move(setup), out, err);
        viewer.run();
    } else {
        run_viewer(*mesh, offscreen.data(), shading, out, ramps);
    }
    file.close();
    mesh.reset();

    if (recording && options.turntable && recording->loop_frames_seen() < platform::kTurntableFrames) {
        err << "polyspin: warning: the turntable needs loop frames 1 to "
            << platform::kTurntableFrames << " but the run showed " << recording->loop_frames_seen()
            << "; the recording does not loop seamlessly\n";
    }
    int status = kStatusOk;
    if (!machine.finish_capture()) {
        // Every capture that failed, each with its file and reason.
        for (const std::string* failure :
             {frames ? &frames->error() : nullptr, recording ? &recording->error() : nullptr,
              timed_recording ? &timed_recording->error() : nullptr,
              screenshot ? &screenshot->error() : nullptr}) {
            if (failure && !failure->empty()) err << "polyspin: " << *failure << '\n';
        }
        status = kStatusOutput;
    }
    if (platform::broken_pipe_seen()) return kStatusSignal + SIGPIPE;
    if (stdout_failed(out, err)) return kStatusOutput;
    if (backend->display_lost()) {
        err << "polyspin: the display was lost\n";
        return kStatusOutput;
    }
    return status;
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
