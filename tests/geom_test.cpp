// Trig tables, wrap-around helpers, Vertex and Edge.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "geom/edge.h"
#include "geom/trig.h"
#include "geom/vertex.h"
#include "fixed/wrap.h"

using namespace fixed;
using namespace geom;

namespace {

// The extremes of the 32-bit range, used below to probe reduction and wrap-around right at the
// ends, where a plain remainder or product could overflow.
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

}  // namespace

// Must run before anything builds the tables in this process (ctest runs
// each test in a process of its own; gtest runs them in file order).
TEST(Trig, LookUpsAreZeroBeforeTheTablesAreBuilt) {
    // Once built, the sine of 90 and the cosine of 0 are both 65535, so a 0 from either shows the
    // tables are still empty.
    EXPECT_EQ(isin(90), 0);
    EXPECT_EQ(icos(0), 0);
}

// The values are truncated, not rounded: sin 30 is 0.5 × 65535 = 32767.5, which becomes 32767, and
// sin 45 is 46340.4, which becomes 46340.
TEST(Trig, TableValuesAreTruncatedProductsOf65535) {
    build_trig_tables();
    struct Case {
        int deg;
        std::int32_t sin, cos;
    };
    // Entry 360 exists and equals entry 0, and 303 is 360 - 57, so the real-argument tests can
    // match n = -57 against the same row.
    const Case cases[] = {{0, 0, 65535},          {1, 1143, 65525},     {2, 2287, 65495},
                          {30, 32767, 56754},     {45, 46340, 46340},   {57, 54962, 35692},
                          {60, 56754, 32767},     {90, 65535, 0},       {120, 56754, -32767},
                          {180, 0, -65535},       {270, -65535, 0},     {303, -54962, 35692},
                          {359, -1143, 65525},    {360, 0, 65535}};
    for (const auto& c : cases) {
        EXPECT_EQ(isin(c.deg), c.sin) << c.deg;
        EXPECT_EQ(icos(c.deg), c.cos) << c.deg;
    }
}

TEST(Trig, NegativeAnglesReadEntryPlus360) {
    build_trig_tables();
    EXPECT_EQ(isin(-1), -1143);
    EXPECT_EQ(isin(-90), -65535);
    EXPECT_EQ(icos(-360), 65535);
    // Over every angle from -360 to -1 the result is the entry 360 higher: -360 reads entry 0, -1
    // reads entry 359.
    for (int d = -360; d < 0; ++d) {
        EXPECT_EQ(isin(d), isin(d + 360));
        EXPECT_EQ(icos(d), icos(d + 360));
    }
}

// Angles beyond a full turn are first reduced by a remainder that keeps the dividend's sign, so
// -725 becomes -5 and then reads entry 355. kMin and kMax show that this reduction is defined at
// the range ends.
TEST(Trig, AnglesBeyondAFullTurnAreReducedNotReadOutOfBounds) {
    build_trig_tables();
    EXPECT_EQ(isin(361), isin(1));
    EXPECT_EQ(isin(-725), isin(-5));
    EXPECT_EQ(icos(kMin), icos(kMin % 360));
    EXPECT_EQ(icos(kMax), icos(kMax % 360));
}

// The argument is scaled to an entry number and truncated toward zero. 1.0 and -1.0 give n = 57
// and -57, matching the table rows 57 and 303, and 6.23 reaches n = 360, whose sine is 0. A huge
// value and NaN must still come out defined.
TEST(Trig, RealArgumentsScaleByTheTwoFactorsThenTruncate) {
    build_trig_tables();
    EXPECT_EQ(isin_real(0.0), 0);
    EXPECT_EQ(isin_real(1.0), 54962);    // n = 57
    EXPECT_EQ(icos_real(-1.0), 35692);   // n = -57, entry 303
    EXPECT_EQ(isin_real(6.23), 0);       // n = 360
    EXPECT_EQ(isin_real(1e300), isin_real(1e300));  // defined, no overflow
    EXPECT_EQ(isin_real(std::nan("")), 0);
}

