// The command line: polyspin <file> [shading] [--options]. Words beginning
// with "--" anywhere after the program name are options ("--" alone ends
// them); every other word is positional.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/backend.h"

namespace app {

struct Options {
    std::vector<std::string> positional;  // file, shading, ignored rest
    platform::DisplayKind display = platform::DisplayKind::automatic;
    bool display_given = false;
    bool unpaced = false;
    bool quiet = false;
    bool help = false;
    bool version = false;
    std::string frames_dir;  // empty: no frame capture
    std::string save_mesh;   // empty: no mesh file written
    std::string record_path;      // --record: animated GIF; empty: none
    std::string screenshot_path;  // --screenshot: last frame as PNG; empty: none
    bool turntable = false;       // --turntable: the GIF keeps loop frames 1..180, looping
    std::int32_t object = 1;      // --object: which "Tri-mesh" object to view, from 1
    bool fit = false;             // --fit: scale and centre the mesh to fill the screen
    bool object_given = false;    // --object was on the command line
    bool all = false;             // --all: every mesh object of the scene, one ramp each
    bool info = false;            // --info: list the objects, view nothing
    std::string convert_path;     // --convert: write the objects read here; empty: none
    bool up_z = false;            // --up=z: foreign models are Z-up
    bool interactive = false;     // --interactive, -i: spin until the user quits, with controls
    int scale = 3;                // --scale: initial window size, 320 * scale wide
    platform::PixelAspect aspect = platform::PixelAspect::square;
    int capture_scale = 1;        // --capture-scale: PNG and GIF pixels N x N
    platform::TerminalColours colours = platform::TerminalColours::automatic;  // --colors
    bool two_sided = false;       // --two-sided: draw faces turned away too
    int threads = 0;              // --threads: threads for the frames; 0: the machine's cores
};

// The largest --threads.
constexpr int kMaxThreads = 256;

// The largest --capture-scale: 320 * 8 = 2560 pixels wide.
constexpr int kMaxCaptureScale = 8;
// The extensions --convert writes, as its option error lists them.
extern const char* const kConvertExtensions;

// The largest --scale: 320 * 16 = 5120 pixels wide.
constexpr int kMaxScale = 16;

// Parses argv[1..]. On an unknown or malformed option returns false and sets
// error to a one-line message (without the "polyspin: " prefix).
bool parse_options(int argc, const char* const* argv, Options& options, std::string& error);

// The shading argument as a decimal integer: leading whitespace, an optional
// sign, digits up to the first non-digit; no digits give 0. Values beyond 32
// bits saturate at INT32_MIN or INT32_MAX.
std::int32_t parse_shading(const std::string& text);

// The shading argument as the user meant it: the words none, flat, lambert
// and gouraud (any case) give 0, 1, 1 and 2; anything else is read by
// parse_shading. has_digits is false when that reading found no digit (the
// value is then 0, and worth a warning).
std::int32_t shading_argument(const std::string& text, bool& has_digits);

// The warnings the positional words deserve (a shading without digits, words
// after it), each one line without the "polyspin: " prefix.
std::vector<std::string> positional_warnings(const std::vector<std::string>& positional);

// The two usage lines printed with status 1.
extern const char* const kUsageText;
// --help: the usage lines and the options.
extern const char* const kHelpText;
extern const char* const kVersionText;

}  // namespace app
