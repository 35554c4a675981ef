#include "app/driver.h"

#include <sys/stat.h>

#include <cerrno>
#include <csignal>

#include <fstream>
#include <memory>
#include <new>
#include <optional>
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

// The command line read; a status when the run ends here (an option error,
// help, version, no file), nothing when a file is to be viewed.
std::optional<int> read_command_line(int argc, const char* const* argv, Options& options,
                                     std::ostream& out, std::ostream& err) {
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
    return std::nullopt;
}

// The files a viewing run writes, each prepared before the scene is read.
struct Outputs {
    std::unique_ptr<platform::FrameDir> frame_dir;
    std::unique_ptr<platform::PngFrameDir> frames;
    std::unique_ptr<MeshSaveTarget> save_target;
    std::unique_ptr<platform::GifRecorder> recording;
    std::unique_ptr<platform::Screenshot> screenshot;
};

// The interactive recording is kept in memory and written at the end; its
// name is checked now all the same.
bool check_interactive_recording(const std::string& path, std::ostream& err) {
    std::string reason;
    if (platform::OutputFile::create(path, &reason)) return true;
    err << "polyspin: cannot write " << path << ": " << reason << '\n';
    return false;
}

// Outputs are checked before the scene is read; each is written to a
// temporary file and put in place only when whole. False after reporting
// the first that cannot be written.
bool prepare_outputs(const Options& options, Outputs& outputs, std::ostream& err) {
    std::string error;
    if (!options.frames_dir.empty()) {
        outputs.frame_dir = std::make_unique<platform::FrameDir>(options.frames_dir);
        if (!outputs.frame_dir->prepare(error)) {
            err << "polyspin: " << error << '\n';
            return false;
        }
        outputs.frames = std::make_unique<platform::PngFrameDir>(options.frames_dir, options.capture_scale);
    }
    if (!options.save_mesh.empty()) {
        outputs.save_target = std::make_unique<MeshSaveTarget>(options.save_mesh);
        if (!outputs.save_target->prepare(error)) {
            err << "polyspin: " << error << '\n';
            return false;
        }
    }
    if (!options.record_path.empty() && !options.interactive) {
        outputs.recording = std::make_unique<platform::GifRecorder>(
            options.record_path, options.turntable, options.capture_scale);
        if (!outputs.recording->prepare()) {
            err << "polyspin: " << outputs.recording->error() << '\n';
            return false;
        }
    } else if (!options.record_path.empty() && !check_interactive_recording(options.record_path, err)) {
        return false;
    }
    if (!options.screenshot_path.empty()) {
        outputs.screenshot =
            std::make_unique<platform::Screenshot>(options.screenshot_path, options.capture_scale);
        if (!outputs.screenshot->prepare()) {
            err << "polyspin: " << outputs.screenshot->error() << '\n';
            return false;
        }
    }
    return true;
}

std::unique_ptr<platform::Backend> open_display(const Options& options, const std::string& file_name,
                                                std::ostream& err) {
    platform::BackendOptions backend_options;
    backend_options.kind = options.display;
    backend_options.title = "polyspin - " + file_name;
    backend_options.scale = options.scale;
    backend_options.aspect = options.aspect;
    backend_options.colours = options.colours;
    std::string error;
    std::unique_ptr<platform::Backend> backend = platform::open_backend(backend_options, error);
    if (!backend) err << "polyspin: cannot open the display: " << error << '\n';
    return backend;
}

// The machine of the run, shown through the backend and feeding every
// capture; installed as the current machine while it lives.
class Stage {
public:
    Stage(const Options& options, platform::Backend& backend, const Outputs& outputs)
        : machine_(clock_, backend.keyboard(), !options.unpaced) {
        machine_.set_presenter(backend.presenter());
        // An interactive recording is timed by the clock, not by the frames.
        if (!options.record_path.empty() && options.interactive) {
            timed_recording_ = std::make_unique<platform::TimedGifRecorder>(
                [this] { return machine_.seconds(); }, options.record_path);
        }
        if (outputs.frames) machine_.add_sink(outputs.frames.get());
        if (outputs.recording) machine_.add_sink(outputs.recording.get());
        if (timed_recording_) machine_.add_sink(timed_recording_.get());
        if (outputs.screenshot) machine_.add_sink(outputs.screenshot.get());
        scope_.emplace(machine_);
    }
    Stage(const Stage&) = delete;
    Stage& operator=(const Stage&) = delete;

    platform::Machine& machine() { return machine_; }
    const platform::TimedGifRecorder* timed_recording() const { return timed_recording_.get(); }

private:
    platform::SteadyClock clock_;
    platform::Machine machine_;
    std::unique_ptr<platform::TimedGifRecorder> timed_recording_;
    std::optional<platform::MachineScope> scope_;
};

// The mesh read from the input: a mesh file, one object of a scene, or a
// whole scene or foreign model made into one mesh (its shade ramps
// returned).
std::vector<formats::Hue> read_input(InputKind kind, const std::string& file_name, SniffingBuffer& source,
                                     const Options& options, scene::Mesh& mesh, std::ostream& out,
                                     std::ostream& err) {
    std::vector<formats::Hue> ramps;
    if (kind == InputKind::mesh_file) {
        std::istream mesh_stream(&source);
        read_mesh_file(mesh_stream, mesh, file_name, err);
    } else if (kind == InputKind::foreign || options.all) {
        // Whole scenes and foreign models: every object read first, then
        // one mesh of them; a foreign model is always fitted. (The library
        // reads a foreign model by its name: the stream is not read.)
        SceneStream stream(source);
        const formats::Model model = read_model(kind, file_name, &stream, options, true, out, err);
        ramps = build_view_mesh(model, options.fit || kind == InputKind::foreign, mesh);
    } else {
        std::string header_token;
        SceneStream stream(source);
        read_asc_scene(stream, mesh, header_token, ReaderOutput{out, err, options.quiet},
                       SceneChoice{options.object, options.fit});
    }
    return ramps;
}