// Each helper behaves as a 32-bit register. 46341 squared is 2147488281, which wraps by 2^32 to
// -2147479015. 0x00200000 shifted left by 10 is 2^31, which becomes kMin. kMin / -1 stays kMin
// instead of trapping. A remainder keeps the dividend's sign, so -362 gives -2. An out-of-range or
// NaN truncation gives kMin.
TEST(Wrap, ArithmeticWrapsAsThirtyTwoBitRegisters) {
    EXPECT_EQ(add32(kMax, 1), kMin);
    EXPECT_EQ(sub32(kMin, 1), kMax);
    EXPECT_EQ(mul32(65536, 65536), 0);
    EXPECT_EQ(mul32(46341, 46341), -2147479015);
    EXPECT_EQ(shl32(-1, 10), -1024);
    EXPECT_EQ(shl32(0x00200000, 10), kMin);
    EXPECT_EQ(sar32(-1, 16), -1);
    EXPECT_EQ(div32(-7, 2), -3);
    EXPECT_EQ(div32(kMin, -1), kMin);
    EXPECT_EQ(rem32(-358 - 2, 360), 0);
    EXPECT_EQ(rem32(-362, 360), -2);
    EXPECT_EQ(trunc_to_i32(-0.99), 0);
    EXPECT_EQ(trunc_to_i32(2147483647.9), kMax);
    EXPECT_EQ(trunc_to_i32(2147483648.0), kMin);
    EXPECT_EQ(trunc_to_i32(std::nan("")), kMin);
}

// The cases bear out column = 159 + x·1024/z and row = 99 - y·1024/z, divided toward zero. For
// (-1, 0, 2048), -1024/2048 = -0.5 becomes 0, so the column is 159. For (-3000, 2000, 4096) the
// result is 159 - 750 = -591 and 99 - 500 = -401. With z of 0 or -10 the screen position is just x
// and y.
TEST(Vertex, ProjectionDividesTowardZeroAboutColumn159Row99) {
    struct Case {
        std::int32_t x, y, z, column, row;
    };
    const Case cases[] = {
        {0, 0, 4096, 159, 99},      {100, 50, 1024, 259, 49},     {-1, -1, 1024, 158, 100},
        {-1, 0, 2048, 159, 99},     {1000, -1000, 4096, 409, 349}, {-3000, 2000, 4096, -591, -401},
        {5, 7, 0, 5, 7},            {5, 7, -10, 5, 7},
        // Beyond 2097151 the multiplication by 1024 wraps in 32 bits.
        {2097152, 0, 1, kMin + 159, 99},
    };
    for (const auto& c : cases) {
        const Vertex v(c.x, c.y, c.z);
        EXPECT_EQ(v.screen_x, c.column) << c.x << "," << c.y << "," << c.z;
        EXPECT_EQ(v.screen_y, c.row) << c.x << "," << c.y << "," << c.z;
    }
}

// set resets the offsets, origin, spin and normal sum, but the vertex_normal link and the rot_tmp
// scratch survive it.
TEST(Vertex, SetClearsEverythingButTheNormalLinkAndScratch) {
    Vertex n(1, 2, 3);
    Vertex v;
    v.vertex_normal = &n;
    v.rot_tmp_x = 5;
    v.add_normal(1, 1, 1);
    v.spin_x = 7;
    v.set(10, 20, 30);
    EXPECT_EQ(v.vertex_normal, &n);
    EXPECT_EQ(v.rot_tmp_x, 5);
    EXPECT_EQ(v.nsum_count, 0);
    EXPECT_EQ(v.nsum_x, 0);
    EXPECT_EQ(v.spin_x, 0);
    EXPECT_EQ(v.origin_z, 0);
    EXPECT_EQ(v.model_y, 20);
    EXPECT_EQ(v.local_z, 30);
    EXPECT_EQ(v.world_x, 10);
}

