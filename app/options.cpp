/*
 * Parses the command line into Options and holds the usage, help and version texts. parse_options
 * walks argv once: -h and -i are the only short forms, and "--" ends option parsing. Other words
 * beginning with "--" go through a table of flag words with bool member pointers, then a table of
 * prefixes whose functions check and store each value; every remaining word is positional.
 * Combinations that conflict are rejected after the walk. The shading positional is read
 * separately by shading_argument, and positional_warnings reports a non-numeric shading and extra
 * words without failing the run.
 */
#include "app/options.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>

namespace app {

// The short text printed after a usage error, such as --convert naming the input.
const char* const kUsageText =
    "USAGE:  polyspin <filename.asc> <shading>\n"
    "\nshading:  0 = none; 1 = lambert; 2 = gouraud\n";

const char* const kHelpText =
    "USAGE:  polyspin <filename.asc> [shading] [options]\n"
    "\nshading:  0 = none; 1 = lambert; 2 = gouraud (the default);\n"
    "          or the words none, flat (or lambert), gouraud\n"
    "\noptions:\n"
    "  --display=KIND     window, terminal or none (headless); by default the window\n"
    "                     when a display server is reachable, else the terminal view\n"
    "                     when standard output is a terminal, else none\n"
    "  --scale=N          initial window size: N times 320 pixels wide (default 3)\n"
    "  --aspect=4:3       the 4:3 monitor shape (pixels 1.2 times as tall as wide)\n"
    "                     instead of square pixels (--aspect=square, the default)\n"
    "  --colors=KIND      terminal view colours: 256 or truecolor (default: detected)\n"
    "  --two-sided        also draw the faces turned away (open meshes)\n"
    "  --threads=N        draw on N threads, 1 to 256 (default: the processors)\n"
    "  --unpaced          do not wait for the 70 Hz retrace; run as fast as possible\n"
    "  --frames=DIR       write every frame shown as DIR/frame-NNNN.png\n"
    "  --record=FILE.gif  record the animation as an animated GIF\n"
    "  --turntable        with --record: keep loop frames 1 to 180, looping for ever\n"
    "  --screenshot=FILE.png  keep the last frame shown as a PNG\n"
    "  --capture-scale=N  PNG and GIF frames N times larger, N from 1 to 8 (default 1)\n"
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
    "  -h, --help         show this help\n"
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

// Quoted in the --convert error; it lists the same extensions that convertible accepts.
const char* const kConvertExtensions = ".obj, .stl, .ply, .gltf, .glb, .asc or .msh";

namespace {

bool value_of(std::string_view word, std::string_view name, std::string& value) {
    // Prefix match: "--scale=3" against "--scale=" gives "3", while "--scale=" alone gives an
    // empty value for the option's function to judge.
    if (word.substr(0, name.size()) != name) return false;
    value = std::string(word.substr(name.size()));
    return true;
}

// A whole decimal number within lo..hi, nothing else.
bool bounded_number(const std::string& text, std::int32_t lo, std::int32_t hi, std::int32_t& out) {
    // More than 10 digits cannot fit 32 bits, and 10 digits fit an int64 without overflow, so the
    // range check below is exact; leading zeros such as "0003" pass.
    if (text.empty() || text.size() > 10) return false;
    std::int64_t v = 0;
    for (const char c : text) {
        // Signs, spaces and every other non-digit fail the whole value.
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v < lo || v > hi) return false;
    // out is written only on success, so a rejected value leaves the field's earlier value in
    // place.
    out = static_cast<std::int32_t>(v);
    return true;
}

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// A capture file name must carry the extension of what is written into it
// (any case), or none at all; a character device (/dev/null, /dev/stdout)
// takes anything.
bool extension_fits(const std::string& path, std::string_view extension) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode)) return true;
    const std::size_t slash = path.find_last_of('/');
    const std::string base = path.substr(slash == std::string::npos ? 0 : slash + 1);
    const std::size_t dot = base.find_last_of('.');
    // A base name with no dot, or whose only dot is its first character such as ".hidden", passes.
    if (dot == std::string::npos || dot == 0) return true;
    // The extension is compared dot included, after lowering, so "shot.PNG" fits ".png".
    return lower(std::string_view(base).substr(dot)) == extension;
}

