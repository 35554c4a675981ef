// Surfaces, palette ports and the two rasterizers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "display/raster.h"
#include "display/vga.h"
#include "machine_fixture.h"

namespace {

// SetUp opens the display on the guarded surface and selects 1. Tests that draw rely on this to
// write into surface rather than the machine's screen memory.
class Display : public ::testing::Test {
protected:
    void SetUp() override {
        vga_open(surface.pixels());
        vga_select(1);
    }
    std::uint8_t at(int c, int r) { return surface.at(c, r); }
    // Columns of row r holding colour k, as [first, last+1), or {-1, -1}.
    std::pair<int, int> run(int r, std::uint8_t k = 0) {
        int first = -1, last = -1;
        for (int c = 0; c < kSurfaceWidth; ++c) {
            const bool hit = k ? at(c, r) == k : at(c, r) != 0;
            if (hit) {
                if (first < 0) first = c;
                last = c;
            }
        }
        return first < 0 ? std::pair{-1, -1} : std::pair{first, last + 1};
    }
    // Counts every pixel of the surface that differs from background.
    int painted(std::uint8_t background = 0) {
        return static_cast<int>(std::count_if(surface.pixels(), surface.pixels() + kSurfaceBytes,
                                              [=](std::uint8_t b) { return b != background; }));
    }
    void clear() { std::memset(surface.pixels(), 0, kSurfaceBytes); }