// Each rotation step multiplies by table values of at most 65535 and shifts right by 16 once, so
// even the zero rotation loses a little. 100 × 65535 >> 16 floors 99.998 to 99 on each of two
// steps, giving 98. -100 floors -99.998 to -100 and so stays put.
TEST(Vertex, RotationStepsShiftSumsOfProductsOnce) {
    build_trig_tables();
    struct Case {
        int ax, ay, az;
        std::int32_t mx, my, mz;
        std::int32_t lx, ly, lz;
    };
    const Case cases[] = {
        {0, 0, 0, 100, 100, 100, 98, 98, 98},         // 65535/65536 per step, floored
        {0, 0, 0, -100, -100, -100, -100, -100, -100},
        {0, 0, 90, 100, 0, 0, 0, 98, 0},
        {90, 0, 0, 0, 100, 0, 0, 0, 97},
        {0, 90, 0, 0, 0, 100, 98, 0, 0},
        {0, 90, 0, 100, 0, 0, 0, 0, -99},
        {30, 30, 30, 100, 200, 300, 173, 43, 328},
    };
    // model stays unchanged in every case, so a later rotate starts again from the file's offsets
    // and errors do not build up.
    for (const auto& c : cases) {
        Vertex v(c.mx, c.my, c.mz);
        v.rotate(rotation_of(c.ax, c.ay, c.az));
        EXPECT_EQ(v.local_x, c.lx);
        EXPECT_EQ(v.local_y, c.ly);
        EXPECT_EQ(v.local_z, c.lz);
        EXPECT_EQ(v.model_x, c.mx);  // rotation always starts from model
    }
    // rot_tmp holds the value after the first floored step, 99, while local has taken the second
    // and reads 98.
    Vertex v(100, 100, 100);
    v.rotate(rotation_of(0, 0, 0));
    EXPECT_EQ(v.rot_tmp_x, 99);
    EXPECT_EQ(v.rot_tmp_y, 99);
    EXPECT_EQ(v.rot_tmp_z, 99);
}

// The world position is origin plus local: the 90-degree z turn moves x 100 to y 98, at z 4096.
// The projected row is then 99 - 98·1024/4096 = 99 - 24 = 75.
TEST(Vertex, RotateMovesWorldWithTheOriginAndProjects) {
    build_trig_tables();
    Vertex origin(0, 0, 4096);
    Vertex v(100, 0, 0);
    v.place_at(origin);
    v.rotate(rotation_of(0, 0, 90));
    EXPECT_EQ(v.world_x, 0);
    EXPECT_EQ(v.world_y, 98);
    EXPECT_EQ(v.world_z, 4096);
    EXPECT_EQ(v.screen_x, 159);
    EXPECT_EQ(v.screen_y, 99 - 98 * 1024 / 4096);
}

// spin adds to the vertex's own angles and reduces them with the dividend's sign: 370 becomes 10,
// and -5 stays -5 yet rotates exactly as 355.
TEST(Vertex, SpinKeepsItsOwnAnglesReducedWithTheSignOfTheDividend) {
    build_trig_tables();
    Vertex v(0, 100, 0);
    v.spin(370, 0, 0);
    EXPECT_EQ(v.spin_x, 10);
    Vertex w(0, 100, 0);
    w.spin(-5, 0, 0);
    EXPECT_EQ(w.spin_x, -5);
    Vertex expected(0, 100, 0);
    expected.rotate(rotation_of(355, 0, 0));
    EXPECT_EQ(w.local_y, expected.local_y);
    EXPECT_EQ(w.local_z, expected.local_z);
}

// rotate_world turns only world about the scene origin. Two 90-degree y turns take z 100 to x 98
// and then to z -97, losing a unit to flooring each time, while local and the screen position are
// left as they were.
TEST(Vertex, RotateWorldTurnsThePositionAboutTheSceneOrigin) {
    build_trig_tables();
    Vertex v(0, 0, 100);
    v.move_origin(0, 0, 0);
    const std::int32_t screen_before = v.screen_x;
    v.rotate_world(rotation_of(0, 90, 0));
    EXPECT_EQ(v.world_x, 98);
    EXPECT_EQ(v.world_z, 0);
    EXPECT_EQ(v.local_z, 100);  // offsets and screen stay
    EXPECT_EQ(v.screen_x, screen_before);
    v.rotate_world(rotation_of(0, 90, 0));  // compounds
    EXPECT_EQ(v.world_x, 0);
    EXPECT_EQ(v.world_z, -97);
}

// attach_to keeps the point where it is by moving the offset: model_z becomes 30 - 4096 = -4066
// and world and screen stay. place_at then carries that offset, so world_z = 5000 - 4066 = 934.
TEST(Vertex, AttachKeepsThePointPlaceCarriesTheOffset) {
    const Vertex origin(0, 0, 4096);
    Vertex v(10, 20, 30);
    const std::int32_t sx = v.screen_x, sy = v.screen_y;
    v.attach_to(origin);
    EXPECT_EQ(v.model_x, 10);
    EXPECT_EQ(v.model_y, 20);
    EXPECT_EQ(v.model_z, -4066);
    EXPECT_EQ(v.local_z, -4066);
    EXPECT_EQ(v.world_z, 30);
    EXPECT_EQ(v.screen_x, sx);
    EXPECT_EQ(v.screen_y, sy);
    v.place_at(Vertex(0, 0, 5000));
    EXPECT_EQ(v.world_x, 10);
    EXPECT_EQ(v.world_y, 20);
    EXPECT_EQ(v.world_z, 934);
}

