// The interactive viewer (-i) headless, under scripted keys and a manual
// clock: what each control does to the angles, distance, shading and pause;
// a scripted session's frames against the same sequence replayed on the
// mesh's objects; the on-screen display and its font; the clock-timed GIF;
// numbered saves through the program.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/interactive.h"
#include "app/viewer.h"
#include "display/osd_font.h"
#include "display/vga.h"
#include "geom/trig.h"
#include "machine_fixture.h"
#include "platform/capture/numbered_save.h"
#include "platform/capture/timed_gif.h"
#include "png_read.h"
#include "run_program.h"
#include "scene/mesh.h"
#include "test_rng.h"

namespace {

using app::Control;
using Key = platform::ScriptedKeyboard::Key;

// Random overlapping triangles (a painter's order that matters), all within
// `reach` of the origin on each axis.
std::unique_ptr<scene::Mesh> random_mesh(std::int32_t reach = 300, std::uint64_t seed = 7) {
    // A fixed seed makes every call with the same arguments build the same mesh, which the frame
    // comparisons rely on when two sessions or a hand-driven replay each build their own.
    Rng rng{seed};
    auto m = std::make_unique<scene::Mesh>(0, 0, 4096);
    constexpr int kVertices = 40, kFaces = 60;
    for (int i = 0; i < kVertices; ++i) m->add_vertex(rng.in(-reach, reach), rng.in(-reach, reach), rng.in(-reach, reach));
    // The three indices are drawn independently, so a face may repeat a vertex and be degenerate.
    for (int i = 0; i < kFaces; ++i) m->add_face(rng.in(0, kVertices - 1), rng.in(0, kVertices - 1), rng.in(0, kVertices - 1), 1);
    return m;
}

// A cube of half-side s: its corners lie s * sqrt(3) from the origin.
std::unique_ptr<scene::Mesh> cube(std::int32_t s) {
    auto m = std::make_unique<scene::Mesh>(0, 0, 4096);
    // Bits 0, 1 and 2 of the corner number choose the sign of x, y and z respectively.
    for (int i = 0; i < 8; ++i) m->add_vertex(i & 1 ? s : -s, i & 2 ? s : -s, i & 4 ? s : -s);
    static constexpr int kFaces[12][3] = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 4, 2}, {2, 4, 6},
                                          {1, 3, 5}, {3, 7, 5}, {0, 1, 4}, {1, 5, 4}, {2, 6, 3}, {3, 6, 7}};
    for (const auto& f : kFaces) m->add_face(f[0], f[1], f[2], 1);
    return m;
}

// Keys for the scripted keyboard, each read in the given pass of the loop
// (from 1): a pass polls once before each key and once more to find none.
struct PassKeys {
    int pass;
    std::vector<std::vector<int>> keys;  // each key's codes (0, scan for an extended one)
};
// The script turns pass numbers into poll counts, and the passes must be given in rising order.
// For {{2, {{' '}}}}, pass 1 makes one empty poll, the space is read at poll 2, and poll 3 finds
// nothing, ending pass 2.
std::vector<Key> script(const std::vector<PassKeys>& passes) {
    std::vector<Key> out;
    long polls = 0;
    int pass = 1;
    for (const PassKeys& p : passes) {
        polls += p.pass - pass;  // passes without a key
        for (const auto& codes : p.keys) {
            ++polls;
            // Every code of one key, such as 0 and then a scan, is stamped with the same poll, so
            // an extended key arrives whole.
            for (const int c : codes) out.push_back({c, polls});
        }
        ++polls;
        pass = p.pass + 1;
    }
    return out;
}

// These scan codes are the ones the key table below maps to the four turns.
const std::vector<int> kUp = {0, 72}, kDown = {0, 80}, kLeft = {0, 75}, kRight = {0, 77};

struct Session {
    // An empty setup, with no reload callback.
    static app::InteractiveSetup setup() {
        return {};
    }
    // Members are built in declaration order, so the machine, the log, the buffer, the mesh and
    // the streams all exist before the viewer, which is declared last, is given them.
    explicit Session(std::unique_ptr<scene::Mesh> m, std::vector<Key> keys = {}, std::int32_t shading = 2)
        : machine(std::move(keys)), mesh(std::move(m)),
          viewer(mesh, offscreen.data(), shading, setup(), out, err) {
        // Every frame the viewer shows goes into log.frames and log.palettes, which is what the
        // loop tests count and compare.
        machine.machine.add_sink(&log);
    }
    TestMachine machine;
    FrameLog log;
    std::vector<std::uint8_t> offscreen = std::vector<std::uint8_t>(kSurfaceBytes);
    std::unique_ptr<scene::Mesh> mesh;
    std::ostringstream out, err;
    app::InteractiveViewer viewer;
};

