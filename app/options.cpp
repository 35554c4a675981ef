#include "app/options.h"

#include <cctype>
#include <string_view>

namespace app {

const char* const kUsageText =
    "USAGE:  polyspin <filename.asc> <shading>\n"
    "\nshading:  0 = none; 1 = lambert; 2 = gouraud\n";

const char* const kHelpText =
    "USAGE:  polyspin <filename.asc> <shading>\n"
    "\nshading:  0 = none; 1 = lambert; 2 = gouraud\n"
    "\noptions:\n"
    "  --display=none     run headless (keys from standard input, no picture)\n"
    "  --unpaced          do not wait for the 70 Hz retrace; run as fast as possible\n"
    "  --frames=DIR       write every frame shown as DIR/frame-NNNN.png\n"
    "  --quiet            do not echo the scene's vertices and faces\n"
    "  --save-mesh=OUT    write the mesh as read to the mesh file OUT, then view it\n"
    "  --help             show this help\n"
    "  --version          show the version\n"
    "\nkeys: any key ends the still frame, any key ends the animation\n"
    "file: an .asc scene, or a mesh file (named .msh, or written by --save-mesh)\n"
    "exit status: 0 done, 1 usage, 2 scene ended early, 3 cannot open,\n"
    "             4 invalid scene or mesh file, 5 display, capture or mesh file\n"
    "             write failure\n";

const char* const kVersionText = "polyspin 1.0.0\n";

namespace {

bool value_of(std::string_view word, std::string_view name, std::string& value) {
    if (word.substr(0, name.size()) != name) return false;
    value = std::string(word.substr(name.size()));
    return true;
}

}  // namespace

bool parse_options(int argc, const char* const* argv, Options& options, std::string& error) {
    bool options_ended = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view word = argv[i];
        if (options_ended || word.substr(0, 2) != "--") {
            options.positional.emplace_back(word);
            continue;
        }
        std::string value;
        if (word == "--") {
            options_ended = true;
        } else if (word == "--help") {
            options.help = true;
        } else if (word == "--version") {
            options.version = true;
        } else if (word == "--unpaced") {
            options.unpaced = true;
        } else if (word == "--quiet") {
            options.quiet = true;
        } else if (value_of(word, "--display=", value)) {
            if (value == "none") {
                options.display = platform::DisplayKind::none;
            } else {
                error = "unknown display '" + value + "' (use none)";
                return false;
            }
            options.display_given = true;
        } else if (value_of(word, "--frames=", value)) {
            if (value.empty()) {
                error = "--frames needs a folder name";
                return false;
            }
            options.frames_dir = value;
        } else if (value_of(word, "--save-mesh=", value)) {
            if (value.empty()) {
                error = "--save-mesh needs a file name";
                return false;
            }
            options.save_mesh = value;
        } else {
            error = "unknown option '" + std::string(word) + "'";
            return false;
        }
    }
    return true;
}

std::int32_t parse_shading(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    std::int64_t magnitude = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        magnitude = magnitude * 10 + (text[i] - '0');
        if (magnitude > 2147483648LL) magnitude = 2147483648LL;
    }
    std::int64_t v = negative ? -magnitude : magnitude;
    if (v > 2147483647LL) v = 2147483647LL;
    return static_cast<std::int32_t>(v);
}

}  // namespace app
