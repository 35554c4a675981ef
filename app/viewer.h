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

constexpr std::int32_t kFrameCap = 1000;
constexpr double kReportTicksPerSecond = 18.2;

// Runs the whole display sequence on mesh, drawing the loop frames into
// offscreen (64000 bytes), and prints the rate line ("%f\n") to out.
// ramps: the hues of the shade ramps the faces' colours lead to (ramp r on
// entries 1 + 17r .. 17 + 17r); empty for the viewer's own ramp alone.
// Every shade offset lies in 0..16 (doc/design.md, Formats, "Ramps"), so a
// face of colour 1 + 17r stays on ramp r.
void run_viewer(scene::Mesh& mesh, std::uint8_t* offscreen, std::int32_t shading,
                std::ostream& out, const std::vector<formats::Hue>& ramps = {});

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
