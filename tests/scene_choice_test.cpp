// Choosing the object to view (--object) and fitting it to the screen
// (--fit); the command-line options that come with the visible displays.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "app/asc_reader.h"
#include "app/exit_request.h"
#include "app/options.h"
#include "display_harness.h"
#include "png_read.h"
#include "run_program.h"
#include "scene/mesh.h"

namespace {

// One named triangle with CRLF line ends and edge flags on its face: the smallest mesh object.
const char* const kFirst =
    "Named object: \"first\"\r\n"
    "Tri-mesh, Vertices: 3     Faces: 1\r\n"
    "Vertex list:\r\n"
    "Vertex 0:  X: 0  Y: 0  Z: 0\r\n"
    "Vertex 1:  X: 10  Y: 0  Z: 0\r\n"
    "Vertex 2:  X: 0  Y: 10  Z: 0\r\n"
    "Face list:\r\n"
    "Face 0:    A:0 B:1 C:2 AB:1 BC:1 CA:0\r\n";
// A light record, not a mesh object; placed between objects, it must not count toward --object.
const char* const kLight =
    "Direct light\r\nPosition:  X: 1 Y: 2 Z: 3\r\n";
// Four vertices off the origin and two faces; the bounding box centre is (1001, 2001, 3002) and
// every vertex lies sqrt(5.25) from it, so a fit puts all four on the fit radius.
const char* const kSecond =
    "Named object: \"second\"\r\n"
    "Tri-mesh, Vertices: 4     Faces: 2\r\n"
    "Vertex list:\r\n"
    "Vertex 0:  X: 1000.5  Y: 2000  Z: 3000\r\n"
    "Vertex 1:  X: 1001.5  Y: 2000  Z: 3000\r\n"
    "Vertex 2:  X: 1000.5  Y: 2002  Z: 3000\r\n"
    "Vertex 3:  X: 1000.5  Y: 2000  Z: 3004\r\n"
    "Face list:\r\n"
    "Face 0:    A:0 B:1 C:2\r\n"
    "Face 1:    A:0 B:2 C:3\r\n";

// What one read of a scene produced: echo and error text, the exit status, the vertices' model
// coordinates and the face count.
struct Reading {
    std::string out, err;
    int status = -1;  // -1: the reader returned
    std::vector<std::array<std::int32_t, 3>> vertices;
    int faces = 0;
};

// Reads text from memory into a fresh mesh with the given choice; an ExitRequest from the reader
// is caught and its status kept, and the mesh is inspected either way, so a refused scene still
// shows its partial contents.
Reading read_scene(const std::string& text, app::SceneChoice choice = {}) {
    std::stringbuf source(text);
    app::SceneStream stream(source);
    scene::Mesh mesh(0, 0, 4096);
    std::string header;
    std::ostringstream out, err;
    Reading r;
    try {
        app::read_asc_scene(stream, mesh, header, app::ReaderOutput{out, err, false}, choice);
    } catch (const app::ExitRequest& e) {
        r.status = e.status;
    }
    r.out = out.str();
    r.err = err.str();
    r.faces = mesh.face_count();
    // The records' vertices come first; face normals follow.
    const int records = mesh.vertex_count() - mesh.face_count();
    // For kSecond the mesh holds 6 vertices and 2 faces, so the first 4 are the records.
    for (int i = 0; i < records; ++i) {
        const geom::Vertex* v = mesh.vertices[i];
        r.vertices.push_back({v->model_x, v->model_y, v->model_z});
    }
    return r;
}

// The lights and the whole first object are skipped: choosing object 2 gives the same echo,
// vertices and faces as kSecond read alone, and choosing 1 matches the default choice.
TEST(ObjectChoice, TheChosenObjectIsReadAsIfItCameFirst) {
    const std::string scene = std::string(kLight) + kFirst + kLight + kSecond;
    const Reading alone = read_scene(kSecond);
    const Reading chosen = read_scene(scene, {2, false});
    EXPECT_EQ(chosen.status, -1) << chosen.err;
    EXPECT_EQ(chosen.out, alone.out);
    EXPECT_EQ(chosen.err, "");
    EXPECT_EQ(chosen.vertices, alone.vertices);
    EXPECT_EQ(chosen.faces, 2);

    const Reading first = read_scene(scene, {1, false});
    EXPECT_EQ(first.out, read_scene(scene).out);
    EXPECT_EQ(first.vertices, read_scene(kFirst).vertices);
}

// Only mesh objects count, so a scene holding just a light has 0; the message says object for one
// and objects otherwise, and nothing is echoed before the refusal.
TEST(ObjectChoice, ASceneWithFewerObjectsIsInvalid) {
    struct Case {
        std::string scene;
        std::int32_t object;
        std::string message;
    };
    const Case cases[] = {
        {std::string(kFirst) + kSecond, 3, "object 3 chosen but the scene has 2 mesh objects"},
        {kFirst, 2, "object 2 chosen but the scene has 1 mesh object"},
        {kLight, 2, "object 2 chosen but the scene has 0 mesh objects"},
    };
    for (const Case& c : cases) {
        const Reading r = read_scene(c.scene, {c.object, false});
        EXPECT_EQ(r.status, app::kStatusInvalidScene);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "polyspin: invalid scene: " + c.message + "\n");
    }
}