// A --convert name: a known extension (any case) after at least one
// character.
bool convertible(const std::string& path) {
    const auto dot = path.rfind('.');
    const auto slash = path.rfind('/');
    // Rejects a name with no dot, a dot only inside a directory ("a.b/c"), a dot straight after
    // the last slash ("dir/.obj") or a dot at the start (".obj").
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

namespace {

// An option that only switches something on.
struct FlagOption {
    std::string_view word;
    // The bool member of Options that the flag sets to true.
    bool Options::*field;
};

constexpr FlagOption kFlagOptions[] = {
    {"--help", &Options::help},           {"--version", &Options::version},
    {"--unpaced", &Options::unpaced},     {"--quiet", &Options::quiet},
    {"--turntable", &Options::turntable}, {"--two-sided", &Options::two_sided},
    {"--interactive", &Options::interactive}, {"--fit", &Options::fit},
    {"--all", &Options::all},             {"--info", &Options::info},
};

// An option written "--name=value": apply checks the value, stores it and
// returns true, or sets error and returns false.
struct ValueOption {
    std::string_view prefix;
    // The table's lambdas capture nothing, so each converts to this plain function pointer.
    bool (*apply)(const std::string& value, Options& options, std::string& error);
};

// A file name that must be given and must carry the extension of what is
// written into it.
bool capture_path(const std::string& value, std::string_view option, std::string_view format,
                  std::string_view extension, std::string& path, std::string& error) {
    // An empty value, as in "--record=", is refused before the extension is looked at.
    if (value.empty()) {
        error = std::string(option) + " needs a file name";
        return false;
    }
    if (!extension_fits(value, extension)) {
        error = std::string(option) + " writes a " + std::string(format) + ": '" + value +
                "' should end in " + std::string(extension);
        return false;
    }
    path = value;
    return true;
}

// A name that must be given.
bool required_name(const std::string& value, std::string_view option, std::string_view what,
                   std::string& path, std::string& error) {
    if (value.empty()) {
        error = std::string(option) + " needs a " + std::string(what);
        return false;
    }
    path = value;
    return true;
}

const ValueOption kValueOptions[] = {
    {"--display=",
     [](const std::string& value, Options& options, std::string& error) {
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
         // display_given is set only for an accepted value.
         options.display_given = true;
         return true;
     }},
    {"--record=",
     [](const std::string& value, Options& options, std::string& error) {
         return capture_path(value, "--record", "GIF", ".gif", options.record_path, error);
     }},
    {"--screenshot=",
     [](const std::string& value, Options& options, std::string& error) {
         return capture_path(value, "--screenshot", "PNG", ".png", options.screenshot_path, error);
     }},
    {"--capture-scale=",
     [](const std::string& value, Options& options, std::string& error) {
         // On failure the field keeps its earlier value, since bounded_number assigns only on
         // success.
         if (!bounded_number(value, 1, kMaxCaptureScale, options.capture_scale)) {
             error = "--capture-scale needs a whole number from 1 to " +
                     std::to_string(kMaxCaptureScale) + ", not '" + value + "'";
             return false;
         }
         return true;
     }},
    {"--colors=",
     [](const std::string& value, Options& options, std::string& error) {
         if (value == "256") {
             options.colours = platform::TerminalColours::xterm256;
         } else if (value == "truecolor") {
             options.colours = platform::TerminalColours::truecolor;
         } else {
             error = "unknown colors '" + value + "' (use 256 or truecolor)";
             return false;
         }
         return true;
     }},
    {"--object=",
     [](const std::string& value, Options& options, std::string& error) {
         // No practical upper limit here: read_model checks a foreign model's mesh count.
         if (!bounded_number(value, 1, INT32_MAX, options.object)) {
             error = "--object needs a whole number from 1 up, not '" + value + "'";
             return false;
         }
         // object_given is what read_model and the --all conflict check test, since object itself
         // always holds a value.
         options.object_given = true;
         return true;
     }},
    {"--convert=",
     [](const std::string& value, Options& options, std::string& error) {
         if (!convertible(value)) {
             error = "--convert needs a file name ending in " + std::string(kConvertExtensions) +
                     ", not '" + value + "'";
             return false;
         }
         options.convert_path = value;
         return true;
     }},
    {"--up=",
     [](const std::string& value, Options& options, std::string& error) {
         if (value != "y" && value != "z") {
             error = "unknown up axis '" + value + "' (use y or z)";
             return false;
         }
         // A later --up overrides an earlier one, as with every value option.
         options.up_z = value == "z";
         return true;
     }},
    {"--scale=",
     [](const std::string& value, Options& options, std::string& error) {
         if (!bounded_number(value, 1, kMaxScale, options.scale)) {
             error = "--scale needs a whole number from 1 to " + std::to_string(kMaxScale) +
                     ", not '" + value + "'";
             return false;
         }
         return true;
     }},
    {"--threads=",
     [](const std::string& value, Options& options, std::string& error) {
         if (!bounded_number(value, 1, kMaxThreads, options.threads)) {
             error = "--threads needs a whole number from 1 to " + std::to_string(kMaxThreads) + ", not '" +
                     value + "'";
             return false;
         }
         return true;
     }},
    {"--aspect=",
     [](const std::string& value, Options& options, std::string& error) {
         if (value == "square") {
             options.aspect = platform::PixelAspect::square;
         } else if (value == "4:3") {
             options.aspect = platform::PixelAspect::monitor;
         } else {
             error = "unknown aspect '" + value + "' (use square or 4:3)";
             return false;
         }
         return true;
     }},
    {"--frames=",
     [](const std::string& value, Options& options, std::string& error) {
         return required_name(value, "--frames", "folder name", options.frames_dir, error);
     }},
    {"--save-mesh=",
     [](const std::string& value, Options& options, std::string& error) {
         return required_name(value, "--save-mesh", "file name", options.save_mesh, error);
     }},
};

// One word beginning with "--" (other than "--" itself), looked up in the
// two tables.
bool apply_option(std::string_view word, Options& options, std::string& error) {
    // Flags match whole words only: "--help=x" falls through to the prefix table, matches nothing
    // there and is reported as unknown.
    for (const FlagOption& flag : kFlagOptions) {
        if (word == flag.word) {
            options.*flag.field = true;
            return true;
        }
    }
    std::string value;
    for (const ValueOption& option : kValueOptions) {
        // The first matching prefix handles the word; every prefix ends in '=', so "--scale"
        // without '=' matches none and is unknown.
        if (value_of(word, option.prefix, value)) return option.apply(value, options, error);
    }
    error = "unknown option '" + std::string(word) + "'";
    return false;
}

}  // namespace

bool parse_options(int argc, const char* const* argv, Options& options, std::string& error) {
    bool options_ended = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view word = argv[i];
        // -h and -i count only before "--"; after it they are positional.
        if (!options_ended && word == "-h") {
            options.help = true;
        } else if (!options_ended && word == "-i") {
            options.interactive = true;
        } else if (options_ended || word.substr(0, 2) != "--") {
            options.positional.emplace_back(word);
        } else if (word == "--") {
            options_ended = true;
        } else if (!apply_option(word, options, error)) {
            return false;
        }
    }
    // The checks run after all words are read, so the order of options on the command line does
    // not matter.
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
    // The turntable loop only applies to a recording, so it needs --record.
    if (options.turntable && options.record_path.empty()) {
        error = "--turntable needs --record=FILE.gif";
        return false;
    }
    return true;
}

