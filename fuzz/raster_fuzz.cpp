// Fuzz target: the drawing primitives fed arbitrary coordinates, shades,
// colours and sizes, values at and beyond every limit included (columns
// beyond 16 bits, rows far outside the surface, spans of any width).
//
// The input is a list of operations on a 320x200 offscreen surface fenced by
// guard bytes (and on the screen). After each operation:
// - no guard byte has changed, and the surface that is not the target has
//   not changed at all;
// - vga_plot changed at most its own pixel, vga_hline exactly its clipped
//   run of its row;
// - vga_shade_span changed only its row, only columns inside its clipped
//   ends, never column 319;
// - a triangle changed only rows between its top and bottom vertex, never
//   column 319;
// - triangles and spans drew exactly what the reference rasterizer
//   (display/raster_reference.h) draws;
// - a Gouraud triangle whose three shades are equal drew exactly what the
//   flat fill draws with that colour.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "display/raster.h"
#include "display/raster_reference.h"
#include "display/vga.h"
#include "fuzz/fuzz_support.h"

namespace {

using Pixels = std::vector<std::uint8_t>;

struct World {
    fuzz::HeadlessMachine headless;
    fuzz::GuardedSurface offscreen;
    bool on_screen = false;

    World() { vga_open(offscreen.pixels()); }
    std::uint8_t* target() { return on_screen ? headless.machine.video_memory() : offscreen.pixels(); }
    std::uint8_t* other() { return on_screen ? offscreen.pixels() : headless.machine.video_memory(); }
};

World& world() {
    static World w;
    return w;
}

Pixels snapshot(const std::uint8_t* p) { return Pixels(p, p + kSurfaceBytes); }

// The picture drawn must be what the reference draws over `before`.
template <class Draw>
void expect_reference(const Pixels& before, const std::uint8_t* after, Draw reference, const char* what) {
    Pixels expected = before;
    reference(expected.data());
    if (std::memcmp(expected.data(), after, kSurfaceBytes) != 0) fuzz::fail(what);
}

// Rows [first, last] (clamped to the surface) may differ; nothing else.
void expect_rows_only(const Pixels& before, const std::uint8_t* after, std::int64_t first,
                      std::int64_t last) {
    for (int r = 0; r < kSurfaceHeight; ++r) {
        if (r >= first && r <= last) continue;
        if (std::memcmp(before.data() + r * kSurfaceWidth, after + r * kSurfaceWidth,
                        kSurfaceWidth) != 0)
            fuzz::fail("a row outside the primitive's rows changed");
    }
}

void expect_column_319_kept(const Pixels& before, const std::uint8_t* after) {
    for (int r = 0; r < kSurfaceHeight; ++r) {
        const int i = r * kSurfaceWidth + kSurfaceWidth - 1;
        if (before[i] != after[i]) fuzz::fail("a fill wrote column 319");
    }
}

void flat(fuzz::Input& in, World& w) {
    std::int32_t v[7];
    for (auto& x : v) x = in.value();
    const Pixels before = snapshot(w.target());
    vga_flat_triangle(v[0], v[1], v[2], v[3], v[4], v[5], v[6]);
    const std::int64_t top = std::min({v[1], v[3], v[5]});
    const std::int64_t bottom = std::max({v[1], v[3], v[5]});
    expect_rows_only(before, w.target(), top, bottom);
    expect_column_319_kept(before, w.target());
    expect_reference(before, w.target(), [&](std::uint8_t* p) {
        raster_reference::flat_triangle(p, v[0], v[1], v[2], v[3], v[4], v[5], v[6]);
    }, "the flat fill differs from the reference");
}

void shade(fuzz::Input& in, World& w) {
    std::int32_t v[9];
    for (auto& x : v) x = in.value();
    const Pixels before = snapshot(w.target());
    vga_shade_triangle(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]);
    const std::int64_t top = std::min({v[1], v[4], v[7]});
    const std::int64_t bottom = std::max({v[1], v[4], v[7]});
    expect_rows_only(before, w.target(), top, bottom);
    expect_column_319_kept(before, w.target());
    expect_reference(before, w.target(), [&](std::uint8_t* p) {
        raster_reference::shade_triangle(p, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]);
    }, "the Gouraud fill differs from the reference");
}