    TestMachine tm;
    GuardedSurface surface;
};

TEST_F(Display, OpenEntersGraphicsAndClearsBothSurfaces) {
    std::uint8_t* screen = tm.machine.video_memory();
    screen[123] = 9;
    surface.pixels()[456] = 9;
    // Opening again resets the target to the screen, overriding SetUp's selection, and clears both
    // buffers.
    vga_open(surface.pixels());
    EXPECT_EQ(tm.machine.video_mode(), platform::kModeGraphics);
    EXPECT_EQ(screen[123], 0);
    EXPECT_EQ(at(456 % 320, 456 / 320), 0);
    EXPECT_EQ(vga_target(), screen);
    vga_close();
    EXPECT_EQ(tm.machine.video_mode(), platform::kModeText);
}

TEST_F(Display, SelectAndShow) {
    std::uint8_t* screen = tm.machine.video_memory();
    vga_select(2);
    EXPECT_EQ(vga_target(), surface.pixels());
    vga_clear(300);  // low byte: 44
    EXPECT_EQ(at(0, 0), 44);
    EXPECT_EQ(at(319, 199), 44);
    // Selection 0 targets the screen, while 2, like the fixture's 1, targets the surface.
    vga_select(0);
    EXPECT_EQ(vga_target(), screen);
    EXPECT_EQ(screen[0], 0);
    vga_show();  // copies the offscreen buffer whatever the target
    EXPECT_EQ(screen[0], 44);
    EXPECT_EQ(screen[kSurfaceBytes - 1], 44);
    EXPECT_TRUE(surface.check());
}

TEST_F(Display, PlotOnlyOnTheSurface) {
    vga_plot(319, 199, 7);
    EXPECT_EQ(surface.pixels()[kSurfaceBytes - 1], 7);
    vga_plot(0, 0, 0x105);
    EXPECT_EQ(at(0, 0), 5);
    // Each of these lies off the surface and is dropped, including the INT32 pair, whose offset
    // would overflow; only the two plots above count.
    for (auto [c, r] : {std::pair{320, 0}, {0, 200}, {-1, 5}, {5, -1}, {INT32_MIN, INT32_MAX}}) {
        vga_plot(c, r, 9);
    }
    EXPECT_EQ(painted(), 2);
    EXPECT_TRUE(surface.check());
}

TEST_F(Display, HorizontalRunsAreHalfOpenInEitherOrder) {
    // Runs fill [min, max) of the two columns whatever their order, so equal ends draw nothing.
    vga_hline(10, 5, 3, 8);
    EXPECT_EQ(run(3), (std::pair{5, 10}));
    clear();
    vga_hline(5, 10, 3, 8);
    EXPECT_EQ(run(3), (std::pair{5, 10}));
    clear();
    vga_hline(7, 7, 3, 8);
    EXPECT_EQ(painted(), 0);
    vga_hline(0, 320, 199, 1);
    EXPECT_EQ(run(199), (std::pair{0, 320}));
}

TEST_F(Display, HorizontalRunsClipInsteadOfWritingOutside) {
    vga_hline(-50, 400, 0, 3);
    EXPECT_EQ(run(0), (std::pair{0, 320}));
    // Rows 200 and -1 are skipped entirely rather than clipped.
    vga_hline(0, 100, 200, 3);
    vga_hline(0, 100, -1, 3);
    vga_hline(INT32_MIN, INT32_MAX, 5, 4);
    EXPECT_EQ(run(5), (std::pair{0, 320}));
    EXPECT_TRUE(surface.check());
}

TEST_F(Display, PaletteGoesThroughTheAutoAdvancingDac) {
    // The write index is set once, and r, g, b follow through the data port, so entry 1 lands at
    // dac[3..5].
    vga_set_color(1, 21, 11, 21);
    const auto& dac = tm.machine.palette();
    EXPECT_EQ(dac[3], 21);
    EXPECT_EQ(dac[4], 11);
    EXPECT_EQ(dac[5], 21);
    const std::uint8_t colours[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    // The nine bytes land from dac[15], which covers entries 5 to 7.
    vga_set_palette(colours, 5, 7, 0);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(dac[15 + i], colours[i]);
    // Entry 255 is followed by entry 0.
    const std::uint8_t wrap[6] = {10, 11, 12, 13, 14, 15};
    tm.machine.port_out(platform::kPortDacWriteIndex, 255);
    for (auto b : wrap) tm.machine.port_out(platform::kPortDacData, b);
    EXPECT_EQ(dac[765], 10);
    // After entry 255's three bytes the index wraps to 0, so the fourth byte, 13, lands at dac[0].
    EXPECT_EQ(dac[0], 13);
}

TEST_F(Display, ModeSwitchLoadsTheDefaultPalette) {
    const auto& dac = tm.machine.palette();
    // The 16 text colours, the grey ramp, a hue ramp, the black tail.
    EXPECT_EQ(dac[1 * 3 + 2], 42);   // blue
    EXPECT_EQ(dac[15 * 3 + 0], 63);  // white
    EXPECT_EQ(dac[31 * 3 + 1], 63);  // brightest grey
    EXPECT_EQ(dac[32 * 3 + 2], 63);  // first hue: blue
    EXPECT_EQ(dac[40 * 3 + 0], 63);  // red
    EXPECT_EQ(dac[255 * 3], 0);
}

// --- Flat triangles -------------------------------------------------------

TEST_F(Display, EdgeWalkCarriesTheFractionDownTheRows) {
    // Long edge (0,0)-(1,3): slope 21845, columns 0,0,0,0; the short edges
    // from (1,0)... give the other end. A thin triangle shows the long edge.
    vga_flat_triangle(0, 0, 10, 0, 1, 3, 1);
    // For rows 0 to 2, 0 + floor(r·21845/65536) stays 0.
    EXPECT_EQ(run(0).first, 0);
    EXPECT_EQ(run(1).first, 0);
    EXPECT_EQ(run(2).first, 0);
    // Row 3: the long edge is still at 0 (3 * 21845 < 65536), the short
    // edge has reached column 1.
    EXPECT_EQ(run(3), (std::pair{0, 1}));
    clear();
    // Long edge (1,0)-(0,3): slope -21845, columns 1,0,0,0.
    vga_flat_triangle(1, 0, 10, 0, 0, 3, 1);
    // Row 1 of this edge is 1 + floor(-21845/65536) = 1 - 1 = 0. The walk floors toward minus
    // infinity rather than truncating.
    EXPECT_EQ(run(0).first, 1);
    EXPECT_EQ(run(1).first, 0);
    EXPECT_EQ(run(2).first, 0);
}

TEST_F(Display, SingleTopVertexRowIsEmptyFlatTopRowIsFilled) {
    vga_flat_triangle(50, 10, 20, 40, 80, 40, 2);
    // A lone top vertex gives equal left and right columns, so its row is empty. A flat top fills
    // [20, 80).
    EXPECT_EQ(run(10), (std::pair{-1, -1}));
    EXPECT_NE(run(11).first, -1);
    clear();
    vga_flat_triangle(20, 10, 80, 10, 50, 40, 2);
    EXPECT_EQ(run(10), (std::pair{20, 80}));
}

TEST_F(Display, RowsAndColumnsClipToTheSurfaceAndColumn319IsNeverFilled) {
    vga_flat_triangle(0, 0, 400, 0, 0, 100, 3);
    // 319 is the exclusive right bound, so a row clipped on the right ends at {.., 319}.
    EXPECT_EQ(run(0), (std::pair{0, 319}));
    clear();
    vga_flat_triangle(-100, -50, 500, 100, -100, 250, 3);
    for (int r = 0; r < 200; ++r) EXPECT_NE(run(r).first, -1) << r;
    EXPECT_EQ(at(319, 100), 0);
    EXPECT_TRUE(surface.check());
}

TEST_F(Display, TrianglesOffTheSurfaceDrawNothing) {
    const std::int32_t cases[][6] = {
        {0, -10, 50, -1, 20, -5},     // bottom on row -1
        {0, 200, 50, 210, 20, 250},   // top on row 200
        {-50, 0, -1, 50, -30, 100},   // left of column 0
        {320, 0, 400, 50, 350, 100},  // right of column 319
        {319, 0, 400, 50, 350, 100},  // left end at column 319
    };
    for (const auto& c : cases) vga_flat_triangle(c[0], c[1], c[2], c[3], c[4], c[5], 9);
    EXPECT_EQ(painted(), 0);
}

TEST_F(Display, RowsAboveTheSurfaceAreSteppedOverNotWalked) {
    // Starting at row -50, row 0 has the columns the full walk would give.
    vga_flat_triangle(100, -50, 300, -50, 100, 250, 4);
    // Right edge (300,-50)-(100,250): slope = -200*65536/300 = -43690.
    const std::int32_t slope = (-200 * 65536) / 300;
    // 300 + floor(50·-43690/65536) = 300 + floor(-33.3) = 266, so row 0 is expected to be {100,
    // 266}.
    const std::int32_t right_at_0 = 300 + ((50 * slope) >> 16);
    EXPECT_EQ(run(0), (std::pair{100, right_at_0}));
    // A vertex a million rows up is stepped over in one multiplication.
    clear();
    vga_flat_triangle(0, -1000000, 30000, 150, -30000, 150, 4);
    // The edges from a million rows up are so steep that, by row 50, they lie past both sides of
    // the surface.
    EXPECT_EQ(run(50), (std::pair{0, 319}));
}

TEST_F(Display, ColumnsAreWalkedModulo65536) {
    // Upper end at column 40000 on a visible row: stored as -25536, so the
    // row runs from column 0 to the other edge.
    vga_flat_triangle(40000, 10, 100, 10, 100, 20, 5);
    // 40000 wraps to 40000 - 65536 = -25536 as a 16-bit column, so the span runs from the clip at
    // 0 to 100.
    EXPECT_EQ(run(10), (std::pair{0, 100}));
}

TEST_F(Display, AllThreeCornersOnOneRowDrawNothingWhateverTheTablesHold) {
    // This triangle writes the row tables at row 50. The level triangle that follows must not fill
    // from those stale entries.
    vga_flat_triangle(0, 50, 300, 40, 300, 60, 6);  // leaves entries on row 50
    clear();
    vga_flat_triangle(10, 50, 200, 50, 100, 50, 6);
    EXPECT_EQ(painted(), 0);
    vga_shade_triangle(10, 50, 1, 200, 50, 2, 100, 50, 3);
    EXPECT_EQ(painted(), 0);
}

// The rows of an edge and the fill, straight from their definitions, for a
// differential test of the rasterizer against random triangles.
struct ReferenceFlat {
    // One column per surface row; walk writes only the rows its edge covers.
    std::int32_t left[200], right[200];
    // Slope = (ce - cs)·65536/(re - rs), truncated toward zero; the column at row r is cs +
    // floor((r - rs)·slope/65536), wrapped to 16 bits. A level edge (re == rs) writes nothing.
    // Edge (0,0)-(1,3) gives slope 21845 and column 0 at row 3.
    static void walk(std::int32_t cs, std::int32_t rs, std::int32_t ce, std::int32_t re, std::int32_t* t) {
        if (re == rs) return;
        const std::int64_t num = static_cast<std::int64_t>(ce - cs) * 65536;
        const std::int64_t slope = num / (std::int64_t{re} - rs);  // C++ truncates
        for (std::int32_t r = std::max(rs, 0); r <= std::min(re, 199); ++r) {
            const std::int64_t k = r - rs;
            const std::int64_t prod = k * slope;
            // Floor for negative products: -21845 gives -((21845 + 65535)/65536) = -1.
            const std::int64_t fl = prod >= 0 ? prod / 65536 : -((-prod + 65535) / 65536);
            t[r] = static_cast<std::int16_t>(static_cast<std::uint16_t>(cs + fl));
        }
    }
    // Corners are sorted stably by row. The long edge p0→p2 goes to left, and the short edges to
    // right with the upper one p0→p1 written last, so on row y[p1] the upper edge's column wins.
    // Each row fills [min, max) clipped to columns 0..319, so column 319 is never painted.
    void draw(std::uint8_t* out, std::int32_t x[3], std::int32_t y[3], std::uint8_t colour) {
        int idx[3] = {0, 1, 2};
        std::stable_sort(idx, idx + 3, [&](int a, int b) { return y[a] < y[b]; });
        const int p0 = idx[0], p1 = idx[1], p2 = idx[2];
        // Triangles wholly below or above the surface, or with all three corners on one row, draw
        // nothing.
        if (y[p0] > 199 || y[p2] < 0 || y[p0] == y[p2]) return;
        walk(x[p0], y[p0], x[p2], y[p2], left);
        walk(x[p1], y[p1], x[p2], y[p2], right);
        walk(x[p0], y[p0], x[p1], y[p1], right);
        for (int r = std::max(y[p0], 0); r <= std::min(y[p2], 199); ++r) {
            int lo = std::min(left[r], right[r]), hi = std::max(left[r], right[r]);
            if (lo > 319 || hi < 0) continue;
            hi = std::min(hi, 319);
            lo = std::max(lo, 0);
            for (int c = lo; c < hi; ++c) out[r * 320 + c] = colour;
        }
    }
};

// A fixed seed gives 2000 triangles whose corners reach 300 rows and about 600 columns off the
// surface. Each is compared against the reference over the whole surface.
TEST_F(Display, RandomTrianglesMatchTheClosedFormOfTheEdgeWalk) {
    std::mt19937 rng(1234);
    std::uniform_int_distribution<int> col(-600, 900), row(-300, 500);
    std::vector<std::uint8_t> expected(kSurfaceBytes);
    ReferenceFlat ref{};
    for (int n = 0; n < 2000; ++n) {
        std::int32_t x[3], y[3];
        for (int i = 0; i < 3; ++i) {
            x[i] = col(rng);
            y[i] = row(rng);
        }
        clear();
        std::fill(expected.begin(), expected.end(), 0);
        const auto colour = static_cast<std::uint8_t>(1 + n % 200);
        vga_flat_triangle(x[0], y[0], x[1], y[1], x[2], y[2], colour);
        ref.draw(expected.data(), x, y, colour);
        ASSERT_EQ(0, std::memcmp(expected.data(), surface.pixels(), kSurfaceBytes))
            << "triangle " << n << ": (" << x[0] << "," << y[0] << ") (" << x[1] << "," << y[1]
            << ") (" << x[2] << "," << y[2] << ")";
    }
    EXPECT_TRUE(surface.check());
}

TEST_F(Display, CornersOnTheLastRowsOfInt32MatchTheClosedForm) {
    // Narrow triangles (small columns) whose middle corner lies on row
    // INT32_MAX: the switch to the lower edge must never be computed past it.
    const std::int32_t cases[][6] = {
        {0, 0, 10, INT32_MAX, 20, INT32_MAX},
        {5, 0, 300, INT32_MAX, 100, INT32_MAX},
        {0, 150, 40, INT32_MAX - 1, 20, INT32_MAX},
    };
    std::vector<std::uint8_t> expected(kSurfaceBytes);
    ReferenceFlat ref{};
    for (const auto& c : cases) {
        std::int32_t x[3] = {c[0], c[2], c[4]}, y[3] = {c[1], c[3], c[5]};
        clear();
        std::fill(expected.begin(), expected.end(), 0);
        // Drawn again with all three shades equal to 3, the Gouraud path must give the same pixels
        // as the flat one.
        vga_flat_triangle(x[0], y[0], x[1], y[1], x[2], y[2], 3);
        ref.draw(expected.data(), x, y, 3);
        EXPECT_EQ(0, std::memcmp(expected.data(), surface.pixels(), kSurfaceBytes)) << c[1];
        clear();
        vga_shade_triangle(x[0], y[0], 3, x[1], y[1], 3, x[2], y[2], 3);
        EXPECT_EQ(0, std::memcmp(expected.data(), surface.pixels(), kSurfaceBytes)) << c[1];
    }
}

TEST_F(Display, VertexOrderDoesNotChangeThePixels) {
    const std::int32_t v[3][2] = {{30, 20}, {250, 90}, {80, 180}};
    std::vector<std::uint8_t> first;
    int perm[3] = {0, 1, 2};
    // Every one of the six corner orders must give the first order's pixels.
    do {
        clear();
        vga_flat_triangle(v[perm[0]][0], v[perm[0]][1], v[perm[1]][0], v[perm[1]][1],
                          v[perm[2]][0], v[perm[2]][1], 7);
        std::vector<std::uint8_t> now(surface.pixels(), surface.pixels() + kSurfaceBytes);
        if (first.empty()) first = now;
        EXPECT_EQ(now, first);
    } while (std::next_permutation(perm, perm + 3));
}

// --- Gouraud --------------------------------------------------------------

TEST_F(Display, ShadeSpansStepEightEightFixedPoint) {
    // Each case lists the expected shades from column `from`, and count is the number of pixels
    // changed from the background.
    struct Case {
        std::int32_t xa, sa, xb, sb;
        std::vector<std::uint8_t> pixels;  // from column `from`
        int from;
        int count;  // pixels drawn in all
    };
    const Case cases[] = {
        {0, 0, 4, 4, {0, 1, 2, 3}, 0, 4},
        {4, 0, 0, 4, {4, 3, 2, 1}, 0, 4},
        {0, 0, 3, 1, {0, 0, 0}, 0, 3},          // step 85: all 0 (colour 0)
        {0, 1, 3, 0, {1, 0, 0}, 0, 3},          // step -85
        {-10, 0, 10, 20, {0, 2, 4, 6, 8, 10, 12, 14, 16, 18}, 0, 10},  // ends keep shades
        {300, 1, 400, 20, {1, 2, 3}, 300, 19},  // 19 pixels, columns 300..318
        {0, 260, 2, 260, {4, 4}, 0, 2},         // low byte of the shade
        {319, 5, 330, 9, {}, 0, 0},             // left end at 319: nothing
        {7, 5, 7, 9, {}, 0, 0},                 // equal ends: nothing
    };
    constexpr std::uint8_t kBackground = 0xEE;
    for (const auto& c : cases) {
        std::memset(surface.pixels(), kBackground, kSurfaceBytes);
        // Shades step in 8.8 fixed point along the span. For 0→1 over 3 pixels the step is 85,
        // giving 0, 85>>8 = 0 and 170>>8 = 0. Only the low byte is written, so shade 260 shows as
        // 4.
        vga_shade_span(c.xa, c.sa, c.xb, c.sb, 3);
        for (std::size_t i = 0; i < c.pixels.size(); ++i) {
            EXPECT_EQ(at(c.from + static_cast<int>(i), 3), c.pixels[i])
                << c.xa << "," << c.sa << " " << c.xb << "," << c.sb << " pixel " << i;
        }
        EXPECT_EQ(painted(kBackground), c.count) << c.xa << "," << c.sa << " " << c.xb << "," << c.sb;
        // Column 319 keeps the background in every case.
        EXPECT_EQ(at(319, 3), kBackground);
    }
}

TEST_F(Display, ShadeSpanRowsOffTheSurfaceDrawNothing) {
    // Rows -1 and 200 draw nothing. The extreme columns clip to [0, 319), which is 319 pixels on
    // row 5.
    vga_shade_span(0, 1, 100, 1, -1);
    vga_shade_span(0, 1, 100, 1, 200);
    vga_shade_span(INT32_MIN, 1, INT32_MAX, 1, 5);
    EXPECT_EQ(run(5), (std::pair{0, 319}));
    EXPECT_EQ(painted(), 319);
    EXPECT_TRUE(surface.check());
}

// With equal shades, the Gouraud triangle must cover exactly the flat triangle's pixels, over 300
// random cases.
TEST_F(Display, EvenShadeTriangleFillsExactlyTheFlatTrianglesPixels) {
    std::mt19937 rng(99);
    std::uniform_int_distribution<int> col(-100, 420), row(-60, 260);
    for (int n = 0; n < 300; ++n) {
        std::int32_t p[6];
        for (int i = 0; i < 6; ++i) p[i] = i % 2 ? row(rng) : col(rng);
        clear();
        vga_flat_triangle(p[0], p[1], p[2], p[3], p[4], p[5], 9);
        std::vector<std::uint8_t> flat(surface.pixels(), surface.pixels() + kSurfaceBytes);
        clear();
        vga_shade_triangle(p[0], p[1], 9, p[2], p[3], 9, p[4], p[5], 9);
        ASSERT_EQ(0, std::memcmp(flat.data(), surface.pixels(), kSurfaceBytes)) << n;
    }
}

TEST_F(Display, ShadesAreWalkedDownTheEdgesLikeColumns) {
    // Vertical long edge on column 0 from shade 0 (row 0) to 16 (row 16):
    // each row's span starts at shade r.
    vga_shade_triangle(0, 0, 0, 100, 0, 0, 0, 16, 16);
    for (int r = 1; r < 16; ++r) EXPECT_EQ(at(0, r), r) << r;
    // Any vertex order gives the same pixels.
    std::vector<std::uint8_t> a(surface.pixels(), surface.pixels() + kSurfaceBytes);
    clear();
    vga_shade_triangle(0, 16, 16, 0, 0, 0, 100, 0, 0);
    EXPECT_EQ(0, std::memcmp(a.data(), surface.pixels(), kSurfaceBytes));
}

TEST_F(Display, ExtremeCoordinatesNeverWriteOutside) {
    // Values at and around the 16-bit and 32-bit wrap points. Every pair is fed to all three
    // routines, and the only assertion is the surface's check.
    const std::int32_t big[] = {INT32_MIN, INT32_MIN + 1, -65537, -32769, -1, 0, 199, 200, 319,
                                320, 32767, 32768, 65536, INT32_MAX};
    for (auto a : big) {
        for (auto b : big) {
            vga_flat_triangle(a, b, b, a, a ^ 0x55, b ^ 0x1234, 1);
            vga_shade_triangle(a, b, a, b, a, b, 0, 0, INT32_MAX);
            vga_shade_span(a, b, b, a, 100);
        }
    }
    EXPECT_TRUE(surface.check());
}

}  // namespace