// Reads like atoi: leading whitespace, an optional sign, then digits up to the first other
// character; no digits gives 0, and "2x" gives 2.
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
        // The magnitude is clamped at 2^31 so long digit runs cannot overflow; negated, it is
        // exactly INT32_MIN.
        if (magnitude > 2147483648LL) magnitude = 2147483648LL;
    }
    std::int64_t v = negative ? -magnitude : magnitude;
    // Only the positive side needs clamping: "99999999999" gives 2147483647.
    if (v > 2147483647LL) v = 2147483647LL;
    return static_cast<std::int32_t>(v);
}

std::int32_t shading_argument(const std::string& text, bool& has_digits) {
    // The named words count as having digits; for everything else has_digits is recomputed below.
    has_digits = true;
    const std::string word = lower(text);
    // Words are lowered but not trimmed, so " flat" matches none of them, falls to parse_shading
    // and gives 0 with has_digits false.
    if (word == "none") return 0;
    if (word == "flat" || word == "lambert") return 1;
    if (word == "gouraud") return 2;
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    // True when a digit follows the optional whitespace and sign: "-1" gives true, " -x" gives
    // false.
    has_digits = i < text.size() && text[i] >= '0' && text[i] <= '9';
    return parse_shading(text);
}

std::vector<std::string> positional_warnings(const std::vector<std::string>& positional) {
    std::vector<std::string> warnings;
    // A shading is checked only when one was given after the file.
    if (positional.size() >= 2) {
        bool has_digits = true;
        // The value is thrown away; only has_digits matters here.
        shading_argument(positional[1], has_digits);
        if (!has_digits) {
            warnings.push_back("warning: shading '" + positional[1] +
                               "' is not a number; using 0 (use 0, 1, 2, none, flat or gouraud)");
        }
    }
    // Every positional after the file and the shading draws one warning each and is otherwise
    // ignored.
    for (std::size_t i = 2; i < positional.size(); ++i) {
        warnings.push_back("warning: '" + positional[i] + "' ignored (a file and a shading are read)");
    }
    return warnings;
}

}  // namespace app