// follow copies corner's origin (4096), not its world position, giving world_z = 4096 + 7.
// move_origin shifts that origin by one unit. refresh rebuilds world from a local edited by hand,
// so 50 + 1 = 51.
TEST(Vertex, FollowTakesTheOtherVertexsOriginNotItsPosition) {
    Vertex corner(1, 2, 3);
    corner.place_at(Vertex(0, 0, 4096));
    Vertex n(5, 6, 7);
    n.follow(corner);
    EXPECT_EQ(n.origin_z, 4096);
    EXPECT_EQ(n.world_z, 4103);
    n.move_origin(1, 1, 1);
    EXPECT_EQ(n.world_x, 6);
    n.local_x = 50;
    n.refresh();
    EXPECT_EQ(n.world_x, 51);
}

// The sum is averaged over the normals added and truncated, then each component is scaled by 32768
// over the truncated length. For (3, 4, 0) the length is 5: 3·32768/5 = 19660.8 becomes 19660, and
// 4·32768/5 = 26214.4 becomes 26214. For (1, 1, 0) the length truncates to 1, so both components
// become 32768.
TEST(Vertex, NormalSumsAverageThenScaleTo32768OverTheTruncatedLength) {
    struct Case {
        std::vector<std::array<std::int32_t, 3>> normals;
        std::int32_t x, y, z;
    };
    const Case cases[] = {
        {{{0, 0, 32767}, {0, 0, 32767}}, 0, 0, 32768},
        {{{3, 4, 0}}, 19660, 26214, 0},
        {{{-4, -1, 0}, {-3, 0, 0}}, -32768, 0, 0},  // mean (-3, 0, 0) truncated
        {{{1, 1, 0}}, 32768, 32768, 0},             // short mean: len 1
        // Opposite normals: no direction; straight at the viewer.
        {{{0, 0, 32767}, {0, 0, -32767}}, 0, 0, -32768},
    };
    for (const auto& c : cases) {
        Vertex v(0, 0, 0);
        for (const auto& n : c.normals) v.add_normal(n[0], n[1], n[2]);
        v.normalize_normal_sum();
        EXPECT_EQ(v.nsum_x, c.x);
        EXPECT_EQ(v.nsum_y, c.y);
        EXPECT_EQ(v.nsum_z, c.z);
        EXPECT_EQ(v.nsum_count, static_cast<std::int32_t>(c.normals.size()));
    }
    // With no normal added the count is 0, and normalising leaves whatever the sums hold.
    Vertex untouched(0, 0, 0);
    untouched.nsum_x = 5;
    untouched.normalize_normal_sum();
    EXPECT_EQ(untouched.nsum_x, 5);
}

TEST(Vertex, NormalSumsBeyondThirtyTwoBitsWrapWithoutFaulting) {
    Vertex v(0, 0, 0);
    v.add_normal(kMax, kMax, kMax);
    // Each square wraps to 1, so the length is sqrt(3) truncated, 1; each
    // component << 15 keeps its low 32 bits, 0xFFFF8000.
    v.normalize_normal_sum();
    EXPECT_EQ(v.nsum_x, -32768);
    EXPECT_EQ(v.nsum_y, -32768);
    EXPECT_EQ(v.nsum_z, -32768);
}

// dot uses the local offsets: 1·4 + 2·5 + 3·6 = 32. Against the light (0, 0, 1), only z counts, so
// the result is -9.
TEST(Vertex, DotProductOfLocalOffsets) {
    Vertex a(1, 2, 3), b(4, 5, 6);
    EXPECT_EQ(a.dot(b), 32);
    Vertex light(0, 0, 1), n(7, -8, -9);
    EXPECT_EQ(n.dot(light), -9);
}

