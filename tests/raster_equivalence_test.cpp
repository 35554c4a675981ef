// The triangle fills against the reference rasterizer
// (display/raster_reference.h), the edge-table walk they replace. Random
// triangles, from tiny ones on the surface to corners far outside the
// 16-bit column range and above row 0, must give the same bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "display/raster.h"
#include "display/raster_reference.h"
#include "display/vga.h"
#include "fixed/wrap.h"
#include "platform/machine.h"
#include "machine_fixture.h"
#include "test_rng.h"

namespace {

using fixed::i32;
using fixed::u32;

// The reference rasterizer drawing into the expected surface.
struct Reference {
    std::uint8_t* target = nullptr;
    void flat(i32 x0, i32 y0, i32 x1, i32 y1, i32 x2, i32 y2, i32 colour) {
        raster_reference::flat_triangle(target, x0, y0, x1, y1, x2, y2, colour);
    }
    void shade(i32 x0, i32 y0, i32 s0, i32 x1, i32 y1, i32 s1, i32 x2, i32 y2, i32 s2) {
        raster_reference::shade_triangle(target, x0, y0, s0, x1, y1, s1, x2, y2, s2);
    }
    void span(i32 xa, i32 sa, i32 xb, i32 sb, i32 row) { raster_reference::shade_span(target, xa, sa, xb, sb, row); }
};

// ------------------------------------------------------------- the cases

// Coordinates of several scales: on the surface, around it, across the
// 16-bit column range, anywhere in 32 bits, and the extremes.
i32 coordinate(Rng& rng, int scale) {
    static constexpr i32 kExtremes[] = {INT32_MIN, INT32_MIN + 1, -65536, -32769, -32768, -1, 0,
                                        199, 200, 319, 320, 32767, 32768, 65535, INT32_MAX};
    switch (scale) {
        case 0: return rng.in(-8, 330);
        case 1: return rng.in(-400, 700);
        case 2: return rng.in(-70000, 70000);
        case 3: return static_cast<i32>(static_cast<u32>(rng.next()));
        default: return kExtremes[rng.next() % std::size(kExtremes)];
    }
}

// A small triangle near a random point, as a big mesh gives them.
void small_triangle(Rng& rng, i32 v[6]) {
    const i32 cx = rng.in(-10, 330), cy = rng.in(-10, 210);
    for (int k = 0; k < 3; ++k) {
        v[2 * k] = cx + rng.in(-4, 4);
        v[2 * k + 1] = cy + rng.in(-3, 3);
    }
}

class RasterEquivalence : public testing::Test {
protected:
    RasterEquivalence() {
        vga_open(offscreen.data());
        vga_select(1);
    }
    ~RasterEquivalence() override { vga_close(); }

    // Fills both surfaces with the same noise.
    void noise(Rng& rng, Reference& ref) {
        for (auto& b : offscreen) b = static_cast<std::uint8_t>(rng.next());
        expected = offscreen;
        ref.target = expected.data();
    }