// A code of 0 means an extended key identified by its scan. Several controls are reached both by a
// character and by a scan, and keys outside the table give none.
TEST(InteractiveKeys, EachKeyHasItsControl) {
    struct Case {
        int code, scan;
        Control control;
    };
    const Case cases[] = {
        {0, 72, Control::turn_up},      {0, 80, Control::turn_down},    {0, 75, Control::turn_left},
        {0, 77, Control::turn_right},   {'+', 0, Control::nearer},       {'=', 0, Control::nearer},
        {'-', 0, Control::farther},     {0, 73, Control::nearer},        {0, 81, Control::farther},
        {' ', 0, Control::pause},       {'.', 0, Control::step},         {'0', 0, Control::shade_none},
        {'1', 0, Control::shade_lambert}, {'2', 0, Control::shade_gouraud}, {'r', 0, Control::reset},
        {'f', 0, Control::fit},         {'s', 0, Control::save},         {0, 134, Control::save},
        {'g', 0, Control::record},      {9, 0, Control::info},           {'h', 0, Control::help},
        {'?', 0, Control::help},        {'q', 0, Control::quit},         {27, 0, Control::quit},
        {'Q', 0, Control::quit},        {'x', 0, Control::none},         {'3', 0, Control::none},
        {0, 59, Control::none},  // F1
        {0, 133, Control::none}, // F11
    };
    for (const Case& c : cases) {
        EXPECT_EQ(app::control_of_key(c.code, c.scan), c.control) << c.code << " " << c.scan;
    }
}

// The table is 4096 × 1.25^k, rounded to the nearest: 4096 / 1.25 = 3276.8 gives 3277, and 4096 ×
// 1.25^12 = 59604.6 gives 59605.
TEST(InteractiveKeys, DistanceTable) {
    EXPECT_EQ(app::zoom_distance(0), 4096);
    EXPECT_EQ(app::zoom_distance(1), 5120);
    EXPECT_EQ(app::zoom_distance(-1), 3277);  // 3276.8
    EXPECT_EQ(app::zoom_distance(-12), 281);  // 281.47
    EXPECT_EQ(app::zoom_distance(12), 59605);
}

