// The triangle fills against a plain transcription of the edge-table
// rasterizer they replace: the 16.16 walk of each edge into a table per
// row, P0 -> P1 last, then one run (or one 8.8 shade span) per row. Random
// triangles, from tiny ones on the surface to corners far outside the
// 16-bit column range and above row 0, must give the same bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "display/raster.h"
#include "display/vga.h"
#include "fixed/wrap.h"
#include "platform/machine.h"
#include "test_rng.h"

namespace {

using fixed::add32;
using fixed::div32;
using fixed::i32;
using fixed::mul32;
using fixed::sub32;
using fixed::u32;

// ------------------------------------------------------ the transcription

struct Corner {
    i32 x, y, shade;
};

struct Reference {
    std::array<i32, 200> left_x{}, right_x{}, left_shade{}, right_shade{};
    std::uint8_t* target;

    static void sort(Corner v[3]) {
        const Corner first = v[0].y > v[1].y ? v[1] : v[0];
        const Corner last = v[0].y > v[1].y ? v[0] : v[1];
        const Corner v2 = v[2];
        if (v2.y <= first.y) {
            v[0] = v2, v[1] = first, v[2] = last;
        } else if (v2.y <= last.y) {
            v[0] = first, v[1] = v2, v[2] = last;
        } else {
            v[0] = first, v[1] = last, v[2] = v2;
        }
    }

    // Rows above the surface add the slope to acc without carrying; the
    // k0 steps of them are taken in one 32-bit product.
    static void walk(i32 vs, i32 rs, i32 ve, i32 re, std::array<i32, 200>& table) {
        const i32 dy = sub32(re, rs);
        if (dy <= 0) return;
        const i32 slope = div32(mul32(sub32(ve, vs), 65536), dy);
        std::int64_t k = 0;
        if (rs < 0) {
            k = -static_cast<std::int64_t>(rs);
            if (k > dy) return;
        }
        i32 acc = static_cast<i32>(static_cast<u32>(k) * static_cast<u32>(slope));
        i32 value = vs;
        for (; k <= dy; ++k) {
            const std::int64_t r = rs + k;
            if (r > 199) break;
            value = static_cast<std::int16_t>(static_cast<std::uint16_t>(add32(value, acc >> 16)));
            acc &= 0xFFFF;
            table[static_cast<std::size_t>(r)] = value;
            acc = add32(acc, slope);
        }
    }

    bool rows(const Corner p[3], i32& top, i32& bottom) const {
        if (p[0].y > 199 || p[2].y < 0) return false;
        if (sub32(p[2].y, p[0].y) <= 0) return false;
        top = std::max(p[0].y, 0);
        bottom = std::min(p[2].y, 199);
        return true;
    }

    void flat(i32 x0, i32 y0, i32 x1, i32 y1, i32 x2, i32 y2, i32 colour) {
        Corner p[3] = {{x0, y0, 0}, {x1, y1, 0}, {x2, y2, 0}};
        sort(p);
        i32 top, bottom;
        if (!rows(p, top, bottom)) return;
        walk(p[0].x, p[0].y, p[2].x, p[2].y, left_x);
        walk(p[1].x, p[1].y, p[2].x, p[2].y, right_x);
        walk(p[0].x, p[0].y, p[1].x, p[1].y, right_x);
        for (i32 r = top; r <= bottom; ++r) {
            i32 lo = std::min(left_x[r], right_x[r]), hi = std::max(left_x[r], right_x[r]);
            if (lo > 319 || hi < 0) continue;
            hi = std::min(hi, 319);
            lo = std::max(lo, 0);
            for (i32 c = lo; c < hi; ++c) target[r * 320 + c] = static_cast<std::uint8_t>(colour);
        }
    }

    void span(i32 xa, i32 sa, i32 xb, i32 sb, i32 row) {
        i32 lo = xa, slo = sa, hi = xb, shi = sb;
        if (!(xb > xa)) lo = xb, slo = sb, hi = xa, shi = sa;
        if (lo < 0) lo = 0;
        if (lo >= 320) return;
        if (hi >= 319) hi = 319;
        if (hi < 0) return;
        const i32 count = hi - lo;
        if (count == 0) return;
        const i32 step = div32(mul32(sub32(shi, slo), 256), count);
        i32 s = mul32(slo, 256);
        for (i32 i = 0; i < count; ++i) {
            target[row * 320 + lo + i] = static_cast<std::uint8_t>(static_cast<u32>(s) >> 8);
            s = add32(s, step);
        }
    }

    void shade(i32 x0, i32 y0, i32 s0, i32 x1, i32 y1, i32 s1, i32 x2, i32 y2, i32 s2) {
        Corner p[3] = {{x0, y0, s0}, {x1, y1, s1}, {x2, y2, s2}};
        sort(p);
        i32 top, bottom;
        if (!rows(p, top, bottom)) return;
        walk(p[0].x, p[0].y, p[2].x, p[2].y, left_x);
        walk(p[1].x, p[1].y, p[2].x, p[2].y, right_x);
        walk(p[0].x, p[0].y, p[1].x, p[1].y, right_x);
        walk(p[0].shade, p[0].y, p[2].shade, p[2].y, left_shade);
        walk(p[1].shade, p[1].y, p[2].shade, p[2].y, right_shade);
        walk(p[0].shade, p[0].y, p[1].shade, p[1].y, right_shade);
        for (i32 r = top; r <= bottom; ++r) span(left_x[r], left_shade[r], right_x[r], right_shade[r], r);
    }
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
    RasterEquivalence() : keyboard({}), machine(clock, keyboard, false), scope(machine) {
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

    platform::ManualClock clock;
    platform::ScriptedKeyboard keyboard;
    platform::Machine machine;
    platform::MachineScope scope;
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

}  // namespace
