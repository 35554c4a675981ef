// The viewer: palette ramp, still frame, key wait, the spinning loop and the
// frame-rate report. Uses the installed platform machine for keys and time.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "scene/mesh.h"

namespace app {

constexpr std::int32_t kFrameCap = 1000;
constexpr double kReportTicksPerSecond = 18.2;

// Runs the whole display sequence on mesh, drawing the loop frames into
// offscreen (64000 bytes), and prints the rate line ("%f\n") to out.
void run_viewer(scene::Mesh& mesh, std::uint8_t* offscreen, std::int32_t shading,
                std::ostream& out);

// The report's rate: frame_count * 18.2 / elapsed ticks (unsigned 32-bit
// difference). When no tick has elapsed, frame_count over the precise elapsed
// seconds; if even that is zero, as if one tick had elapsed.
double frame_rate(std::int32_t frame_count, std::uint32_t start_ticks, std::uint32_t end_ticks,
                  double elapsed_seconds);

// Palette ramp: entries 1..17 with 6-bit levels red 20+k, green 10+k,
// blue 20+k. Faces of colour 1 shade into these entries.
void load_palette_ramp();

// "%f\n" of the rate.
std::string rate_line(double rate);

}  // namespace app