TEST(InteractiveControls, EffectOnAnglesDistanceShadingAndPause) {
    struct Case {
        const char* name;
        std::int32_t half_side;  // of the cube
        std::vector<Control> controls;
        std::int32_t ax, ay, az, distance, shading;
        bool paused;
    };
    const Control up = Control::turn_up, down = Control::turn_down, left = Control::turn_left,
                  right = Control::turn_right, near = Control::nearer, far = Control::farther;
    // Thirteen presses, one past the end, show that the zoom step stops at -12 and 12.
    const std::vector<Control> near13(13, near), far13(13, far);
    const Case cases[] = {
        {"up", 100, {up}, 5, 0, 0, 4096, 2, false},
        {"down twice", 100, {down, down}, -10, 0, 0, 4096, 2, false},
        {"left", 100, {left}, 0, 5, 0, 4096, 2, false},
        {"right", 100, {right}, 0, -5, 0, 4096, 2, false},
        {"full turn wraps", 100, std::vector<Control>(72, up), 0, 0, 0, 4096, 2, false},
        {"nearer", 100, {near}, 0, 0, 0, 3277, 2, false},
        {"farther", 100, {far}, 0, 0, 0, 5120, 2, false},
        {"farthest step is 12", 100, far13, 0, 0, 0, 59605, 2, false},
        {"nearest step is -12", 100, near13, 0, 0, 0, 281, 2, false},
        // R = 1732 * sqrt(3) = 2999.9: 3277 >= R + 64 but 2621 is not.
        {"never nearer than R + 64", 1732, near13, 0, 0, 0, 3277, 2, false},
        // R = 2400 * sqrt(3) = 4156.9: even the start is nearer; only farther.
        {"mesh beyond the start", 2400, {near, far, near}, 0, 0, 0, 5120, 2, false},
        {"shading none", 100, {Control::shade_none}, 0, 0, 0, 4096, 0, false},
        {"shading lambert", 100, {Control::shade_lambert}, 0, 0, 0, 4096, 1, false},
        {"shading back to gouraud", 100, {Control::shade_none, Control::shade_gouraud}, 0, 0, 0, 4096, 2, false},
        {"pause", 100, {Control::pause}, 0, 0, 0, 4096, 2, true},
        {"pause and resume", 100, {Control::pause, Control::pause}, 0, 0, 0, 4096, 2, false},
        {"reset", 100, {up, left, near, near, Control::reset}, 0, 0, 0, 4096, 2, false},
        {"reset keeps shading and pause", 100, {Control::shade_none, Control::pause, up, Control::reset}, 0, 0, 0, 4096, 0, true},
    };
    // Each case gets a fresh cube and session, so nothing carries over. The distance is checked
    // both as the viewer reports it and as the origin's world z.
    for (const Case& c : cases) {
        Session s(cube(c.half_side));
        s.viewer.start();
        for (const Control control : c.controls) s.viewer.apply(control);
        const scene::Mesh& m = s.viewer.mesh();
        EXPECT_EQ(m.angle_x, c.ax) << c.name;
        EXPECT_EQ(m.angle_y, c.ay) << c.name;
        EXPECT_EQ(m.angle_z, c.az) << c.name;
        EXPECT_EQ(s.viewer.distance(), c.distance) << c.name;
        EXPECT_EQ(m.origin->world_z, c.distance) << c.name;
        EXPECT_EQ(s.viewer.shading(), c.shading) << c.name;
        for (const auto& f : m.faces) EXPECT_EQ(f->shade_mode, c.shading) << c.name;
        EXPECT_EQ(s.viewer.paused(), c.paused) << c.name;
        s.viewer.finish();
    }
}

// The reload callback records each fit flag it is asked for, and can be told to fail. On success
// the new mesh keeps the angles, gets cull mode 2 on every face, and is pushed back to a distance
// with room. On failure the message is printed, the viewer stays fitted, and the next f reloads
// the plain mesh while keeping the distance.
TEST(InteractiveControls, FitReloadsKeepsAnglesAndDistanceAndMakesRoom) {
    Session s(cube(100));
    std::vector<bool> asked;
    bool fail = false;
    app::InteractiveSetup setup;
    setup.reload = [&](bool fit, std::string& error) -> std::unique_ptr<scene::Mesh> {
        asked.push_back(fit);
        if (fail) {
            error = "cannot read test.asc again to fit it";
            return nullptr;
        }
        return cube(fit ? 1000 : 100);
    };
    app::InteractiveViewer viewer(s.mesh, s.offscreen.data(), 2, setup, s.out, s.err);
    viewer.start();
    for (int i = 0; i < 12; ++i) viewer.apply(Control::nearer);
    viewer.apply(Control::turn_up);
    ASSERT_EQ(viewer.distance(), 281);
    viewer.apply(Control::fit);
    EXPECT_TRUE(viewer.fitted());
    EXPECT_EQ(asked, (std::vector<bool>{true}));
    EXPECT_EQ(viewer.mesh().faces[0]->corner_a->model_x, -1000);
    EXPECT_EQ(viewer.mesh().angle_x, 5);
    for (const auto& f : viewer.mesh().faces) EXPECT_EQ(f->cull_mode, 2);
    // R = 1732: the nearest step with room is 2097 (k = -3).
    EXPECT_EQ(viewer.distance(), 2097);
    EXPECT_EQ(viewer.zoom(), -3);
    fail = true;
    viewer.apply(Control::fit);
    EXPECT_TRUE(viewer.fitted());
    EXPECT_EQ(s.err.str(), "polyspin: cannot read test.asc again to fit it\n");
    fail = false;
    viewer.apply(Control::fit);
    EXPECT_FALSE(viewer.fitted());
    EXPECT_EQ(viewer.mesh().faces[0]->corner_a->model_x, -100);
    EXPECT_EQ(viewer.distance(), 2097);
    viewer.finish();
}

