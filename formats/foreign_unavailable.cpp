// The browser build has no asset library: no file is a foreign model, and
// conversion to the library's formats is refused (the .asc and mesh-file
// writers stay).
#include "formats/foreign.h"

namespace formats {

bool recognises(const std::string&) { return false; }

bool import_model(const std::string&, UpAxis, ForeignModel&, std::string& error) {
    error = "this build has no asset library";
    return false;
}

std::string export_format(const std::string&) { return {}; }

std::vector<std::string> companion_files(const std::string&) { return {}; }

bool export_model(const Model&, const std::string&, const std::string&, UpAxis, OutputSet&,
                  std::string& error) {
    error = "this build has no asset library";
    return false;
}

}  // namespace formats