// The fitted mesh: centred on its bounding box, the farthest vertex at the
// fit radius, every vertex where the scaled offset puts it (up to the
// truncation).
void expect_fitted(const std::string& scene, const std::vector<std::array<double, 3>>& points) {
    // Object 1 fitted, against the same scene read plainly; the fit may change only the stored
    // vertices.
    const Reading fitted = read_scene(scene, {1, true});
    const Reading plain = read_scene(scene);
    ASSERT_EQ(fitted.status, -1) << fitted.err;
    EXPECT_EQ(fitted.out, plain.out) << "the echo shows the file's coordinates";
    ASSERT_EQ(fitted.vertices.size(), points.size());
    // The expected values are worked out in double: the bounding box centre per axis, the radius
    // as the largest distance from it, and the scale that takes that radius to kFitRadius, or 1
    // when all points coincide.
    double lo[3], hi[3];
    for (int k = 0; k < 3; ++k) {
        lo[k] = hi[k] = points[0][k];
        for (const auto& p : points) {
            lo[k] = std::min(lo[k], p[k]);
            hi[k] = std::max(hi[k], p[k]);
        }
    }
    double radius = 0;
    for (const auto& p : points) {
        radius = std::max(radius, std::hypot(p[0] - (lo[0] + hi[0]) / 2, p[1] - (lo[1] + hi[1]) / 2,
                                             p[2] - (lo[2] + hi[2]) / 2));
    }
    const double scale = radius > 0 ? app::kFitRadius / radius : 1.0;
    double farthest = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        for (int k = 0; k < 3; ++k) {
            const double want = (points[i][k] - (lo[k] + hi[k]) / 2) * scale;
            // Each coordinate lies within one unit of its scaled offset, allowing for the cut to a
            // whole number, and below 32768 in size.
            EXPECT_LT(std::fabs(fitted.vertices[i][k] - want), 1.0) << "vertex " << i << " axis " << k;
            EXPECT_LT(std::abs(fitted.vertices[i][k]), 32768);
        }
        farthest = std::max(farthest, std::hypot(double(fitted.vertices[i][0]), double(fitted.vertices[i][1]),
                                                 double(fitted.vertices[i][2])));
    }
    // The farthest fitted vertex may fall short of the radius through truncation, by up to 2 units
    // here, but never passes it.
    if (radius > 0) {
        EXPECT_LE(farthest, app::kFitRadius + 1e-9);
        EXPECT_GT(farthest, app::kFitRadius - 2.0);
    }
}

// Builds one unnamed object that starts at its Tri-mesh line, with no faces and LF line ends; ten
// significant digits keep values such as -2598.325684 as written.
std::string one_object(const std::vector<std::array<double, 3>>& points) {
    std::ostringstream s;
    s << "Tri-mesh, Vertices: " << points.size() << " Faces: 0\nVertex list:\n";
    for (std::size_t i = 0; i < points.size(); ++i) {
        s.precision(10);
        s << "Vertex " << i << ":  X: " << points[i][0] << "  Y: " << points[i][1] << "  Z: " << points[i][2]
          << "\n";
    }
    s << "Face list:\n";
    return s.str();
}