// The record holds only the model offsets, x then y then z, four bytes each, low byte first. write
// returns 1 on success.
TEST(Vertex, RecordIsTwelveLittleEndianBytesOfTheModelOffsets) {
    Vertex v(-32767, 1, 0x01020304);
    std::stringstream s;
    EXPECT_EQ(v.write(s), 1);
    const std::string bytes = s.str();
    ASSERT_EQ(bytes.size(), 12u);
    EXPECT_EQ(bytes.substr(0, 4), std::string("\x01\x80\xFF\xFF", 4));
    EXPECT_EQ(bytes.substr(8, 4), std::string("\x04\x03\x02\x01", 4));

    // read sets model and local but does not refresh world, so world_z keeps 100 + 9 even though
    // local_z is now far larger. A read at the end of the stream returns 0 and keeps the fields.
    Vertex r(7, 8, 9);
    r.move_origin(0, 0, 100);
    EXPECT_EQ(r.read(s), 1);
    EXPECT_EQ(r.model_x, -32767);
    EXPECT_EQ(r.local_z, 0x01020304);
    EXPECT_EQ(r.world_z, 109);  // nothing but model and local changes
    EXPECT_EQ(r.origin_z, 100);
    EXPECT_EQ(r.read(s), 0);    // nothing left
    EXPECT_EQ(r.model_x, -32767);
}

// The deltas are end_a minus end_b (6, 18, 0), and x_at(t) = a.x + t·delta, so t = -0.5 gives 10 -
// 3 = 7. y_at(-0.25) = 20 - 4.5 truncates to 15. With delta_z 0, t_for_z returns 0 for any z.
TEST(Edge, ParameterRunsFromEndAAtZeroToEndBAtMinusOne) {
    Vertex a(10, 20, 30), b(4, 2, 30);
    Edge e(a, b, 5);
    EXPECT_EQ(e.delta_x, 6);
    EXPECT_EQ(e.delta_y, 18);
    EXPECT_EQ(e.delta_z, 0);
    EXPECT_FALSE(e.owns_ends());
    EXPECT_EQ(e.x_at(0.0), 10);
    EXPECT_EQ(e.x_at(-1.0), 4);
    EXPECT_EQ(e.x_at(-0.5), 7);
    EXPECT_EQ(e.y_at(-0.25), 15);
    EXPECT_EQ(e.z_at(5.0), 30);
    EXPECT_DOUBLE_EQ(e.t_for_x(7), -0.5);
    EXPECT_DOUBLE_EQ(e.t_for_z(30), 0.0);
    EXPECT_DOUBLE_EQ(e.t_for_z(99), 0.0);
}

TEST(Edge, InterpolationTruncatesTowardZero) {
    Vertex a(-10, 0, 0), b(0, 0, 0);
    Edge e(a, b, 0);
    EXPECT_EQ(e.delta_x, -10);
    EXPECT_EQ(e.x_at(0.25), -12);
    EXPECT_EQ(e.x_at(-0.25), -7);
    EXPECT_EQ(e.x_at(1e12), kMin);  // does not fit: defined, no UB
}

// The coordinate constructor takes end a, then end b, then the colour, and the edge owns the two
// ends it makes: each delta is 1 - 4 = -3.
TEST(Edge, OwnedEndsAreCreatedAndDestroyedWithTheEdge) {
    Edge e(1, 2, 3, 4, 5, 6, 9);
    EXPECT_EQ(e.delta_x, -3);
    EXPECT_EQ(e.delta_y, -3);
    EXPECT_EQ(e.delta_z, -3);
    EXPECT_TRUE(e.owns_ends());
    EXPECT_EQ(e.colour, 9);
}

// The deltas are read once at construction: moving an end changes nothing until refresh recomputes
// 105 - 0. spin truncates 10.9 to 10 and -0.5 to 0, turns both ends, and recomputes the deltas.
TEST(Edge, DeltasAreASnapshotUntilRefreshOrSpin) {
    build_trig_tables();
    Vertex a(100, 0, 0), b(0, 0, 0);
    Edge e(a, b, 0);
    a.move_origin(5, 0, 0);
    EXPECT_EQ(e.delta_x, 100);
    e.refresh();
    EXPECT_EQ(e.delta_x, 105);
    e.spin(10.9, -0.5, 0.0);
    EXPECT_EQ(a.spin_x, 10);
    EXPECT_EQ(a.spin_y, 0);
    EXPECT_EQ(b.spin_x, 10);
    EXPECT_EQ(e.delta_x, a.world_x - b.world_x);
    EXPECT_EQ(e.delta_y, a.world_y - b.world_y);
}