    TestMachine test_machine;
    std::vector<std::uint8_t> offscreen = std::vector<std::uint8_t>(kSurfaceBytes);
    std::vector<std::uint8_t> expected;
};

TEST_F(RasterEquivalence, FlatAndGouraudTrianglesMatchTheTableWalk) {
    Rng rng{0x2545F4914F6CDD1Dull};
    Reference ref;
    noise(rng, ref);
    for (int trial = 0; trial < 6000; ++trial) {
        i32 v[6];
        if (trial % 3 == 0) {
            small_triangle(rng, v);
        } else {
            // Mixed scales per coordinate; big ones less often, since they
            // cost whole-surface fills.
            for (i32& c : v) c = coordinate(rng, static_cast<int>(rng.next() % 5));
        }
        const i32 shade_scale = static_cast<int>(rng.next() % 4);
        i32 s[3];
        for (i32& c : s) c = shade_scale == 0 ? rng.in(0, 20) : coordinate(rng, shade_scale + 1);
        const i32 colour = coordinate(rng, 3);
        if (trial % 2 == 0) {
            ref.flat(v[0], v[1], v[2], v[3], v[4], v[5], colour);
            vga_flat_triangle(v[0], v[1], v[2], v[3], v[4], v[5], colour);
        } else {
            ref.shade(v[0], v[1], s[0], v[2], v[3], s[1], v[4], v[5], s[2]);
            vga_shade_triangle(v[0], v[1], s[0], v[2], v[3], s[1], v[4], v[5], s[2]);
        }
        ASSERT_TRUE(std::memcmp(offscreen.data(), expected.data(), kSurfaceBytes) == 0)
            << "trial " << trial << ": (" << v[0] << ", " << v[1] << ", " << s[0] << ") (" << v[2] << ", "
            << v[3] << ", " << s[1] << ") (" << v[4] << ", " << v[5] << ", " << s[2] << ")";
        if (trial % 500 == 499) noise(rng, ref);
    }
}

// Every triangle whose corners lie in a box of 9 columns and 4 rows, at
// places around the surface's edges where the small-triangle path starts
// and stops being taken, with shades that are equal, a little apart, as far
// apart as that path goes and just beyond it. Each is compared in the
// neighbourhood of its box as soon as it is drawn.
TEST_F(RasterEquivalence, EveryTriangleInASmallBox) {
    Rng rng{4242};
    Reference ref;
    noise(rng, ref);
    struct Place {
        i32 left, top;
    };
    static constexpr Place kPlaces[] = {{0, 0}, {150, 97}, {303, 196}, {304, 100}, {-1, 50}, {200, -1}, {40, 197}};
    struct Shades {
        i32 s0, s1, s2;
    };
    static constexpr Shades kShades[] = {{7, 7, 7}, {5, 6, 5}, {0, 32, 17}, {-3, 29, 10}, {40, 7, 20},
                                         {16383, 16380, 16383}, {16384, 16383, 16383}, {-20000, -20010, -19995}};
    auto same_near = [&](const Place& at) {
        for (i32 r = std::max(at.top - 1, 0); r <= std::min(at.top + 5, 199); ++r) {
            const i32 from = std::max(at.left - 2, 0), to = std::min(at.left + 18, 320);
            const std::size_t offset = static_cast<std::size_t>(r * 320 + from);
            if (std::memcmp(offscreen.data() + offset, expected.data() + offset, static_cast<std::size_t>(to - from))) {
                return false;
            }
        }
        return true;
    };
    constexpr i32 kPlacesInBox = 9 * 4;
    for (const Place& at : kPlaces) {
        for (i32 a = 0; a < kPlacesInBox; ++a) {
            for (i32 b = 0; b < kPlacesInBox; ++b) {
                for (i32 c = 0; c < kPlacesInBox; ++c) {
                    const i32 x0 = at.left + a / 4, y0 = at.top + a % 4;
                    const i32 x1 = at.left + b / 4, y1 = at.top + b % 4;
                    const i32 x2 = at.left + c / 4, y2 = at.top + c % 4;
                    const i32 colour = (a + b + c) & 0xFF;
                    ref.flat(x0, y0, x1, y1, x2, y2, colour);
                    vga_flat_triangle(x0, y0, x1, y1, x2, y2, colour);
                    ASSERT_TRUE(same_near(at)) << "flat (" << x0 << ", " << y0 << ") (" << x1 << ", " << y1
                                               << ") (" << x2 << ", " << y2 << ")";
                    const Shades& s = kShades[static_cast<std::size_t>(a * 7 + b * 3 + c) % std::size(kShades)];
                    ref.shade(x0, y0, s.s0, x1, y1, s.s1, x2, y2, s.s2);
                    vga_shade_triangle(x0, y0, s.s0, x1, y1, s.s1, x2, y2, s.s2);
                    ASSERT_TRUE(same_near(at)) << "shaded (" << x0 << ", " << y0 << ", " << s.s0 << ") (" << x1
                                               << ", " << y1 << ", " << s.s1 << ") (" << x2 << ", " << y2 << ", "
                                               << s.s2 << ")";
                }
            }
        }
    }
    EXPECT_TRUE(std::memcmp(offscreen.data(), expected.data(), kSurfaceBytes) == 0);
}

TEST_F(RasterEquivalence, BatchesDrawAsSingleCalls) {
    Rng rng{77};
    Reference ref;
    noise(rng, ref);
    std::vector<FlatTriangle> flat;
    std::vector<ShadeTriangle> shaded;
    for (int i = 0; i < 300; ++i) {
        i32 v[6];
        small_triangle(rng, v);
        flat.push_back({v[0], v[1], v[2], v[3], v[4], v[5], rng.in(0, 255)});
        small_triangle(rng, v);
        shaded.push_back({v[0], v[1], rng.in(0, 20), v[2], v[3], rng.in(0, 20), v[4], v[5], rng.in(0, 20)});
    }
    for (const auto& t : flat) ref.flat(t.x0, t.y0, t.x1, t.y1, t.x2, t.y2, t.colour);
    for (const auto& t : shaded) ref.shade(t.x0, t.y0, t.shade0, t.x1, t.y1, t.shade1, t.x2, t.y2, t.shade2);
    vga_flat_triangles(flat);
    vga_shade_triangles(shaded);
    EXPECT_TRUE(std::memcmp(offscreen.data(), expected.data(), kSurfaceBytes) == 0);
}

TEST_F(RasterEquivalence, ShadeSpansMatch) {
    Rng rng{99};
    Reference ref;
    noise(rng, ref);
    for (int trial = 0; trial < 4000; ++trial) {
        const int scale = static_cast<int>(rng.next() % 5);
        const i32 xa = coordinate(rng, scale == 3 ? 2 : scale), xb = coordinate(rng, scale == 3 ? 2 : scale);
        const i32 sa = coordinate(rng, static_cast<int>(rng.next() % 5));
        const i32 sb = coordinate(rng, static_cast<int>(rng.next() % 5));
        const i32 row = rng.in(-2, 201);
        if (row >= 0 && row <= 199) ref.span(xa, sa, xb, sb, row);
        vga_shade_span(xa, sa, xb, sb, row);
        ASSERT_TRUE(std::memcmp(offscreen.data(), expected.data(), kSurfaceBytes) == 0)
            << "trial " << trial << ": " << xa << " " << sa << " " << xb << " " << sb << " row " << row;
    }
}

// Drawing by bands of rows (as the threads of a frame do): the bands of a
// split, drawn one after the other, give the reference's bytes, on the
// random triangles above and on every small-box shape cut by a band edge.
// Each band is also drawn alone, and must leave the rows outside it alone
// (drawn one after the other, a band writing the same bytes into another's
// rows would pass unseen). The splits have one-row bands, bands at the surface's edges and edges
// inside the small-triangle boxes.
// Draws each band of the split alone onto the surface as it was before:
// the band's rows (among rows first..last) must become expected's, the
// others stay. Then the surface is left as all the bands make it. False
// when a band is wrong.
template <class Draw>
bool draw_by_bands(std::vector<std::uint8_t>& surface, const std::vector<std::uint8_t>& expected,
                   const std::vector<RowBand>& split, i32 first, i32 last, Draw draw) {
    first = std::max(first, 0);
    last = std::min(last, 199);
    const auto from = static_cast<std::ptrdiff_t>(first * 320), to = static_cast<std::ptrdiff_t>((last + 1) * 320);
    const std::vector<std::uint8_t> before(surface.begin() + from, surface.begin() + to);
    bool right = true;
    for (const RowBand& band : split) {
        std::copy(before.begin(), before.end(), surface.begin() + from);
        draw(band);
        for (i32 r = first; r <= last; ++r) {
            const bool inside = r >= band.first && r <= band.last;
            const std::uint8_t* want = inside ? expected.data() + r * 320 : before.data() + (r - first) * 320;
            right = right && std::memcmp(want, surface.data() + r * 320, 320) == 0;
        }
    }
    std::copy(before.begin(), before.end(), surface.begin() + from);
    for (const RowBand& band : split) draw(band);
    return right;
}

const std::vector<std::vector<RowBand>> kSplits = {
    {{0, 199}},
    {{0, 0}, {1, 56}, {57, 57}, {58, 198}, {199, 199}},
    {{0, 98}, {99, 99}, {100, 199}},
    {{0, 97}, {98, 101}, {102, 199}},
};

TEST_F(RasterEquivalence, BandsOfRowsMakeTheWholeTriangle) {
    Rng rng{0x9E3779B97F4A7C15ull};
    Reference ref;
    noise(rng, ref);
    for (int trial = 0; trial < 3000; ++trial) {
        i32 v[6];
        if (trial % 2 == 0) {
            small_triangle(rng, v);
        } else {
            for (i32& c : v) c = coordinate(rng, static_cast<int>(rng.next() % 5));
        }
        i32 s[3];
        const int shade_scale = static_cast<int>(rng.next() % 4);
        for (i32& c : s) c = shade_scale == 0 ? rng.in(0, 20) : coordinate(rng, shade_scale + 1);
        const std::vector<RowBand>& split = kSplits[static_cast<std::size_t>(trial) % kSplits.size()];
        const FlatTriangle flat{v[0], v[1], v[2], v[3], v[4], v[5], coordinate(rng, 3)};
        const ShadeTriangle shaded{v[0], v[1], s[0], v[2], v[3], s[1], v[4], v[5], s[2]};
        bool kept = true;
        if (trial % 4 < 2) {
            ref.flat(v[0], v[1], v[2], v[3], v[4], v[5], flat.colour);
            kept = draw_by_bands(offscreen, expected, split, 0, 199, [&](RowBand band) { vga_flat_triangles({&flat, 1}, band); });
        } else {
            ref.shade(v[0], v[1], s[0], v[2], v[3], s[1], v[4], v[5], s[2]);
            kept = draw_by_bands(offscreen, expected, split, 0, 199,
                                 [&](RowBand band) { vga_shade_triangles({&shaded, 1}, band); });
        }
        ASSERT_TRUE(kept) << "trial " << trial << ": a band drawn alone is wrong";
        ASSERT_TRUE(std::memcmp(offscreen.data(), expected.data(), kSurfaceBytes) == 0)
            << "trial " << trial << ": (" << v[0] << ", " << v[1] << ", " << s[0] << ") (" << v[2] << ", "
            << v[3] << ", " << s[1] << ") (" << v[4] << ", " << v[5] << ", " << s[2] << ")";
        if (trial % 500 == 499) noise(rng, ref);
    }
}

TEST_F(RasterEquivalence, SmallTrianglesCutByBandEdges) {
    Rng rng{31337};
    Reference ref;
    noise(rng, ref);
    // Box rows 97..100 against the edges of kSplits[2] and [3]; rows 0..3
    // against kSplits[1].
    struct Place {
        i32 left, top;
        std::size_t split;
    };
    static constexpr Place kPlaces[] = {{150, 97, 2}, {20, 97, 3}, {300, 0, 1}, {5, 196, 1}};
    constexpr i32 kPlacesInBox = 9 * 4;
    for (const Place& at : kPlaces) {
        const std::vector<RowBand>& split = kSplits[at.split];
        for (i32 a = 0; a < kPlacesInBox; ++a) {
            for (i32 b = 0; b < kPlacesInBox; ++b) {
                for (i32 c = 0; c < kPlacesInBox; ++c) {
                    const FlatTriangle flat{at.left + a / 4, at.top + a % 4, at.left + b / 4, at.top + b % 4,
                                            at.left + c / 4, at.top + c % 4, (a + b + c) & 0xFF};
                    const i32 s0 = (a * 3) % 40, s1 = (b * 5) % 40, s2 = c % 2 ? s0 : (c * 7) % 40;
                    const ShadeTriangle shaded{flat.x0, flat.y0, s0, flat.x1, flat.y1, s1, flat.x2, flat.y2, s2};
                    ref.flat(flat.x0, flat.y0, flat.x1, flat.y1, flat.x2, flat.y2, flat.colour);
                    ASSERT_TRUE(draw_by_bands(offscreen, expected, split, at.top, at.top + 3, [&](RowBand band) {
                        vga_flat_triangles({&flat, 1}, band);
                    })) << "flat " << a << " " << b << " " << c << " wrong in a band";
                    ref.shade(shaded.x0, shaded.y0, s0, shaded.x1, shaded.y1, s1, shaded.x2, shaded.y2, s2);
                    ASSERT_TRUE(draw_by_bands(offscreen, expected, split, at.top, at.top + 3, [&](RowBand band) {
                        vga_shade_triangles({&shaded, 1}, band);
                    })) << "shaded " << a << " " << b << " " << c << " wrong in a band";
                }
            }
            // Compared a box at a time: the whole surface each time would
            // cost more than the drawing.
            ASSERT_TRUE(std::memcmp(offscreen.data(), expected.data(), kSurfaceBytes) == 0)
                << "box at (" << at.left << ", " << at.top << "), first corner " << a;
        }
    }
}

}  // namespace
