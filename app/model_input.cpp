/*
 * Decides how an input file is read and carries out the modes that show no view. classify_input
 * picks a mesh file, a scene or a foreign model. read_model turns a scene, through the ASC reader,
 * or a library import into a formats::Model, and build_view_mesh turns that model into the
 * viewer's mesh along with its ramp hues. run_without_viewing handles --info and --convert: it
 * refuses to convert over the input, loads the file by its kind, then either prints one line per
 * object or writes the output through an OutputSet that is committed last. read_view_mesh_again
 * reopens the file by name and reruns read_model with all its text discarded.
 */
#include "app/model_input.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <cctype>
#include <istream>
#include <ostream>
#include <sstream>
#include <unordered_map>

#include "app/asc_reader.h"
#include "app/exit_request.h"
#include "app/mesh_io.h"
#include "formats/asc_writer.h"
#include "formats/foreign.h"
#include "formats/output_set.h"
#include "fixed/wrap.h"

namespace app {
namespace {

bool named_asc(const std::string& file_name) {
    // Names shorter than four characters cannot hold ".asc"; the last four are lowered so ".ASC"
    // also counts.
    if (file_name.size() < 4) return false;
    std::string tail = file_name.substr(file_name.size() - 4);
    for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tail == ".asc";
}

formats::UpAxis up_axis(const Options& options) {
    return options.up_z ? formats::UpAxis::z : formats::UpAxis::y;
}

[[noreturn]] void cannot_read(const std::string& file_name, const std::string& reason,
                              std::ostream& out, std::ostream& err) {
    // Flushing out first makes buffered output appear before the error line.
    out.flush();
    err << "polyspin: " << file_name << ": cannot read the model: " << reason << '\n';
    throw ExitRequest{kStatusInvalidScene};
}

formats::Rgb ramp_colour(std::size_t object) {
    // Objects beyond the ramp count reuse hues cyclically, so object kMaxRamps gets object 0's
    // hue.
    const formats::Hue& h = formats::ramp_hues()[object % formats::kMaxRamps];
    return {h[0], h[1], h[2]};
}

// A mesh file's corners and faces as a model (its normal vertices stay
// behind: other formats have no place for them).
formats::Model model_of_mesh(const scene::Mesh& mesh, const std::string& name) {
    formats::MeshObject object;
    object.name = name;
    // Maps each mesh vertex pointer to its point index, so a vertex shared by several faces
    // becomes a single point.
    std::unordered_map<const geom::Vertex*, std::int32_t> point_of;
    auto point = [&](const geom::Vertex* v) {
        // try_emplace stores the next index only for an unseen vertex: faces (A,B,C) and (A,C,D)
        // give points 0 to 3, with A reused as 0 and C as 2.
        const auto [at, added] = point_of.try_emplace(v, static_cast<std::int32_t>(object.points.size()));
        if (added) {
            object.points.push_back({static_cast<float>(v->model_x), static_cast<float>(v->model_y),
                                     static_cast<float>(v->model_z)});
        }
        return at->second;
    };
    for (const auto& f : mesh.faces) {
        object.faces.push_back({point(f->corner_a), point(f->corner_b), point(f->corner_c)});
    }
    formats::Model model;
    model.objects.push_back(std::move(object));
    return model;
}

// --- --info -------------------------------------------------------------

template <typename Number>
std::string box_text(const formats::Box& box, Number convert) {
    // A box that received no points prints as "box empty" rather than as coordinates.
    if (box.empty) return "box empty";
    std::string text = "box (";
    // The separator goes before every coordinate but the first, giving "box (x, y, z) to (x, y,
    // z)".
    for (int k = 0; k < 3; ++k) text += (k ? ", " : "") + convert(box.lo[k]);
    text += ") to (";
    for (int k = 0; k < 3; ++k) text += (k ? ", " : "") + convert(box.hi[k]);
    return text + ")";
}

// Truncates toward zero through a 64-bit integer, so -2.7 prints as -2.
std::string int_text(double v) { return std::to_string(static_cast<std::int64_t>(v)); }

void info_line(std::ostream& out, std::size_t number, const std::string& name, std::size_t vertices,
               std::size_t faces, const std::string& box) {
    out << number << "  " << (name.empty() ? "-" : name) << "  vertices " << vertices << "  faces "
        << faces << "  " << box << '\n';
}

void print_info(const formats::Model& model, bool integers, std::ostream& out) {
    std::size_t vertices = 0, faces = 0;
    for (std::size_t i = 0; i < model.objects.size(); ++i) {
        const formats::MeshObject& o = model.objects[i];
        formats::Box box;
        for (const formats::Point& p : o.points) {
            // With integers, each coordinate is truncated to 32 bits before it enters the box, and
            // the box prints through int_text instead of number_text.
            if (integers) {
                box.add(static_cast<std::int32_t>(p[0]), static_cast<std::int32_t>(p[1]),
                        static_cast<std::int32_t>(p[2]));
            } else {
                box.add(p[0], p[1], p[2]);
            }
        }
        info_line(out, i + 1, o.name, o.points.size(), o.faces.size(),
                  integers ? box_text(box, int_text) : box_text(box, formats::number_text));
        vertices += o.points.size();
        faces += o.faces.size();
    }
    // "object" takes an s for every count but one, so an empty model reads "0 objects".
    out << "total: " << model.objects.size() << " object" << (model.objects.size() == 1 ? "" : "s")
        << ", " << vertices << " vertices, " << faces << " faces\n";
}

void print_mesh_info(const scene::Mesh& mesh, const std::string& name, std::ostream& out) {
    formats::Box box;
    for (const auto& f : mesh.faces) {
        // The box covers only the vertices that faces use, while the vertex count printed below
        // includes every vertex of the mesh.
        for (const geom::Vertex* v : {f->corner_a, f->corner_b, f->corner_c}) {
            box.add(v->model_x, v->model_y, v->model_z);
        }
    }
    info_line(out, 1, name, mesh.vertices.size(), mesh.faces.size(), box_text(box, int_text));
    out << "total: 1 object, " << mesh.vertices.size() << " vertices, " << mesh.faces.size()
        << " faces\n";
}

// --- --convert ----------------------------------------------------------

bool same_file(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    // Both stat calls must succeed and device and inode must match, so an output that does not
    // exist yet never counts as the input.
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

std::string extension_of(const std::string& path) {
    // Without a dot, rfind gives npos and npos + 1 wraps to 0, so the whole path becomes the
    // "extension"; the result is lowered.
    std::string ext = path.substr(path.rfind('.') + 1);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

// The mesh --save-mesh would write for the model: file coordinates
// truncated (not fitted), each object's faces on its ramp.
bool mesh_of_model(const formats::Model& model, scene::Mesh& mesh, std::string& error) {
    for (const formats::MeshObject& o : model.objects) {
        for (const formats::Point& p : o.points) {
            // Every coordinate is checked before anything is built, so one out-of-range value
            // fails the conversion with no mesh built.
            if (!fixed::fits_i32(p[0]) || !fixed::fits_i32(p[1]) || !fixed::fits_i32(p[2])) {
                error = "a coordinate of " + (o.name.empty() ? std::string("an object") : o.name) +
                        " does not fit in 32 bits";
                return false;
            }
        }
    }
    // false and 0.0: the mesh is not fitted, so file coordinates keep their size.
    formats::build_mesh(model, formats::plan_ramps(model), false, 0.0, mesh);
    return true;
}

bool write_output(const formats::Model* model, const scene::Mesh* mesh, const std::string& path,
                  const Options& options, std::string& error) {
    formats::OutputSet outputs;
    const std::string ext = extension_of(path);
    // .asc and .msh bytes are produced here and written through the OutputSet; every other
    // extension goes to the library's exporter.
    if (ext == "asc" || ext == "msh") {
        std::string bytes;
        if (ext == "asc") {
            bytes = formats::asc_text(*model);
        } else {
            std::ostringstream stream(std::ios::out | std::ios::binary);
            scene::Mesh built(0, 0, 0);
            // A mesh-file input already carries its mesh, which is saved as read; otherwise a mesh
            // is built from the model into the local built.
            if (mesh == nullptr) {
                if (!mesh_of_model(*model, built, error)) {
                    error = "cannot convert to " + path + ": " + error;
                    return false;
                }
                mesh = &built;
            }
            mesh->save(stream);
            bytes = stream.str();
        }
        const int file = outputs.open(path, error);
        // A negative result from open is failure, with error as OutputSet set it.
        if (file < 0) return false;
        outputs.write(file, bytes.data(), bytes.size());
    } else if (!formats::export_model(*model, path, formats::export_format(path), up_axis(options),
                                      outputs, error)) {
        // An exporter error that already starts with "cannot write " is kept as is; any other gets
        // the "cannot convert to" prefix.
        if (error.rfind("cannot write ", 0) != 0) error = "cannot convert to " + path + ": " + error;
        return false;
    }
    return outputs.commit(path, error);
}

}  // namespace

InputKind classify_input(const std::string& file_name, std::string_view first_bytes) {
    if (is_mesh_input(file_name, first_bytes)) return InputKind::mesh_file;
    // The library opens the file again by name: only a regular file can be
    // looked at twice (a pipe's bytes would be gone).
    struct stat st;
    // named_asc is tested first, so an .asc file never reaches the library's recogniser; a name
    // that cannot be stat'ed is also read as a scene.
    if (named_asc(file_name) || ::stat(file_name.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        !formats::recognises(file_name)) {
        return InputKind::scene;
    }
    return InputKind::foreign;
}

formats::Model read_model(InputKind kind, const std::string& file_name, SceneStream* scene,
                          const Options& options, bool echo, std::ostream& out,
                          std::ostream& err) {
    formats::Model model;
    if (kind == InputKind::scene) {
        std::string header_token;
        SceneChoice choice;
        choice.object = options.object;
        choice.all = options.all;
        read_asc_model(*scene, model, header_token, ReaderOutput{out, err, options.quiet, echo},
                       choice);
        // Each scene object gets the ramp hue of its position in the model.
        for (std::size_t i = 0; i < model.objects.size(); ++i) model.objects[i].colour = ramp_colour(i);
        return model;
    }
    formats::ForeignModel foreign;
    std::string error;
    if (!formats::import_model(file_name, up_axis(options), foreign, error)) {
        cannot_read(file_name, error, out, err);
    }
    // Without --object the whole imported model is returned.
    if (!options.object_given) return std::move(foreign.model);
    const std::size_t meshes = foreign.first_instance.size();
    // A given object is at least 1 (its parse range), so only the upper bound is checked; object N
    // takes first_instance[N-1].
    if (static_cast<std::size_t>(options.object) > meshes) {
        out.flush();
        err << "polyspin: invalid model: object " << options.object << " chosen but the model has "
            << meshes << " mesh" << (meshes == 1 ? "" : "es") << '\n';
        throw ExitRequest{kStatusInvalidScene};
    }
    model.objects.push_back(
        std::move(foreign.model.objects[foreign.first_instance[options.object - 1]]));
    return model;
}

std::vector<formats::Hue> build_view_mesh(const formats::Model& model, bool fitted,
                                          scene::Mesh& mesh) {
    const formats::RampPlan ramps = formats::plan_ramps(model);
    formats::build_mesh(model, ramps, fitted, kFitRadius, mesh);
    return ramps.hues;
}

bool read_view_mesh_again(InputKind kind, const std::string& file_name, const Options& options,
                          bool fit, scene::Mesh& mesh, std::string& error) {
    // An unfitted foreign model is refused before the file is opened.
    if (kind == InputKind::foreign && !fit) {
        error = "a model of another format is always viewed fitted";
        return false;
    }
    std::ifstream file(file_name, std::ios::in | std::ios::binary);
    if (!file.is_open()) {
        error = "cannot read " + file_name + " again to fit it";
        return false;
    }
    // Echo and messages from the rerun land in a stream that is never shown.
    std::ostringstream discarded;
    try {
        SceneStream stream(*file.rdbuf());
        const formats::Model model =
            read_model(kind, file_name, &stream, options, false, discarded, discarded);
        build_view_mesh(model, fit, mesh);
    } catch (const ExitRequest&) {
        error = "cannot read " + file_name + " again to fit it: it has changed";
        return false;
    }
    return true;
}

int run_without_viewing(InputKind kind, const std::string& file_name, std::streambuf& source,
                        const Options& options, std::ostream& out, std::ostream& err) {
    const std::string& path = options.convert_path;
    if (!path.empty()) {
        // The output and every companion file it would create are checked against the input.
        std::vector<std::string> written = formats::companion_files(path);
        written.push_back(path);
        for (const std::string& w : written) {
            if (same_file(w, file_name)) {
                err << "polyspin: --convert would write over the input " << file_name << " (" << w
                    << ")\n";
                // A clash is a usage error: the message on err, the usage text on out, and
                // kStatusUsage.
                out << kUsageText;
                return kStatusUsage;
            }
        }
    }
    // The base name after the last '/'; with no slash, npos + 1 wraps to 0 and the whole name is
    // kept.
    const std::string base = file_name.substr(file_name.rfind('/') + 1);
    std::unique_ptr<scene::Mesh> mesh;
    formats::Model model;
    if (kind == InputKind::mesh_file) {
        // Held through a pointer so it stays null for other kinds; write_output reads a null mesh
        // as "build one from the model".
        mesh = std::make_unique<scene::Mesh>(0, 0, 0);
        std::istream in(&source);
        read_mesh_file(in, *mesh, file_name, err);
        if (options.info) {
            print_mesh_info(*mesh, base, out);
            return kStatusOk;
        }
        // For --convert the mesh also becomes a model, which the non-.msh formats need.
        model = model_of_mesh(*mesh, base);
    } else if (kind == InputKind::foreign && options.info) {
        // One line per mesh of the library, placed by its first instance.
        formats::ForeignModel foreign;
        std::string error;
        if (!formats::import_model(file_name, up_axis(options), foreign, error)) {
            cannot_read(file_name, error, out, err);
        }
        formats::Model listed;
        // Only each mesh's first instance is kept, giving one line per mesh.
        for (const std::size_t i : foreign.first_instance) {
            listed.objects.push_back(std::move(foreign.model.objects[i]));
        }
        // false: library coordinates print through number_text, not truncated.
        print_info(listed, false, out);
        return kStatusOk;
    } else {
        Options reading = options;
        // --info lists every object whatever else is chosen.
        if (options.info) {
            // Forcing all with object 1 makes the reader take every object, whatever --object
            // said.
            reading.all = true;
            reading.object = 1;
        }
        SceneStream stream(source);
        model = read_model(kind, file_name, &stream, reading, false, out, err);
        if (options.info) {
            print_info(model, true, out);
            return kStatusOk;
        }
    }
    std::string error;
    // mesh is non-null only for a mesh-file input.
    if (!write_output(&model, mesh.get(), path, options, error)) {
        out.flush();
        err << "polyspin: " << error << '\n';
        return kStatusOutput;
    }
    return kStatusOk;
}

}  // namespace app