TEST(Fit, TheMeshIsCentredAndScaledToTheFitRadius) {
    const std::vector<std::vector<std::array<double, 3>>> scenes = {
        // far off-centre and tiny
        {{1000.5, 2000, 3000}, {1001.5, 2000, 3000}, {1000.5, 2002, 3000}, {1000.5, 2000, 3004}},
        // large: a real export's city block
        {{-2500, -2598.325684, 16.175011}, {-1400, -898.325806, 16.174995}, {-2000, -1500, 16.175}},
        // far beyond the rotation's limits
        {{-900000, 0, 0}, {900000, 1000, 5}, {0, -400000, 12345}},
        // flat along one axis, centred already
        {{-10, 0, 0}, {10, 0, 0}},
    };
    for (const auto& points : scenes) {
        // The first x coordinate tells the scenes apart in a failure message.
        SCOPED_TRACE(points[0][0]);
        expect_fitted(one_object(points), points);
    }
}

// Equal points give radius 0, so the scale stays 1 and centring alone moves both vertices to the
// origin.
TEST(Fit, CoincidentVerticesAreOnlyCentred) {
    const Reading r = read_scene(one_object({{5.5, -7, 9}, {5.5, -7, 9}}), {1, true});
    ASSERT_EQ(r.vertices.size(), 2u);
    EXPECT_EQ(r.vertices[0], (std::array<std::int32_t, 3>{0, 0, 0}));
    EXPECT_EQ(r.vertices[1], (std::array<std::int32_t, 3>{0, 0, 0}));
}

TEST(Fit, WorksOnTheChosenObjectAndKeepsItsFaces) {
    const Reading r = read_scene(std::string(kFirst) + kSecond, {2, true});
    ASSERT_EQ(r.status, -1) << r.err;
    EXPECT_EQ(r.faces, 2);
    ASSERT_EQ(r.vertices.size(), 4u);
    // Offsets (-0.5, -1, -2) and the like, 2.29 long, scaled to 380.
    const double s = app::kFitRadius / std::sqrt(0.25 + 1 + 4);
    // static_cast truncates toward zero, so exact equality needs the reader to cut the scaled
    // values the same way.
    EXPECT_EQ(r.vertices[0], (std::array<std::int32_t, 3>{static_cast<std::int32_t>(-0.5 * s),
                                                          static_cast<std::int32_t>(-1 * s),
                                                          static_cast<std::int32_t>(-2 * s)}));
    EXPECT_EQ(r.vertices[3][2], static_cast<std::int32_t>(2 * s));
}

