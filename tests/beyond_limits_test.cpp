// Values beyond the engine's stated limits: arithmetic wraps exactly as
// 32-bit arithmetic does (no undefined behaviour: the sanitizer build runs
// these too), and drawing never leaves the surface.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <sstream>
#include <vector>

#include "app/viewer.h"
#include "display/raster.h"
#include "display/vga.h"
#include "fuzz/fuzz_support.h"
#include "geom/trig.h"
#include "geom/vertex.h"
#include "scene/mesh.h"

namespace {

using geom::Rotation;
using geom::Vertex;

Rotation rotation_of(int ax, int ay, int az) {
    geom::build_trig_tables();
    return geom::rotation_of(ax, ay, az);
}

// A model offset of 40000 turned 90 degrees about z: 40000 * 65535 passes
// 2^31 and wraps before the shift, so the point lands at -25537 instead of
// near 40000. 30000 stays inside and gives the ordinary 29998.
TEST(BeyondLimits, RotationOfLongOffsetsWraps) {
    struct Row {
        std::int32_t x, y, z;
        int ax, ay, az;
        std::int32_t lx, ly, lz;
    } rows[] = {
        {30000, 0, 0, 0, 0, 90, 0, 29998, 0},
        {40000, 0, 0, 0, 0, 90, 0, -25537, 0},
        {-40000, 0, 0, 0, 0, 90, 0, 25535, 0},
        {0, 0, 40000, 0, 90, 0, -25537, 0, 0},
    };
    for (const Row& r : rows) {
        Vertex v(r.x, r.y, r.z);
        v.rotate(rotation_of(r.ax, r.ay, r.az));
        EXPECT_EQ(v.local_x, r.lx) << r.x << " " << r.y << " " << r.z;
        EXPECT_EQ(v.local_y, r.ly) << r.x << " " << r.y << " " << r.z;
        EXPECT_EQ(v.local_z, r.lz) << r.x << " " << r.y << " " << r.z;
    }
}

// x * 1024 keeps its low 32 bits: 2097151 is the last column offset that
// projects without wrapping.
TEST(BeyondLimits, ProjectionBeyond2097151Wraps) {
    struct Row {
        std::int32_t x, y, z, column, row;
    } rows[] = {
        {2097151, 0, 1, 2147482783, 99},
        {2097152, 0, 1, INT_MIN + 159, 99},
        {0, -2097152, 1, 159, -2147483549},
        {3000000, 0, 1000, -1222808, 99},
        {INT_MAX, INT_MIN, INT_MAX, 159 + (-1024 / INT_MAX), 99},
    };
    for (const Row& r : rows) {
        Vertex v(r.x, r.y, r.z);
        EXPECT_EQ(v.screen_x, r.column) << r.x << " " << r.y << " " << r.z;
        EXPECT_EQ(v.screen_y, r.row) << r.x << " " << r.y << " " << r.z;
    }
}

// 65539 normals of (32767, 0, 0) around one corner sum past 2^31: the
// wrapped mean points the other way. A mean whose squared length wraps
// negative has no square root; the length is then the integer indefinite
// and the normal comes out (0, 0, 0).
TEST(BeyondLimits, NormalSumsBeyond32BitsWrap) {
    Vertex many(0, 0, 0);
    for (int i = 0; i < 65539; ++i) many.add_normal(32767, 0, 0);
    many.normalize_normal_sum();
    EXPECT_EQ(many.nsum_x, -32768);
    EXPECT_EQ(many.nsum_y, 0);
    EXPECT_EQ(many.nsum_z, 0);

    Vertex wide(0, 0, 0);
    wide.add_normal(30000, 30000, 30000);
    wide.normalize_normal_sum();
    EXPECT_EQ(wide.nsum_x, 0);
    EXPECT_EQ(wide.nsum_y, 0);
    EXPECT_EQ(wide.nsum_z, 0);
}

class GuardedDrawing : public ::testing::Test {
protected:
    void SetUp() override {
        vga_open(surface.pixels());
        vga_select(1);
    }
    fuzz::HeadlessMachine headless;
    fuzz::GuardedSurface surface;
};

constexpr std::int32_t kMin = INT_MIN;
constexpr std::int32_t kMax = INT_MAX;

// Triangles and runs far beyond every limit stay on the surface, leave the
// screen alone and never fill column 319.
TEST_F(GuardedDrawing, ExtremeCoordinatesStayOnTheSurface) {
    struct Tri {
        std::int32_t x0, y0, x1, y1, x2, y2;
    } tris[] = {
        {kMin, kMin, kMax, 0, 0, kMax},
        {kMin, 0, kMax, 100, kMin, 199},
        {40000, 0, -40000, 100, 40000, 199},
        {32767, -1, -32768, 100, 65536, 200},
        {0, -2000000000, 319, 100, 100, 2000000000},
        {-5, 0, 400, 0, 160, 199},
        {kMax, kMax, kMax, kMax, kMax, kMax},
        {kMin, kMin, kMin, kMin, kMin, kMin},
        {0, 0, 1000000, 1, -1000000, 2},
    };
    std::int32_t colour = 0x101;
    for (const Tri& t : tris) {
        vga_clear(0);
        vga_flat_triangle(t.x0, t.y0, t.x1, t.y1, t.x2, t.y2, ++colour);
        vga_shade_triangle(t.x0, t.y0, kMin, t.x1, t.y1, kMax, t.x2, t.y2, 40000);
        vga_shade_triangle(t.x0, t.y0, colour, t.x1, t.y1, colour, t.x2, t.y2, colour);
        ASSERT_TRUE(surface.check()) << t.x0 << "," << t.y0;
        for (int r = 0; r < kSurfaceHeight; ++r)
            ASSERT_EQ(surface.pixels()[r * kSurfaceWidth + 319], 0) << "row " << r;
    }
    const std::int32_t values[] = {kMin, -65536, -32769, -1, 0, 318, 319, 320, 32767, 65536, kMax};
    for (const std::int32_t a : values) {
        for (const std::int32_t b : values) {
            vga_shade_span(a, kMin, b, kMax, 199);
            vga_shade_span(a, kMax, b, kMin, 0);
            vga_shade_span(a, 0, b, 0, b);
            vga_hline(a, b, 0, 9);
            vga_hline(a, b, 199, 9);
            vga_hline(a, b, a, 9);
            vga_plot(a, b, 9);
            ASSERT_TRUE(surface.check()) << a << " " << b;
        }
    }
    const std::uint8_t* screen = headless.machine.video_memory();
    EXPECT_TRUE(std::all_of(screen, screen + kSurfaceBytes, [](std::uint8_t p) { return p == 0; }));
}

// The viewer itself on a mesh whose corners sit at the ends of the 32-bit
// range and past the projection limit: it runs its frames and every write
// lands inside the offscreen surface.
TEST_F(GuardedDrawing, ViewerOnExtremeMeshStaysOnTheSurface) {
    scene::Mesh mesh(0, 0, 4096);
    const std::int32_t corners[][3] = {{kMax, 0, 0},        {0, kMax, 0},     {0, 0, kMax},
                                       {kMin, kMin, kMin},  {2097152, -1, 1}, {40000, 40000, -40000},
                                       {-32768, 32767, 1}};
    for (const auto& c : corners) mesh.add_vertex(c[0], c[1], c[2]);
    for (int a = 0; a < 7; ++a) mesh.add_face(a, (a + 1) % 7, (a + 3) % 7, a == 0 ? kMax : 1);
    for (const std::int32_t shading : {0, 1, 2, kMin}) {
        fuzz::HeadlessMachine machine({{'k', 0}, {'q', 9}});
        std::ostringstream report;
        app::run_viewer(mesh, surface.pixels(), shading, report);
        EXPECT_TRUE(surface.check()) << "shading " << shading;
        EXPECT_EQ(machine.keyboard.reads(), 2);
    }
}

}  // namespace