// Two pixels of drag make one degree, and the pixel left over is kept for the next move. Dragging
// right lowers angle_y and dragging up raises angle_x. A wheel of +2 comes two steps nearer, and
// -3 then lands at zoom +1, 5120.
TEST(InteractiveControls, MouseDragTurnsOneDegreePerTwoPixelsAndTheWheelZooms) {
    Session s(cube(100));
    s.viewer.start();
    s.viewer.pointer(10.0, 0.0, 0);  // right: as the Right key
    EXPECT_EQ(s.viewer.mesh().angle_y, -5);
    s.viewer.pointer(3.0, -4.0, 0);  // 1 degree with a pixel left over; up 2 degrees
    EXPECT_EQ(s.viewer.mesh().angle_y, -6);
    EXPECT_EQ(s.viewer.mesh().angle_x, 2);
    s.viewer.pointer(1.0, 0.0, 0);  // the pixel left over counts
    EXPECT_EQ(s.viewer.mesh().angle_y, -7);
    s.viewer.pointer(0.0, 0.0, 2);
    EXPECT_EQ(s.viewer.distance(), app::zoom_distance(-2));
    s.viewer.pointer(0.0, 0.0, -3);
    EXPECT_EQ(s.viewer.distance(), 5120);
    s.viewer.finish();
}

TEST(InteractiveLoop, PauseStopsTheSpinAndDotStepsOneFrame) {
    // Pass 1 spins; 2 pauses; 3 and 4 idle; 5 steps; 6 idle; 7 resumes.
    Session s(cube(100), script({{2, {{' '}}}, {5, {{'.'}}}, {7, {{' '}}}, {8, {{'q'}}}}));
    s.viewer.run();
    // Frames: the first, pass 1, pass 5 (the step), pass 7.
    EXPECT_EQ(s.log.frames.size(), 4u);
    // Three passes spun by (-2, 4, -6) each: pass 1, the step, and pass 7.
    EXPECT_EQ(s.viewer.mesh().angle_x, -6);
    EXPECT_EQ(s.viewer.mesh().angle_y, 12);
    EXPECT_EQ(s.viewer.mesh().angle_z, -18);
    EXPECT_TRUE(s.viewer.quitting());
}

TEST(InteractiveLoop, WhilePausedTheHelpAndTheDisplayAreDrawnOnlyWhenTheyChange) {
    // Pass 2 pauses, 3 shows the help, 7 the display; the passes between
    // idle (no second passes on the manual clock, so no figure changes).
    Session s(cube(100), script({{2, {{' '}}}, {3, {{'h'}}}, {7, {{9}}}, {12, {{'q'}}}}));
    s.viewer.run();
    EXPECT_EQ(s.log.frames.size(), 4u);  // the first, pass 1, 3 and 7
}

// With no keys at all, the first poll ends the run. The rate line shows no time on the manual
// clock, and the video mode is back to text afterwards.
TEST(InteractiveLoop, EndOfInputQuitsAndPrintsTheRateLine) {
    Session s(cube(100));
    s.viewer.run();
    EXPECT_EQ(s.log.frames.size(), 1u);  // the first frame only
    EXPECT_EQ(s.out.str(), "0.000000\n");  // no time passed on the manual clock
    EXPECT_EQ(platform::machine().video_mode(), platform::kModeText);
}