// The 1993 exports: with --fit each object is seen whole, and large, over
// a quarter turn of the spin.
TEST(Fit, RealExportsAreSeenWholeAndLarge) {
    // The scenes sit under shared/scenes/real beside the source tree; without CITY.ASC the test is
    // skipped, not failed.
    const std::string real = source_dir() + "/../shared/scenes/real";
    if (!file_exists(real + "/CITY.ASC")) GTEST_SKIP() << "no real scenes at " << real;
    struct Case {
        const char* file;
        int object;
    };
    for (const Case c : {Case{"TESTI.ASC", 1}, Case{"UUSALKU.ASC", 1}, Case{"UUSALKU.ASC", 2},
                         Case{"CITY.ASC", 1}}) {
        SCOPED_TRACE(testing::Message() << c.file << " object " << c.object);
        const std::string dir = make_temp_dir();
        // Headless and unpaced, writing each frame as a numbered PNG into a fresh folder.
        const auto r = run_polyspin({real + "/" + c.file, "--fit", "--object=" + std::to_string(c.object),
                                     "--display=none", "--unpaced", "--quiet", "--frames=" + dir});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        int left = 320, right = -1, top = 200, bottom = -1;
        // Frames 0 to 90 in steps of 15; the box below is the union of their non-zero pixels on
        // the 320 by 200 screen, with index 0 taken as background.
        for (const int n : {0, 15, 30, 45, 60, 75, 90}) {
            char name[32];
            std::snprintf(name, sizeof name, "/frame-%04d.png", n);
            IndexedImage frame;
            ASSERT_TRUE(read_indexed_png(dir + name, frame));
            for (int y = 0; y < 200; ++y) {
                for (int x = 0; x < 320; ++x) {
                    if (frame.pixels[y * 320 + x] == 0) continue;
                    left = std::min(left, x);
                    right = std::max(right, x);
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
            }
        }
        // The folder is removed before the checks, so a failed expectation leaves nothing behind.
        std::system(("rm -rf '" + dir + "'").c_str());
        // Never cut by the screen's edges...
        EXPECT_GT(left, 0);
        EXPECT_LT(right, 318);
        EXPECT_GT(top, 0);
        EXPECT_LT(bottom, 199);
        // ...and large.
        EXPECT_GT(std::max(right - left, (bottom - top) * 8 / 5), 150);
    }
}

TEST(DisplayOptions, ValuesAreParsed) {
    struct Case {
        std::vector<const char*> words;
        platform::DisplayKind display;
        int scale;
        platform::PixelAspect aspect;
        std::int32_t object;
        bool fit;
    };
    using platform::DisplayKind;
    using platform::PixelAspect;
    // Defaults are automatic display, scale 3, square aspect, object 1 and no fit; a repeated
    // --aspect keeps the last value, and 2147483647, the largest int32, is a valid object.
    const Case cases[] = {
        {{}, DisplayKind::automatic, 3, PixelAspect::square, 1, false},
        {{"--display=window"}, DisplayKind::window, 3, PixelAspect::square, 1, false},
        {{"--display=terminal"}, DisplayKind::terminal, 3, PixelAspect::square, 1, false},
        {{"--display=none", "--scale=1"}, DisplayKind::none, 1, PixelAspect::square, 1, false},
        {{"--scale=16", "--aspect=4:3"}, DisplayKind::automatic, 16, PixelAspect::monitor, 1, false},
        {{"--aspect=4:3", "--aspect=square"}, DisplayKind::automatic, 3, PixelAspect::square, 1, false},
        {{"--object=27", "--fit"}, DisplayKind::automatic, 3, PixelAspect::square, 27, true},
        {{"--object=2147483647"}, DisplayKind::automatic, 3, PixelAspect::square, 2147483647, false},
    };
    for (const Case& c : cases) {
        std::vector<const char*> argv = {"polyspin", "scene.asc"};
        argv.insert(argv.end(), c.words.begin(), c.words.end());
        app::Options o;
        std::string error;
        ASSERT_TRUE(app::parse_options(static_cast<int>(argv.size()), argv.data(), o, error)) << error;
        EXPECT_EQ(o.display, c.display);
        EXPECT_EQ(o.scale, c.scale);
        EXPECT_EQ(o.aspect, c.aspect);
        EXPECT_EQ(o.object, c.object);
        EXPECT_EQ(o.fit, c.fit);
    }
    // Options may come before or after the scene path, and --turntable is accepted here because
    // --record names a GIF.
    const char* argv[] = {"polyspin", "--record=a.gif", "--turntable", "--screenshot=b.png", "x.asc"};
    app::Options o;
    std::string error;
    ASSERT_TRUE(app::parse_options(5, argv, o, error)) << error;
    EXPECT_EQ(o.record_path, "a.gif");
    EXPECT_TRUE(o.turntable);
    EXPECT_EQ(o.screenshot_path, "b.png");
    EXPECT_EQ(o.positional, std::vector<std::string>{"x.asc"});
    EXPECT_EQ(o.capture_scale, 1);
    EXPECT_EQ(o.colours, platform::TerminalColours::automatic);
    EXPECT_FALSE(o.two_sided);

    const char* more[] = {"polyspin", "x.asc", "--capture-scale=8", "--colors=256", "--two-sided", "-h"};
    app::Options m;
    ASSERT_TRUE(app::parse_options(6, more, m, error)) << error;
    EXPECT_EQ(m.capture_scale, 8);
    EXPECT_EQ(m.colours, platform::TerminalColours::xterm256);
    EXPECT_TRUE(m.two_sided);
    EXPECT_TRUE(m.help);
    // -- ends the options, so the -h after it is a positional word and help stays off.
    const char* truecolor[] = {"polyspin", "--colors=truecolor", "--", "-h"};
    app::Options t;
    ASSERT_TRUE(app::parse_options(4, truecolor, t, error)) << error;
    EXPECT_EQ(t.colours, platform::TerminalColours::truecolor);
    EXPECT_FALSE(t.help);
    EXPECT_EQ(t.positional, std::vector<std::string>{"-h"});
}

TEST(DisplayOptions, BadValuesAreRefused) {
    struct Case {
        const char* word;
        const char* error;
    };
    // Each bad word is refused alone after a valid scene path, with exactly this message;
    // 2147483648 is one past the int32 range, and --scale without a value is an unknown option.
    const Case cases[] = {
        {"--display=sdl", "unknown display 'sdl' (use window, terminal or none)"},
        {"--scale=0", "--scale needs a whole number from 1 to 16, not '0'"},
        {"--scale=17", "--scale needs a whole number from 1 to 16, not '17'"},
        {"--scale=2x", "--scale needs a whole number from 1 to 16, not '2x'"},
        {"--aspect=wide", "unknown aspect 'wide' (use square or 4:3)"},
        {"--object=0", "--object needs a whole number from 1 up, not '0'"},
        {"--object=-1", "--object needs a whole number from 1 up, not '-1'"},
        {"--object=2147483648", "--object needs a whole number from 1 up, not '2147483648'"},
        {"--object=", "--object needs a whole number from 1 up, not ''"},
        {"--record=", "--record needs a file name"},
        {"--screenshot=", "--screenshot needs a file name"},
        {"--turntable", "--turntable needs --record=FILE.gif"},
        {"--fit=yes", "unknown option '--fit=yes'"},
        {"--capture-scale=0", "--capture-scale needs a whole number from 1 to 8, not '0'"},
        {"--capture-scale=9", "--capture-scale needs a whole number from 1 to 8, not '9'"},
        {"--colors=16", "unknown colors '16' (use 256 or truecolor)"},
        {"--two-sided=yes", "unknown option '--two-sided=yes'"},
        {"--frames=", "--frames needs a folder name"},
        {"--save-mesh=", "--save-mesh needs a file name"},
        {"--up=x", "unknown up axis 'x' (use y or z)"},
        {"--record=out.png", "--record writes a GIF: 'out.png' should end in .gif"},
        {"--screenshot=shot.gif", "--screenshot writes a PNG: 'shot.gif' should end in .png"},
        {"--scale", "unknown option '--scale'"},
    };
    for (const Case& c : cases) {
        const char* argv[] = {"polyspin", "scene.asc", c.word};
        app::Options o;
        std::string error;
        EXPECT_FALSE(app::parse_options(3, argv, o, error)) << c.word;
        EXPECT_EQ(error, c.error);
    }
    // And the program: status 1 with the usage lines.
    const auto r = run_polyspin({"scene.asc", "--scale=0"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "polyspin: --scale needs a whole number from 1 to 16, not '0'\n");
    EXPECT_EQ(r.out.rfind("USAGE:", 0), 0u);
}

TEST(DisplayOptions, AnObjectBeyondTheSceneEndsWithStatus4BeforeAnyEcho) {
    const std::string dir = make_temp_dir();
    write_file(dir + "/two.asc", std::string(kFirst) + kSecond);
    // Status 4 goes with the invalid-scene message, and empty standard output shows that the
    // object count is checked before anything is echoed.
    const auto r = run_polyspin({dir + "/two.asc", "--object=3", "--display=none", "--unpaced"});
    std::system(("rm -rf '" + dir + "'").c_str());
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "polyspin: invalid scene: object 3 chosen but the scene has 2 mesh objects\n");
}

}  // namespace
