// The inputs beyond a single scene object: whole scenes (--all), models in
// the formats of the asset library, and the two modes that view nothing
// (--info, --convert).
#pragma once

#include <iosfwd>
#include <memory>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "app/options.h"
#include "app/scene_stream.h"
#include "formats/model.h"
#include "scene/mesh.h"

namespace app {

enum class InputKind { mesh_file, scene, foreign };

// A mesh file by today's rule (is_mesh_input); a scene when named .asc (any
// case), when it is not a regular file (a pipe) or when no importer of the
// asset library takes the file; otherwise a foreign model.
InputKind classify_input(const std::string& file_name, std::string_view first_bytes);

// Reads what the options choose from a scene (the chosen object, or every
// one with --all) or a foreign model (whole, or its --object mesh placed by
// its first node instance) into a model. echo: the scene's echo goes to out
// (a foreign model has none). Ends the run by ExitRequest on the reader's
// statuses, or status 4 for a model the library cannot read (the library's
// reason on err).
formats::Model read_model(InputKind kind, const std::string& file_name, SceneStream* scene,
                          const Options& options, bool echo, std::ostream& out,
                          std::ostream& err);

// The mesh the viewer spins for a whole scene or a foreign model (fitted
// for a foreign model or with --fit), and the hues of its shade ramps
// (empty: the viewer's own ramp alone).
std::vector<formats::Hue> build_view_mesh(const formats::Model& model, bool fitted,
                                          scene::Mesh& mesh);

// The view mesh read again without echo (the interactive viewer's f key):
// fitted or not for a whole scene; a foreign model is only ever fitted.
// False with a reason when that cannot be.
bool read_view_mesh_again(InputKind kind, const std::string& file_name, const Options& options,
                          bool fit, scene::Mesh& mesh, std::string& error);

// --info and --convert: the whole run after the file has been opened.
// Returns the exit status.
int run_without_viewing(InputKind kind, const std::string& file_name, std::streambuf& source,
                        const Options& options, std::ostream& out, std::ostream& err);

}  // namespace app