// The interactive frames against the mesh's objects driven through the same
// operations, in order, one frame after each pass that changed something.
TEST(InteractiveLoop, ScriptedFramesEqualTheObjectPathReplayed) {
    // Pass 8 is idle while paused, so it draws no frame, and the q in pass 12 quits before
    // drawing.
    const std::vector<PassKeys> keys = {
        {2, {kUp}},
        {3, {{'1'}}},
        {4, {{'+'}, kLeft}},
        {5, {{' '}}},  // paused: no frame
        {6, {kRight}},
        {7, {{'.'}}},
        {9, {{' '}}},
        {10, {{'0'}, {'-'}, {'-'}}},
        {11, {{'r'}}},
        {12, {{'q'}}},
    };
    Session s(random_mesh(), script(keys));
    s.viewer.run();

    // The replay: every operation as the keys ask, on the objects.
    struct Op {
        enum Kind { spin, move, shade, draw } kind;
        std::int32_t a = 0, b = 0, c = 0;
    };
    // loop is the per-pass spin taken whenever the viewer is not paused, or when it steps.
    const Op loop{Op::spin, -2, 4, -6}, draw{Op::draw};
    // A turn while paused spins and draws but takes no loop spin. The reset undoes the accumulated
    // (-9, 28, -42) and the 5120 distance before that pass's own loop spin.
    const std::vector<Op> ops = {
        draw,                                                           // the first frame
        loop, draw,                                                     // pass 1
        {Op::spin, 5, 0, 0}, loop, draw,                                // 2: up
        {Op::shade, 1}, loop, draw,                                     // 3: lambert
        {Op::move, 3277 - 4096}, {Op::spin, 0, 5, 0}, loop, draw,       // 4: nearer, left
        {Op::spin, 0, -5, 0}, draw,                                     // 6: right while paused
        loop, draw,                                                     // 7: one step
        loop, draw,                                                     // 9: resumed
        {Op::shade, 0}, {Op::move, 4096 - 3277}, {Op::move, 5120 - 4096}, loop, draw,  // 10
        {Op::spin, 9, -28, 42}, {Op::move, 4096 - 5120}, loop, draw,   // 11: reset, then the spin
    };
    // The reference uses its own machine and buffer and repeats the start-up by hand: tables,
    // palette ramp, Gouraud shading with cull mode 2, vertex normals and page 1. Only then does it
    // run the operations.
    TestMachine reference;
    FrameLog expected;
    reference.machine.add_sink(&expected);
    std::vector<std::uint8_t> offscreen(kSurfaceBytes);
    auto mesh = random_mesh();
    geom::build_trig_tables();
    vga_open(offscreen.data());
    app::load_palette_ramp();
    for (auto& f : mesh->faces) {
        f->shade_mode = 2;
        f->cull_mode = 2;
    }
    mesh->build_vertex_normals();
    vga_select(1);
    // Each draw clears to 0, draws the mesh and shows it, handing one frame and palette to the
    // sink.
    for (const Op& op : ops) {
        switch (op.kind) {
            case Op::spin: mesh->spin(op.a, op.b, op.c); break;
            case Op::move: mesh->move(0, 0, op.a); break;
            case Op::shade:
                for (auto& f : mesh->faces) f->shade_mode = op.a;
                break;
            case Op::draw:
                vga_clear(0);
                mesh->draw();
                vga_show();
                break;
        }
    }
    // Before the reset the angles were x = -9, y = 28, z = -42 (7 loop spins,
    // up, left and right).
    ASSERT_EQ(s.log.frames.size(), expected.frames.size());
    // Frames and palettes are compared one at a time, so a mismatch names the frame where it
    // starts.
    for (std::size_t i = 0; i < expected.frames.size(); ++i) {
        EXPECT_TRUE(s.log.frames[i] == expected.frames[i]) << "frame " << i;
        EXPECT_TRUE(s.log.palettes[i] == expected.palettes[i]) << "frame " << i;
    }
    // After the reset and one loop spin, angle_x is -2. The reset restored 4096, but the shading
    // chosen before it survives.
    EXPECT_EQ(s.viewer.mesh().angle_x, -2);
    EXPECT_EQ(s.viewer.distance(), 4096);
    EXPECT_EQ(s.viewer.shading(), 0);
}

