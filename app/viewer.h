// The viewer: palette ramp, still frame, key wait, the spinning loop and the
// frame-rate report. Uses the installed platform machine for keys and time.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "formats/model.h"
#include "scene/mesh.h"

namespace app {

// Spin steps in whole degrees per loop frame, about x, y and z (the
// viewer's loop and the interactive mode's alike).
constexpr std::int32_t kStepX = -2;
constexpr std::int32_t kStepY = 4;
constexpr std::int32_t kStepZ = -6;

// Faces' cull modes: hide the faces turned away from the viewer, or none.
constexpr std::int32_t kCullTowardViewer = 2;
constexpr std::int32_t kCullNone = 0;

constexpr std::int32_t kFrameCap = 1000;
constexpr double kReportTicksPerSecond = 18.2;

// Runs the whole display sequence on mesh, drawing the loop frames into
// offscreen (64000 bytes), and prints the rate line ("%f\n") to out.
// ramps: the hues of the shade ramps the faces' colours lead to (ramp r on
// entries 1 + 17r .. 17 + 17r); empty for the viewer's own ramp alone.
// Every shade offset lies in 0..16 (doc/design.md, Formats, "Ramps"), so a
// face of colour 1 + 17r stays on ramp r.
// two_sided: no face is culled, and faces turned away from the light are
// shaded by the magnitude of the light term (open meshes seen from behind).
// threads: how many threads the loop's frames may use (0: the machine's
// processors); the frames are the same for any number.
void run_viewer(scene::Mesh& mesh, std::uint8_t* offscreen, std::int32_t shading,
                std::ostream& out, const std::vector<formats::Hue>& ramps = {}, bool two_sided = false,
                unsigned threads = 0);

// threads as run_viewer takes it: 0 becomes the machine's processors.
unsigned frame_threads(unsigned threads);

// Whether the unspun mesh would be hard to see at the still frame: the box
// around its projected corners covers less than 2% of the 320x200 screen,
// or more than half of it lies off the screen (or no corner is in front of
// the viewer). extent: the largest side of the corners' bounding box in
// model units. A mesh without faces is never hard to see.
bool mesh_hard_to_see(const scene::Mesh& mesh, std::int64_t& extent);

// The report's rate: frame_count * 18.2 / elapsed ticks (unsigned 32-bit
// difference). When no tick has elapsed, frame_count over the precise elapsed
// seconds; if even that is zero, as if one tick had elapsed.
double frame_rate(std::int32_t frame_count, std::uint32_t start_ticks, std::uint32_t end_ticks,
                  double elapsed_seconds);

// Palette ramp: entries 1..17 with 6-bit levels red 20+k, green 10+k,
// blue 20+k. Faces of colour 1 shade into these entries.
void load_palette_ramp();
// The ramps of several objects (after load_palette_ramp): ramp r's 17
// entries on 1 + 17r .. 17 + 17r, ramp 0 included, in each ramp's hue.
void load_ramps(const std::vector<formats::Hue>& ramps);

// "%f\n" of the rate.
std::string rate_line(double rate);

}  // namespace app
