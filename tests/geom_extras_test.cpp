// The geometry operations the viewer does not call: isin_real/icos_real,
// the Edge interpolations, their inverses and Edge::spin, and the vertex
// record I/O the mesh file is built from.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <memory>
#include <sstream>
#include <string>

#include "geom/edge.h"
#include "geom/trig.h"
#include "geom/vertex.h"

namespace {

using geom::Edge;
using geom::Vertex;

// ---- isin_real / icos_real -------------------------------------------------

TEST(TrigReal, TruncatesTheScaledArgumentTowardZero) {
    geom::build_trig_tables();
    struct Case {
        double x;
        bool sine;
        std::int32_t expected;
        const char* why;
    };
    const Case cases[] = {
        {0.0172, true, 0, "n = 0.9957 truncates to 0"},
        {0.0173, true, 1143, "n = 1.0015 truncates to 1"},
        {-0.0173, true, -1143, "n = -1.0015 truncates toward zero to -1 (entry 359)"},
        {-1.0, true, -54962, "n = -57 reads entry 303"},
        {6.23, false, 65535, "n = 360 reads entry 360"},
        {-6.23, false, 65535, "n = -360 reads entry 0"},
        {7.0, true, 46340, "n = 405 is beyond the tables: reduced to 45"},
    };
    for (const Case& c : cases) {
        const std::int32_t got = c.sine ? geom::isin_real(c.x) : geom::icos_real(c.x);
        EXPECT_EQ(got, c.expected)
            << (c.sine ? "isin_real(" : "icos_real(") << c.x << "): " << c.why;
    }
}

// ---- Edge ------------------------------------------------------------------

TEST(Edge, ParametersBeyondTheEndsAndInverseFractions) {
    Vertex a(10, 20, 30), b(4, 2, 30);
    Edge e(a, b, 5);
    EXPECT_EQ(e.x_at(1.0), 16);    // beyond end_a, away from end_b
    EXPECT_EQ(e.x_at(-2.0), -2);   // beyond end_b
    EXPECT_DOUBLE_EQ(e.t_for_x(4), -1.0);
    EXPECT_DOUBLE_EQ(e.t_for_y(26), 1.0 / 3.0);  // a real quotient keeps its fraction
    Vertex c(-10, 0, 0), d(0, 0, 0);
    Edge n(c, d, 1);
    EXPECT_EQ(n.x_at(-0.75), -2);  // -2.5 truncates toward zero
    EXPECT_EQ(n.x_at(-1.25), 2);   // 2.5
}

TEST(Edge, FirstConstructorLeavesItsEndsAlive) {
    Vertex a(1, 1, 1), b(2, 2, 2);  // not heap objects: freeing them would abort
    {
        Edge e(a, b, 3);
        EXPECT_FALSE(e.owns_ends());
    }
    a.move_origin(1, 0, 0);
    EXPECT_EQ(a.world_x, 2);
}

TEST(Edge, SpinTruncatesTheAnglesAndTurnsBothEnds) {
    geom::build_trig_tables();
    Vertex a(0, 100, 0), b(0, 0, 100);
    Edge e(a, b, 1);
    e.spin(10.9, -0.5, 0.0);
    for (const Vertex* v : {&a, &b}) {
        EXPECT_EQ(v->spin_x, 10);
        EXPECT_EQ(v->spin_y, 0);  // -0.5 truncates to 0, not -1
        EXPECT_EQ(v->spin_z, 0);
    }
    // 10 degrees about x: (0, 100, 0) -> (0, 97, 16), (0, 0, 100) -> (0, -18, 97).
    EXPECT_EQ(a.world_x, 0);
    EXPECT_EQ(a.world_y, 97);
    EXPECT_EQ(a.world_z, 16);
    EXPECT_EQ(b.world_y, -18);
    EXPECT_EQ(b.world_z, 97);
    EXPECT_EQ(e.delta_x, 0);
    EXPECT_EQ(e.delta_y, 115);
    EXPECT_EQ(e.delta_z, -81);
    // The ends accumulate: a second spin turns them to 20 degrees.
    e.spin(10.0, 0.0, 0.0);
    EXPECT_EQ(a.spin_x, 20);
    EXPECT_EQ(e.delta_y, a.world_y - b.world_y);
}

TEST(Edge, SpinWithHugeOrNonFiniteAnglesIsHarmless) {
    geom::build_trig_tables();
    Vertex a(0, 100, 0), b(0, 0, 100);
    Edge e(a, b, 1);
    e.spin(1e300, -1e300, std::nan(""));
    EXPECT_EQ(a.spin_x, 0);
    EXPECT_EQ(a.spin_z, 0);
}

// ---- Vertex records ----------------------------------------------------------

TEST(VertexRecord, WritesModelOffsetsLittleEndian) {
    Vertex v(-32767, 7, INT32_MIN);
    v.move_origin(1, 2, 3);  // origin and world are not part of the record
    std::ostringstream out;
    EXPECT_EQ(v.write(out), 1);
    const std::string expected("\x01\x80\xff\xff"
                               "\x07\x00\x00\x00"
                               "\x00\x00\x00\x80",
                               12);
    EXPECT_EQ(out.str(), expected);
}

TEST(VertexRecord, ShortReadReturnsZeroAndKeepsTheVertex) {
    Vertex v(1, 2, 3);
    std::istringstream in(std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b", 11));
    EXPECT_EQ(v.read(in), 0);
    EXPECT_EQ(v.model_x, 1);
    EXPECT_EQ(v.model_z, 3);
    EXPECT_EQ(v.local_y, 2);
}

TEST(VertexRecord, FailedWriteReturnsZero) {
    Vertex v(1, 2, 3);
    std::ostream nowhere(nullptr);  // no buffer: every write fails
    EXPECT_EQ(v.write(nowhere), 0);
}

}  // namespace
