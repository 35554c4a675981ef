#include "app/options.h"

#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>

namespace app {

const char* const kUsageText =
    "USAGE:  polyspin <filename.asc> <shading>\n"
    "\nshading:  0 = none; 1 = lambert; 2 = gouraud\n";

const char* const kHelpText =
    "USAGE:  polyspin <filename.asc> <shading>\n"
    "\nshading:  0 = none; 1 = lambert; 2 = gouraud\n"
    "\noptions:\n"
    "  --display=KIND     window, terminal or none (headless); by default the window\n"
    "                     when a display server is reachable, else the terminal view\n"
    "                     when standard output is a terminal, else none\n"
    "  --scale=N          initial window size: N times 320 pixels wide (default 3)\n"
    "  --aspect=square    square pixels (16:10 picture) instead of the 4:3 monitor shape\n"
    "  --unpaced          do not wait for the 70 Hz retrace; run as fast as possible\n"
    "  --frames=DIR       write every frame shown as DIR/frame-NNNN.png\n"
    "  --record=FILE.gif  record the animation as an animated GIF\n"
    "  --turntable        with --record: keep loop frames 1 to 180, looping for ever\n"
    "  --screenshot=FILE.png  keep the last frame shown as a PNG\n"
    "  --object=N         view the N-th mesh object of the scene (default 1)\n"
    "  --fit              scale and centre the mesh so that it fills the screen\n"
    "  -i, --interactive  spin until q; keys turn, zoom, pause, shade and save\n"
    "                     (h shows them); --record then adds an image only when\n"
    "                     the picture changes\n"
    "  --quiet            do not echo the scene's vertices and faces\n"
    "  --save-mesh=OUT    write the mesh as read to the mesh file OUT, then view it\n"
    "  --all              view every mesh object of the scene, each in its own colour\n"
    "  --info             list the objects of the file (no viewing)\n"
    "  --convert=OUT      write the objects read to OUT (.obj .stl .ply .gltf .glb\n"
    "                     .asc .msh), no viewing\n"
    "  --up=z             the model is Z-up (CAD tools' STL); --up=y is the default\n"
    "  --help             show this help\n"
    "  --version          show the version\n"
    "\nkeys: any key ends the still frame, any key ends the animation;\n"
    "      closing the window counts as Esc. With -i: arrows turn, + - nearer,\n"
    "      farther, space pauses, 0 1 2 shading, s saves, Tab information,\n"
    "      h help, q quits\n"
    "file: an .asc scene, a mesh file (named .msh, or written by --save-mesh), or a\n"
    "      model the asset library reads (OBJ, STL, PLY, glTF, Collada, OFF, 3DS, ...)\n"
    "exit status: 0 done, 1 usage, 2 scene ended early, 3 cannot open,\n"
    "             4 invalid scene or mesh file, 5 display, capture or mesh file\n"
    "             write failure\n";

const char* const kVersionText = "polyspin 1.0.0\n";

const char* const kConvertExtensions = ".obj, .stl, .ply, .gltf, .glb, .asc or .msh";

namespace {

bool value_of(std::string_view word, std::string_view name, std::string& value) {
    if (word.substr(0, name.size()) != name) return false;
    value = std::string(word.substr(name.size()));
    return true;
}

// A whole decimal number within lo..hi, nothing else.
bool bounded_number(const std::string& text, std::int32_t lo, std::int32_t hi, std::int32_t& out) {
    if (text.empty() || text.size() > 10) return false;
    std::int64_t v = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v < lo || v > hi) return false;
    out = static_cast<std::int32_t>(v);
    return true;
}

// A --convert name: a known extension (any case) after at least one
// character.
bool convertible(const std::string& path) {
    const auto dot = path.rfind('.');
    const auto slash = path.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash + 2) || dot == 0) {
        return false;
    }
    std::string ext = path.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* known : {"obj", "stl", "ply", "gltf", "glb", "asc", "msh"}) {
        if (ext == known) return true;
    }
    return false;
}

}  // namespace

bool parse_options(int argc, const char* const* argv, Options& options, std::string& error) {
    bool options_ended = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view word = argv[i];
        if (!options_ended && word == "-i") {
            options.interactive = true;
            continue;
        }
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
            } else if (value == "window") {
                options.display = platform::DisplayKind::window;
            } else if (value == "terminal") {
                options.display = platform::DisplayKind::terminal;
            } else {
                error = "unknown display '" + value + "' (use window, terminal or none)";
                return false;
            }
            options.display_given = true;
        } else if (value_of(word, "--record=", value)) {
            if (value.empty()) {
                error = "--record needs a file name";
                return false;
            }
            options.record_path = value;
        } else if (value_of(word, "--screenshot=", value)) {
            if (value.empty()) {
                error = "--screenshot needs a file name";
                return false;
            }
            options.screenshot_path = value;
        } else if (word == "--turntable") {
            options.turntable = true;
        } else if (word == "--interactive") {
            options.interactive = true;
        } else if (word == "--fit") {
            options.fit = true;
        } else if (value_of(word, "--object=", value)) {
            if (!bounded_number(value, 1, INT32_MAX, options.object)) {
                error = "--object needs a whole number from 1 up, not '" + value + "'";
                return false;
            }
            options.object_given = true;
        } else if (word == "--all") {
            options.all = true;
        } else if (word == "--info") {
            options.info = true;
        } else if (value_of(word, "--convert=", value)) {
            if (!convertible(value)) {
                error = "--convert needs a file name ending in " + std::string(kConvertExtensions) +
                        ", not '" + value + "'";
                return false;
            }
            options.convert_path = value;
        } else if (value_of(word, "--up=", value)) {
            if (value != "y" && value != "z") {
                error = "unknown up axis '" + value + "' (use y or z)";
                return false;
            }
            options.up_z = value == "z";
        } else if (value_of(word, "--scale=", value)) {
            std::int32_t scale = 0;
            if (!bounded_number(value, 1, kMaxScale, scale)) {
                error = "--scale needs a whole number from 1 to " + std::to_string(kMaxScale) +
                        ", not '" + value + "'";
                return false;
            }
            options.scale = scale;
        } else if (value_of(word, "--aspect=", value)) {
            if (value == "square") {
                options.aspect = platform::PixelAspect::square;
            } else if (value == "4:3") {
                options.aspect = platform::PixelAspect::monitor;
            } else {
                error = "unknown aspect '" + value + "' (use square or 4:3)";
                return false;
            }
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
    if (options.all && options.object_given) {
        error = "--all and --object choose differently; give one of them";
        return false;
    }
    if (options.info && !options.convert_path.empty()) {
        error = "--info and --convert both replace the viewing; give one of them";
        return false;
    }
    if (options.turntable && options.interactive) {
        error = "--turntable cannot be used with --interactive (the spin has no fixed loop)";
        return false;
    }
    if (options.turntable && options.record_path.empty()) {
        error = "--turntable needs --record=FILE.gif";
        return false;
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