void span(fuzz::Input& in, World& w) {
    std::int32_t v[5];
    for (auto& x : v) x = in.value();
    // Half the time a row on the surface, so that the columns get exercised.
    if (in.byte() & 1) v[4] = static_cast<std::int32_t>(static_cast<std::uint32_t>(v[4]) % 200u);
    const Pixels before = snapshot(w.target());
    vga_shade_span(v[0], v[1], v[2], v[3], v[4]);
    expect_rows_only(before, w.target(), v[4], v[4]);
    expect_column_319_kept(before, w.target());
    expect_reference(before, w.target(), [&](std::uint8_t* p) {
        raster_reference::shade_span(p, v[0], v[1], v[2], v[3], v[4]);
    }, "vga_shade_span differs from the reference");
    if (v[4] >= 0 && v[4] < kSurfaceHeight) {
        const std::int64_t lo = std::max<std::int64_t>(std::min(v[0], v[2]), 0);
        const std::int64_t hi = std::min<std::int64_t>(std::max(v[0], v[2]), kSurfaceWidth - 1);
        const std::uint8_t* row = w.target() + v[4] * kSurfaceWidth;
        for (int c = 0; c < kSurfaceWidth; ++c) {
            if ((c < lo || c >= hi) && row[c] != before[v[4] * kSurfaceWidth + c])
                fuzz::fail("vga_shade_span wrote outside its ends");
        }
    }
}

void hline(fuzz::Input& in, World& w) {
    std::int32_t v[4];
    for (auto& x : v) x = in.value();
    if (in.byte() & 1) v[2] = static_cast<std::int32_t>(static_cast<std::uint32_t>(v[2]) % 200u);
    Pixels expected = snapshot(w.target());
    if (v[2] >= 0 && v[2] < kSurfaceHeight) {
        const std::int64_t lo = std::max<std::int64_t>(std::min(v[0], v[1]), 0);
        const std::int64_t hi = std::min<std::int64_t>(std::max(v[0], v[1]), kSurfaceWidth);
        for (std::int64_t c = lo; c < hi; ++c)
            expected[static_cast<std::size_t>(v[2] * kSurfaceWidth + c)] =
                static_cast<std::uint8_t>(v[3]);
    }
    vga_hline(v[0], v[1], v[2], v[3]);
    if (std::memcmp(expected.data(), w.target(), kSurfaceBytes) != 0)
        fuzz::fail("vga_hline differs from its clipped run");
}

void plot(fuzz::Input& in, World& w) {
    std::int32_t v[3];
    for (auto& x : v) x = in.value();
    if (in.byte() & 1) {
        v[0] = static_cast<std::int32_t>(static_cast<std::uint32_t>(v[0]) % 320u);
        v[1] = static_cast<std::int32_t>(static_cast<std::uint32_t>(v[1]) % 200u);
    }
    Pixels expected = snapshot(w.target());
    if (v[0] >= 0 && v[0] < kSurfaceWidth && v[1] >= 0 && v[1] < kSurfaceHeight)
        expected[static_cast<std::size_t>(v[1] * kSurfaceWidth + v[0])] = static_cast<std::uint8_t>(v[2]);
    vga_plot(v[0], v[1], v[2]);
    if (std::memcmp(expected.data(), w.target(), kSurfaceBytes) != 0)
        fuzz::fail("vga_plot differs from its one pixel");
}

// The Gouraud fill with three equal shades against the flat fill.
void same_shades(fuzz::Input& in, World& w) {
    std::int32_t v[7];
    for (auto& x : v) x = in.value();
    const Pixels before = snapshot(w.target());
    vga_flat_triangle(v[0], v[1], v[2], v[3], v[4], v[5], v[6]);
    const Pixels flat_result = snapshot(w.target());
    std::memcpy(w.target(), before.data(), kSurfaceBytes);
    vga_shade_triangle(v[0], v[1], v[6], v[2], v[3], v[6], v[4], v[5], v[6]);
    if (std::memcmp(flat_result.data(), w.target(), kSurfaceBytes) != 0)
        fuzz::fail("equal shades differ from the flat fill");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    World& w = world();
    fuzz::Input in(data, size);
    // Start from a known picture: a colour per row, so that writes show.
    w.on_screen = false;
    vga_select(1);
    for (int r = 0; r < kSurfaceHeight; ++r) {
        std::memset(w.offscreen.pixels() + r * kSurfaceWidth, r + 7, kSurfaceWidth);
        std::memset(w.headless.machine.video_memory() + r * kSurfaceWidth, r + 11, kSurfaceWidth);
    }
    int ops = 0;
    while (!in.empty() && ops++ < 64) {
        const std::uint8_t* other = w.other();
        const Pixels other_before = snapshot(other);
        switch (in.byte() % 7) {
            case 0: flat(in, w); break;
            case 1: shade(in, w); break;
            case 2: span(in, w); break;
            case 3: hline(in, w); break;
            case 4: plot(in, w); break;
            case 5: same_shades(in, w); break;
            default:
                w.on_screen = (in.byte() & 1) != 0;
                vga_select(w.on_screen ? 0 : 1);
                break;
        }
        if (!w.offscreen.check()) fuzz::fail("a guard byte around the surface changed");
        if (std::memcmp(other_before.data(), other, kSurfaceBytes) != 0)
            fuzz::fail("the surface that is not the target changed");
    }
    return 0;
}