// The display on for two passes: the frames before and after it are the
// plain ones (palette included); while it shows, only its box and the
// palette entries 239..255 differ.
TEST(InteractiveDisplay, DrawnOverTheMeshOnlyWhileShowing) {
    // Quitting in pass 5 leaves five frames: the first and passes 1 to 4. The display is toggled
    // on in pass 2 and off in pass 4, so frames 2 and 3 carry it.
    Session plain(random_mesh(), script({{5, {{'q'}}}}));
    plain.viewer.run();
    Session shown(random_mesh(), script({{2, {{9}}}, {4, {{9}}}, {5, {{'q'}}}}));
    shown.viewer.run();
    ASSERT_EQ(plain.log.frames.size(), 5u);
    ASSERT_EQ(shown.log.frames.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        const bool on = i == 2 || i == 3;
        if (!on) {
            EXPECT_TRUE(plain.log.frames[i] == shown.log.frames[i]) << "frame " << i;
            EXPECT_TRUE(plain.log.palettes[i] == shown.log.palettes[i]) << "frame " << i;
            continue;
        }
        int outside = 0, overlay_pixels = 0;
        // Outside the box, columns 0 to 199 and rows 0 to 69, every pixel must match the plain
        // run, and the display must use more than a thousand pixels in colours 239 and up.
        for (int p = 0; p < kSurfaceBytes; ++p) {
            const int col = p % kSurfaceWidth, row = p / kSurfaceWidth;
            const std::uint8_t v = shown.log.frames[i][static_cast<std::size_t>(p)];
            if (v >= 239) ++overlay_pixels;
            if ((col >= 200 || row >= 70) && v != plain.log.frames[i][static_cast<std::size_t>(p)]) ++outside;
        }
        EXPECT_EQ(outside, 0) << "frame " << i;
        EXPECT_GT(overlay_pixels, 1000) << "frame " << i;
        // Entries below 239 are three bytes each and must all match, so any difference in the
        // whole palette has to lie in 239 to 255.
        for (int e = 0; e < 239 * 3; ++e) {
            ASSERT_EQ(shown.log.palettes[i][static_cast<std::size_t>(e)], plain.log.palettes[i][static_cast<std::size_t>(e)]);
        }
        EXPECT_FALSE(shown.log.palettes[i] == plain.log.palettes[i]);
    }
}

TEST(InteractiveDisplay, LinesSayRateFacesShadingAnglesAndDistance) {
    // All four keys are read in pass 1: the pause comes before the turn, so no loop spin happens.
    // That leaves x at 5, the '-' gives 5120, and the '1' gives lambert.
    Session s(cube(100), script({{1, {{'1'}, {'-'}, {' '}, kUp}}}));
    s.viewer.start();
    s.viewer.iterate();
    const std::vector<std::string> lines = s.viewer.info_lines();
    const std::vector<std::string> expected = {"- fps", "faces 4 of 12", "shading lambert",
                                               "angles x 5 y 0 z 0", "distance 5120", "paused"};
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(s.viewer.status_text(), "q quits, h help");
    s.viewer.finish();
}

// Each row is one byte, with 0x80 as column 0, so the mask 0x83 covers columns 0, 6 and 7. The set
// catches any glyph repeated exactly. A character outside the range returns the very glyph of '?'.
TEST(OsdFont, EveryGlyphFitsItsCellIsDrawnAndDiffersFromTheOthers) {
    std::set<Glyph> seen;
    for (int c = kFirstGlyph; c <= kLastGlyph; ++c) {
        const Glyph& g = osd_glyph(static_cast<char>(c));
        int lit = 0;
        for (const std::uint8_t row : g) {
            // Columns 0, 6 and 7 stay dark: neighbouring cells never touch.
            EXPECT_EQ(row & 0x83, 0) << "glyph " << c;
            lit += __builtin_popcount(row);
        }
        if (c == ' ') {
            EXPECT_EQ(lit, 0);
        } else {
            EXPECT_GT(lit, 0) << "glyph " << c;
        }
        EXPECT_TRUE(seen.insert(g).second) << "glyph " << c << " repeats another";
    }
    EXPECT_EQ(&osd_glyph('\x07'), &osd_glyph('?'));
}

TEST(OsdFont, TextLandsInItsCellsInTheColourAndIsClipped) {
    TestMachine tm;
    std::vector<std::uint8_t> offscreen(kSurfaceBytes);
    vga_open(offscreen.data());
    vga_select(1);
    // Text mostly beyond the edge must be clipped without writing outside the buffer, and it does
    // not reach the cell checked below.
    osd_text(316, 196, "HI", 250, 241);  // mostly off the surface: clipped
    osd_text(8, 16, "I", 250);
    const Glyph& g = osd_glyph('I');
    for (int r = 0; r < kGlyphSize; ++r) {
        for (int c = 0; c < kGlyphSize; ++c) {
            // Unlit pixels keep the buffer's 0, so this four-argument call paints only the lit
            // ones, in colour 250.
            const bool lit = g[static_cast<std::size_t>(r)] & (0x80 >> c);
            EXPECT_EQ(offscreen[static_cast<std::size_t>((16 + r) * kSurfaceWidth + 8 + c)], lit ? 250 : 0);
        }
    }
}