// A hint about the picture, where one is shown or captured.
void hint_when_hard_to_see(const Options& options, const platform::Backend& backend,
                           const Outputs& outputs, const scene::Mesh& mesh, std::ostream& err) {
    const bool pictured = backend.kind() != platform::DisplayKind::none || outputs.frames ||
                          outputs.recording || outputs.screenshot;
    std::int64_t extent = 0;
    if (pictured && !options.fit && mesh_hard_to_see(mesh, extent)) {
        err << "polyspin: hint: the mesh is " << extent << " units across at distance "
            << kViewDistance << "; --fit scales it to the screen\n";
    }
}

// What the view shows and how it reads its input again.
struct ViewInput {
    InputKind kind;
    const std::string& file_name;
    std::int32_t shading;
    std::vector<formats::Hue> ramps;
};

void view(const Options& options, const ViewInput& input, const platform::Backend& backend,
          std::unique_ptr<scene::Mesh>& mesh, std::uint8_t* offscreen, std::ostream& out,
          std::ostream& err) {
    if (!options.interactive) {
        run_viewer(*mesh, offscreen, input.shading, out, input.ramps, options.two_sided,
                   static_cast<unsigned>(options.threads));
        return;
    }
    InteractiveSetup setup;
    setup.terminal = backend.kind() == platform::DisplayKind::terminal;
    setup.fitted = options.fit || input.kind == InputKind::foreign;
    setup.ramps = input.ramps;
    setup.threads = static_cast<unsigned>(options.threads);
    setup.reload = [&](bool fit, std::string& reason) -> std::unique_ptr<scene::Mesh> {
        if (input.kind == InputKind::foreign || options.all) {
            auto fresh = std::make_unique<scene::Mesh>(0, 0, kViewDistance);
            if (!read_view_mesh_again(input.kind, input.file_name, options, fit, *fresh, reason)) {
                return nullptr;
            }
            return fresh;
        }
        return read_again(input.file_name, options.object, fit, reason);
    };
    InteractiveViewer viewer(mesh, offscreen, input.shading, std::move(setup), out, err);
    viewer.run();
}

// The run's status once the view has ended: the captures written, standard
// output flushed, the display still there.
int finish(const Options& options, const Outputs& outputs, Stage& stage, const platform::Backend& backend,
           std::ostream& out, std::ostream& err) {
    const platform::GifRecorder* recording = outputs.recording.get();
    if (recording && options.turntable && recording->loop_frames_seen() < platform::kTurntableFrames) {
        err << "polyspin: warning: the turntable needs loop frames 1 to "
            << platform::kTurntableFrames << " but the run showed " << recording->loop_frames_seen()
            << "; the recording does not loop seamlessly\n";
    }
    int status = kStatusOk;
    if (!stage.machine().finish_capture()) {
        // Every capture that failed, each with its file and reason.
        for (const std::string* failure :
             {outputs.frames ? &outputs.frames->error() : nullptr,
              recording ? &recording->error() : nullptr,
              stage.timed_recording() ? &stage.timed_recording()->error() : nullptr,
              outputs.screenshot ? &outputs.screenshot->error() : nullptr}) {
            if (failure && !failure->empty()) err << "polyspin: " << *failure << '\n';
        }
        status = kStatusOutput;
    }
    if (platform::broken_pipe_seen()) return kStatusSignal + SIGPIPE;
    if (stdout_failed(out, err)) return kStatusOutput;
    if (backend.display_lost()) {
        err << "polyspin: the display was lost\n";
        return kStatusOutput;
    }
    return status;
}

int run(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    Options options;
    if (const std::optional<int> status = read_command_line(argc, argv, options, out, err)) return *status;
    const std::string& file_name = options.positional[0];
    bool has_digits = true;
    const std::int32_t shading = options.positional.size() >= 2
                                     ? shading_argument(options.positional[1], has_digits)
                                     : kDefaultShading;
    for (const std::string& warning : positional_warnings(options.positional)) {
        err << "polyspin: " << warning << '\n';
    }

    std::vector<std::uint8_t> offscreen(kSurfaceBytes);
    auto mesh = std::make_unique<scene::Mesh>(0, 0, kViewDistance);
    std::ifstream file;
    errno = 0;
    if (!is_directory(file_name)) file.open(file_name, std::ios::in | std::ios::binary);
    if (!file.is_open()) {
        // The C library's stream for the file could not be allocated: the
        // file is there, the memory is not.
        if (errno == ENOMEM) throw std::bad_alloc();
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

    platform::install_exit_signals();
    Outputs outputs;
    if (!prepare_outputs(options, outputs, err)) return kStatusOutput;
    const std::unique_ptr<platform::Backend> backend = open_display(options, file_name, err);
    if (!backend) return kStatusOutput;
    Stage stage(options, *backend, outputs);

    ViewInput input{kind, file_name, shading, read_input(kind, file_name, source, options, *mesh, out, err)};
    if (outputs.frame_dir) outputs.frame_dir->keep();
    if (stdout_failed(out, err)) return kStatusOutput;
    // The mesh as the reader left it, before the viewer builds its normals.
    std::string error;
    if (outputs.save_target && !outputs.save_target->write(*mesh, error)) {
        err << "polyspin: " << error << '\n';
        return kStatusOutput;
    }
    hint_when_hard_to_see(options, *backend, outputs, *mesh, err);
    view(options, input, *backend, mesh, offscreen.data(), out, err);
    file.close();
    mesh.reset();
    return finish(options, outputs, stage, *backend, out, err);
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
