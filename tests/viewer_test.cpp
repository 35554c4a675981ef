// The viewer's sequence under a scripted keyboard and a manual clock:
// still frame, key reads, the loop and its cap, the rate line.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "app/options.h"
#include "app/viewer.h"
#include "machine_fixture.h"
#include "scene/mesh.h"

namespace {

using Key = platform::ScriptedKeyboard::Key;

// A tetrahedron big enough to cover a good part of the screen.
std::unique_ptr<scene::Mesh> tetrahedron() {
    auto m = std::make_unique<scene::Mesh>(0, 0, 4096);
    m->add_vertex(0, 300, 0);
    m->add_vertex(-300, -200, -200);
    m->add_vertex(300, -200, -200);
    m->add_vertex(0, -200, 300);
    m->add_face(0, 2, 1, 1);
    m->add_face(0, 1, 3, 1);
    m->add_face(0, 3, 2, 1);
    m->add_face(1, 2, 3, 1);
    return m;
}

struct ViewerRun {
    std::int32_t shading = 2;
    std::vector<Key> keys;
    bool paced = false;
    bool empty_mesh = false;

    // Results.
    FrameLog log;
    std::string out;
    long polls = 0, reads = 0;
    int final_mode = 0;

    ViewerRun& go() {
        TestMachine tm(keys, paced);
        tm.machine.add_sink(&log);
        auto mesh = empty_mesh ? std::make_unique<scene::Mesh>(0, 0, 4096) : tetrahedron();
        std::vector<std::uint8_t> offscreen(kSurfaceBytes);
        std::ostringstream o;
        app::run_viewer(*mesh, offscreen.data(), shading, o);
        out = o.str();
        polls = tm.keyboard.polls();
        reads = tm.keyboard.reads();
        final_mode = tm.machine.video_mode();
        return *this;
    }
};

TEST(Viewer, WithoutKeysExactlyAThousandLoopFramesAndNoKeyReadAfter) {
    ViewerRun r;
    r.go();
    EXPECT_EQ(r.log.frames.size(), 1001u);  // the still frame + 1000
    EXPECT_EQ(r.polls, 1000);
    EXPECT_EQ(r.reads, 1);  // the still frame's key only
    EXPECT_EQ(r.final_mode, platform::kModeText);
}

TEST(Viewer, KeysEndTheLoopAndAreReadOnce) {
    struct Case {
        const char* what;
        std::vector<Key> keys;
        std::size_t frames;  // shown, the still frame included
        long reads;
    };
    const Case cases[] = {
        {"second key before the first loop frame", {{'a', 0}, {'b', 0}}, 1, 2},
        {"extended key at the still frame", {{0, 0}, {72, 0}}, 1, 2},
        {"key seen at the check after frame 300", {{'a', 0}, {'b', 301}}, 301, 2},
        {"key seen at the check after frame 999", {{'a', 0}, {'b', 1000}}, 1000, 2},
        {"key after the cap is never read", {{'a', 0}, {'b', 1001}}, 1001, 1},
    };
    for (const auto& c : cases) {
        ViewerRun r;
        r.keys = c.keys;
        r.go();
        EXPECT_EQ(r.log.frames.size(), c.frames) << c.what;
        EXPECT_EQ(r.reads, c.reads) << c.what;
    }
}

TEST(Viewer, PaletteRampAndStillFrame) {
    ViewerRun r;
    r.keys = {{'a', 0}, {'b', 0}};
    r.go();
    ASSERT_EQ(r.log.frames.size(), 1u);
    const platform::Palette& p = r.log.palettes[0];
    for (int k = 1; k <= 17; ++k) {
        EXPECT_EQ(p[k * 3 + 0], 20 + k);
        EXPECT_EQ(p[k * 3 + 1], 10 + k);
        EXPECT_EQ(p[k * 3 + 2], 20 + k);
    }
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(p[18 * 3], platform::default_palette()[18 * 3]);
    // The unspun mesh is drawn in the ramp's entries only.
    int drawn = 0;
    for (std::uint8_t b : r.log.frames[0]) {
        if (b == 0) continue;
        ++drawn;
        EXPECT_GE(b, 1);
        EXPECT_LE(b, 17);
    }
    EXPECT_GT(drawn, 1000);
}

TEST(Viewer, ShadingValuesReachTheFaces) {
    // Unshaded frames hold colour 1 only; Lambert one shade per face;
    // Gouraud more shades than faces.
    auto shades = [](std::int32_t shading) {
        ViewerRun r;
        r.shading = shading;
        r.keys = {{'a', 0}, {'b', 40}};
        r.go();
        std::set<int> s;
        for (std::uint8_t b : r.log.frames.back()) s.insert(b);
        s.erase(0);
        return s.size();
    };
    EXPECT_EQ(shades(0), 1u);
    EXPECT_LE(shades(1), 4u);
    EXPECT_EQ(shades(7), shades(1));  // any value but 0 and 2 is Lambert
    EXPECT_GT(shades(2), 4u);
}

TEST(Viewer, AMeshWithoutFacesShowsFramesOfColour0) {
    ViewerRun r;
    r.empty_mesh = true;
    r.keys = {{'a', 0}, {'b', 3}};
    r.go();
    ASSERT_EQ(r.log.frames.size(), 3u);
    for (const auto& f : r.log.frames) {
        EXPECT_EQ(std::count(f.begin(), f.end(), 0), kSurfaceBytes);
    }
}

TEST(Viewer, PacedLoopRunsAtTheRefreshRate) {
    ViewerRun r;
    r.paced = true;
    r.go();
    // The loop starts at time 0 and frame n is shown at the start of the
    // n-th retrace, n / 70.086 s: frame 1000 at 14.268 s, 259 whole ticks of
    // 1 / 18.2065 s. 1001 * 18.2 / 259 = 70.34.
    EXPECT_EQ(r.out, "70.340541\n");
}

TEST(FrameRate, FormulaAndItsEdges) {
    struct Case {
        std::int32_t frames;
        std::uint32_t start, end;
        double seconds;
        const char* line;
    };
    const Case cases[] = {
        {301, 0, 91, 5.0, "60.200000\n"},
        {1001, 0, 55, 3.0, "331.240000\n"},
        {1001, 100, 155, 3.0, "331.240000\n"},
        // The count went back to 0 at midnight: a difference close to 2^32.
        {1001, 1, 0, 3.0, "0.000004\n"},
        // No tick elapsed: frames over the precise seconds.
        {1001, 7, 7, 0.5, "2002.000000\n"},
        // Not even that: as if one tick had elapsed.
        {1001, 7, 7, 0.0, "18218.200000\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(app::rate_line(app::frame_rate(c.frames, c.start, c.end, c.seconds)), c.line);
    }
}

TEST(Options, ShadingIsADecimalPrefix) {
    struct Case {
        const char* text;
        std::int32_t value;
    };
    const Case cases[] = {{"1", 1},   {"0", 0},     {"abc", 0},
                          {"-3", -3}, {"2x", 2},    {" 7", 7},
                          {"+5", 5},  {"", 0},      {"99999999999", INT32_MAX},
                          {"-99999999999", INT32_MIN}};
    for (const auto& c : cases) EXPECT_EQ(app::parse_shading(c.text), c.value) << c.text;
}

TEST(Options, DoubleDashWordsAnywhereAreOptions) {
    const char* argv[] = {"polyspin", "--quiet", "scene.asc", "-3", "--unpaced", "--frames=out",
                          "--display=none", "--", "--odd-name"};
    app::Options o;
    std::string error;
    ASSERT_TRUE(app::parse_options(9, argv, o, error));
    EXPECT_EQ(o.positional, (std::vector<std::string>{"scene.asc", "-3", "--odd-name"}));
    EXPECT_TRUE(o.quiet);
    EXPECT_TRUE(o.unpaced);
    EXPECT_EQ(o.frames_dir, "out");
    EXPECT_EQ(o.display, platform::DisplayKind::none);

    for (const char* bad : {"--bogus", "--display=vga", "--frames="}) {
        const char* args[] = {"polyspin", "scene.asc", bad};
        app::Options b;
        EXPECT_FALSE(app::parse_options(3, args, b, error)) << bad;
    }
}

}  // namespace

namespace {

// An open square (two triangles) wound one way or the other: seen from in
// front or from behind.
std::unique_ptr<scene::Mesh> open_square(bool reversed) {
    auto m = std::make_unique<scene::Mesh>(0, 0, 4096);
    m->add_vertex(-200, -200, 0);
    m->add_vertex(200, -200, 0);
    m->add_vertex(200, 200, 0);
    m->add_vertex(-200, 200, 0);
    if (reversed) {
        m->add_face(0, 2, 1, 1);
        m->add_face(0, 3, 2, 1);
    } else {
        m->add_face(0, 1, 2, 1);
        m->add_face(0, 2, 3, 1);
    }
    return m;
}

// The still frame and loop frames 1..180 (a whole turn of the spin).
FrameLog spin_square(bool reversed, std::int32_t shading, bool two_sided) {
    TestMachine tm({{'a', 0}, {'b', 181}});
    FrameLog log;
    tm.machine.add_sink(&log);
    auto mesh = open_square(reversed);
    std::vector<std::uint8_t> offscreen(kSurfaceBytes);
    std::ostringstream o;
    app::run_viewer(*mesh, offscreen.data(), shading, o, {}, two_sided);
    return log;
}

long lit(const std::vector<std::uint8_t>& frame) {
    return static_cast<long>(frame.size()) - std::count(frame.begin(), frame.end(), 0);
}

TEST(Viewer, TwoSidedDrawsAnOpenSquareFromBothSides) {
    for (const std::int32_t shading : {1, 2}) {
        SCOPED_TRACE(shading);
        const FrameLog front = spin_square(false, shading, false);
        const FrameLog back = spin_square(true, shading, false);
        const FrameLog front2 = spin_square(false, shading, true);
        const FrameLog back2 = spin_square(true, shading, true);
        ASSERT_EQ(front2.frames.size(), 181u);
        ASSERT_EQ(back2.frames.size(), 181u);
        // Culled, each winding shows in the frames where the other does not.
        EXPECT_NE(lit(front.frames[0]) == 0, lit(back.frames[0]) == 0);
        long hidden = 0;
        for (std::size_t n = 0; n < 181; ++n) {
            const long one = lit(front.frames[n]), other = lit(back.frames[n]);
            hidden += one == 0 || other == 0;
            // Two-sided, either winding shows what the one facing the
            // viewer shows, shaded alike by the magnitude of the light term
            // (at most one shade apart, where the exact arithmetic of the
            // turned normals rounds each way), always within the ramp.
            const auto& a = front2.frames[n];
            const auto& b = back2.frames[n];
            EXPECT_EQ(lit(a), lit(b)) << n;
            EXPECT_GE(lit(a), std::max(one, other)) << n;
            for (std::size_t i = 0; i < a.size(); ++i) {
                ASSERT_TRUE(a[i] == 0 || (a[i] >= 1 && a[i] <= 17)) << n << " " << int(a[i]);
                ASSERT_LE(std::abs(int(a[i]) - int(b[i])), 1) << n << " pixel " << i;
            }
        }
        EXPECT_GT(hidden, 60) << "the square turns its back for a good part of the spin";
    }
}

}  // namespace