// Delays come in whole hundredths between change times. a, held only 1 hundredth, is replaced by
// b, which then runs from 0 to 5. c runs from 5 to 30. a runs from 30 to 100 at finish (1.004).
// That gives 5, 25 and 70, and the unchanged b and the paused a add nothing.
TEST(TimedGif, ImagesOnChangeHeldForTheClockTimeAtLeastTwoHundredths) {
    double now = 0.0;
    platform::TimedGifRecorder gif([&now] { return now; });
    std::vector<std::uint8_t> a(kSurfaceBytes, 1), b(kSurfaceBytes, 2), c(kSurfaceBytes, 3);
    platform::Palette palette = platform::default_palette();
    struct Step {
        double t;
        const std::vector<std::uint8_t>* picture;
    };
    const Step steps[] = {
        {0.00, &a},
        {0.01, &b},   // a held 1 hundredth: b takes its place
        {0.05, &b},   // unchanged: nothing
        {0.054, &c},  // b: 0 to 5
        {0.30, &a},   // c: 5 to 30
        {0.60, &a},   // a paused: nothing added
    };
    for (const Step& s : steps) {
        now = s.t;
        gif.frame(s.picture->data(), palette);
    }
    now = 1.004;
    ASSERT_TRUE(gif.finish());
    EXPECT_EQ(gif.delays(), (std::vector<int>{5, 25, 70}));
    ASSERT_GT(gif.bytes().size(), 6u);
    EXPECT_EQ(std::string(gif.bytes().begin(), gif.bytes().begin() + 6), "GIF89a");
}

// A single image finished at the same instant still gets the minimum of 2 hundredths. A recorder
// given no frame still writes one image.
TEST(TimedGif, ShortRunsStillHoldTwoHundredthsAndAnEmptyOneIsBlack) {
    double now = 0.0;
    platform::TimedGifRecorder gif([&now] { return now; });
    std::vector<std::uint8_t> a(kSurfaceBytes, 1);
    gif.frame(a.data(), platform::default_palette());
    ASSERT_TRUE(gif.finish());
    EXPECT_EQ(gif.delays(), (std::vector<int>{2}));

    platform::TimedGifRecorder empty([&now] { return now; });
    ASSERT_TRUE(empty.finish());
    EXPECT_EQ(empty.images(), 1);
}

// The program: numbered saves never replace, follow one another, and an
// unwritable folder is said and survived.
std::string sample(const char* name) { return source_dir() + "/samples/" + name; }

// The output's last line is "%f\n" of a rate.
bool ends_with_rate_line(const std::string& out) {
    // When there is only one line, find_last_of returns npos and adding 1 wraps it to 0. The line
    // must be digits with one dot and exactly six digits after it, as "%f" writes.
    if (out.empty() || out.back() != '\n') return false;
    const std::size_t start = out.find_last_of('\n', out.size() - 2) + 1;
    const std::string line = out.substr(start, out.size() - 1 - start);
    const std::size_t dot = line.find('.');
    return dot != std::string::npos && line.size() - dot == 7 &&
           line.find_first_not_of("0123456789.") == std::string::npos;
}

TEST(InteractiveProgram, SavesTakeTheNextFreeNumbers) {
    const std::string dir = make_temp_dir();
    write_file(dir + "/polyspin-0001.png", "mine");
    // The key file holds two s presses and two g presses, which start and stop a recording.
    write_file(dir + "/keys", std::string("s\0Hsg g", 7));
    const ProgramResult r = run_polyspin({sample("cube.asc"), "-i", "--quiet", "--display=none", "--unpaced"},
                                         dir + "/keys", 60, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    // polyspin-0001.png was already taken, so the saves go to 0002 and 0003, and it is left as it
    // was. The GIF numbers run on their own and start at 0001.
    EXPECT_EQ(read_file(dir + "/polyspin-0001.png"), "mine");
    EXPECT_NE(read_file(dir + "/polyspin-0002.png").substr(1, 3), "");
    EXPECT_EQ(read_file(dir + "/polyspin-0002.png").substr(1, 3), "PNG");
    EXPECT_EQ(read_file(dir + "/polyspin-0003.png").substr(1, 3), "PNG");
    EXPECT_EQ(read_file(dir + "/polyspin-0001.gif").substr(0, 6), "GIF89a");
    EXPECT_NE(r.err.find("polyspin: saved polyspin-0002.png\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("polyspin: saved polyspin-0003.png\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("polyspin: saved polyspin-0001.gif\n"), std::string::npos) << r.err;
    // No name beginning with a dot may be left in the folder after the saves.
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        EXPECT_NE(entry.path().filename().string()[0], '.') << "temporary left: " << entry.path();
    }
}

// f reads the scene again exactly as --fit does (a small cube with
// fractional coordinates; convex, so the painter's order cannot matter),
// and a second f gives the file's own coordinates back.
TEST(InteractiveProgram, FitIsTheFitOption) {
    const std::string dir = make_temp_dir();
    std::string scene = read_file(sample("cube.asc"));
    // Each replacement searches again from the start, and the loop ends because "40.7" does not
    // contain the searched text.
    for (std::size_t at; (at = scene.find("219.393102")) != std::string::npos;) scene.replace(at, 10, "40.7");
    write_file(dir + "/small.asc", scene);
    write_file(dir + "/f", "f");
    write_file(dir + "/ff", "ff");
    // Each run saves its last frame as a PNG, and the lambda returns that frame's pixels.
    auto last_frame = [&](const std::vector<std::string>& extra, const std::string& keys) {
        std::vector<std::string> args = {dir + "/small.asc", "-i", "--quiet", "--display=none", "--unpaced",
                                         "--screenshot=" + dir + "/last.png"};
        args.insert(args.end(), extra.begin(), extra.end());
        const ProgramResult r = run_polyspin(args, keys, 60, dir);
        EXPECT_EQ(r.status, 0) << r.err;
        IndexedImage image;
        EXPECT_TRUE(read_indexed_png(dir + "/last.png", image));
        return image.pixels;
    };
    // /dev/null as the keys ends input at once, so the screenshot is the first frame.
    const auto fitted = last_frame({"--fit"}, "/dev/null");
    const auto plain = last_frame({}, "/dev/null");
    EXPECT_NE(fitted, plain);
    EXPECT_EQ(last_frame({}, dir + "/f"), fitted);
    EXPECT_EQ(last_frame({}, dir + "/ff"), plain);
    // Under --fit, f gives the file's own coordinates, matching the plain run.
    EXPECT_EQ(last_frame({"--fit"}, dir + "/f"), plain);
}

TEST(InteractiveProgram, NumberedNamesWidenAfter9999) {
    // Numbers are padded to four digits and widen only from 10000 up.
    EXPECT_EQ(platform::numbered_name(1, ".png"), "polyspin-0001.png");
    EXPECT_EQ(platform::numbered_name(9999, ".gif"), "polyspin-9999.gif");
    EXPECT_EQ(platform::numbered_name(10000, ".png"), "polyspin-10000.png");
}

TEST(InteractiveProgram, AnUnwritableFolderIsSaidAndTheRunGoesOn) {
    const std::string dir = make_temp_dir();
    write_file(dir + "/keys", "s");
    // Nothing can be created in /proc, not even by root.
    const ProgramResult r = run_polyspin({sample("cube.asc"), "-i", "--quiet", "--display=none", "--unpaced"},
                                         dir + "/keys", 60, "/proc");
    EXPECT_EQ(r.status, 0) << r.err;
    // rfind at 0 checks that the message begins the error output. The run still exits with 0 and
    // prints its rate line.
    EXPECT_EQ(r.err.rfind("polyspin: cannot save polyspin-0001.png: ", 0), 0u) << r.err;
    EXPECT_TRUE(ends_with_rate_line(r.out)) << r.out;
}

TEST(InteractiveProgram, EndOfInputEndsAtOnceAndTurntableIsRefused) {
    // Without a key file, input ends at once and the run exits normally.
    const ProgramResult r = run_polyspin({sample("cube.asc"), "-i", "--quiet", "--display=none"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(ends_with_rate_line(r.out)) << r.out;
    // --turntable together with --interactive is refused with status 1, and the message names the
    // option.
    const ProgramResult t = run_polyspin({sample("cube.asc"), "--interactive", "--record=x.gif", "--turntable"});
    EXPECT_EQ(t.status, 1);
    EXPECT_NE(t.err.find("--turntable"), std::string::npos) << t.err;
}

}  // namespace
