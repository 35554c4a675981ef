// Golden frames: whole viewer runs (still frame + 1000 loop frames, palette
// included) of the bundled samples, of generated scenes that stress the edge
// cases, and of the real 1993 scenes when they are present, compared with
// digests recorded from the straightforward engine. Any change to the frame
// path, however it is optimized, must leave every frame byte-identical.
//
// A run is reduced to cumulative digests after the still frame and after
// loop frames 1, 10, 100 and 1000, so a mismatch tells roughly where the
// frames began to differ; the echo of the scene reader is digested too.
//
// On a mismatch the case is drawn again three ways in step (the packed
// per-frame path, the vertex and face objects, and the objects through the
// reference rasterizer); the first frame where two of them differ is
// written as PNGs under test-failures/ in the build folder, with the first
// pixel that differs.
//
// The golden data lives in tests/data/frames.golden, one line per case. To
// record new lines, run the test binary with POLYSPIN_GOLDEN_OUT=FILE: every
// case appends its line to FILE instead of comparing. POLYSPIN_SCENE_OUT=DIR
// writes the generated scenes there.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/asc_reader.h"
#include "app/exit_request.h"
#include "app/scene_stream.h"
#include "app/viewer.h"
#include "display/raster_reference.h"
#include "display/vga.h"
#include "geom/trig.h"
#include "platform/capture/png_frames.h"
#include "platform/machine.h"
#include "machine_fixture.h"
#include "run_program.h"
#include "scene/mesh.h"

namespace {

// ------------------------------------------------------------- digests

// FNV-1a with 64-bit words as its units (the frames are hashed 8 bytes at a
// time, which keeps the sanitizer build quick).
struct Digest {
    std::uint64_t h = 14695981039346656037ull;
    void word(std::uint64_t w) {
        h ^= w;
        h *= 1099511628211ull;
    }
    void bytes(const void* data, std::size_t n) {
        const auto* p = static_cast<const unsigned char*>(data);
        std::size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            std::uint64_t w;
            std::memcpy(&w, p + i, 8);
            word(w);
        }
        std::uint64_t tail = n;  // length and last bytes
        for (; i < n; ++i) tail = tail << 8 | p[i];
        word(tail);
    }
};

std::string hex(std::uint64_t v) {
    char text[17];
    std::snprintf(text, sizeof text, "%016" PRIx64, v);
    return text;
}

// Digests every frame that reaches the screen, with the palette in force,
// and keeps the running digest at the checkpoints.
class DigestSink final : public platform::FrameSink {
public:
    static constexpr std::array<int, 5> kCheckpoints = {1, 2, 11, 101, 1001};

    void frame(const std::uint8_t* pixels, const platform::Palette& palette) override {
        run_.bytes(pixels, platform::kScreenBytes);
        run_.bytes(palette.data(), palette.size());
        ++frames_;
        palette_ = palette;
        for (std::size_t k = 0; k < kCheckpoints.size(); ++k) {
            if (frames_ == kCheckpoints[k]) at_[k] = run_.h;
        }
    }
    int frames() const { return frames_; }
    const std::array<std::uint64_t, 5>& at() const { return at_; }
    const platform::Palette& palette() const { return palette_; }

private:
    platform::Palette palette_{};
    Digest run_;
    int frames_ = 0;
    std::array<std::uint64_t, 5> at_{};
};

// ----------------------------------------------------- generated scenes

struct SplitMix {
    std::uint64_t s;
    std::uint64_t next() {
        std::uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [0, 1).
    double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    double range(double lo, double hi) { return lo + (hi - lo) * unit(); }
    int below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }
};

struct SceneText {
    std::vector<std::array<double, 3>> vertices;
    std::vector<std::array<int, 3>> faces;

    // The scene in the exporter's layout, CR LF line ends, coordinates with
    // two decimals (so truncation toward zero is exercised).
    std::string text() const {
        std::ostringstream o;
        char line[160];
        o << "Named object: \"generated\"\r\n";
        o << "Tri-mesh, Vertices: " << vertices.size() << "     Faces: " << faces.size() << "\r\n";
        o << "Vertex list:\r\n";
        for (std::size_t i = 0; i < vertices.size(); ++i) {
            const auto& v = vertices[i];
            std::snprintf(line, sizeof line, "Vertex %zu:  X: %.2f     Y: %.2f     Z: %.2f\r\n", i,
                          v[0], v[1], v[2]);
            o << line;
        }
        o << "Face list:\r\n";
        for (std::size_t i = 0; i < faces.size(); ++i) {
            const auto& f = faces[i];
            std::snprintf(line, sizeof line, "Face %zu:    A:%d B:%d C:%d AB:1 BC:1 CA:1\r\n", i, f[0],
                          f[1], f[2]);
            o << line;
        }
        return o.str();
    }
};

// A UV ellipsoid with radii (rx, ry, rz) that wobble per vertex; wound
// outward.
SceneText lumpy_ellipsoid(double rx, double ry, double rz, int rings, int segments, double wobble,
                          std::uint64_t seed) {
    SplitMix rng{seed};
    SceneText s;
    const double pi = std::acos(-1.0);
    s.vertices.push_back({0, ry, 0});
    for (int r = 1; r < rings; ++r) {
        const double phi = pi * r / rings;
        for (int k = 0; k < segments; ++k) {
            const double theta = 2 * pi * k / segments;
            const double w = 1.0 + rng.range(-wobble, wobble);
            s.vertices.push_back({w * rx * std::sin(phi) * std::cos(theta), w * ry * std::cos(phi),
                                  w * rz * std::sin(phi) * std::sin(theta)});
        }
    }
    s.vertices.push_back({0, -ry, 0});
    const int bottom = static_cast<int>(s.vertices.size()) - 1;
    auto ring = [&](int r, int k) { return 1 + (r - 1) * segments + (k % segments); };
    for (int k = 0; k < segments; ++k) s.faces.push_back({0, ring(1, k + 1), ring(1, k)});
    for (int r = 1; r + 1 < rings; ++r) {
        for (int k = 0; k < segments; ++k) {
            s.faces.push_back({ring(r, k), ring(r, k + 1), ring(r + 1, k)});
            s.faces.push_back({ring(r, k + 1), ring(r + 1, k + 1), ring(r + 1, k)});
        }
    }
    for (int k = 0; k < segments; ++k) s.faces.push_back({bottom, ring(rings - 1, k), ring(rings - 1, k + 1)});
    return s;
}

// Random vertices in a box and random corner triples (repeats included):
// overlapping triangles everywhere, so the painter order shows in every
// frame.
SceneText soup(int vertex_count, int face_count, double half_size, std::uint64_t seed) {
    SplitMix rng{seed};
    SceneText s;
    for (int i = 0; i < vertex_count; ++i) {
        s.vertices.push_back({rng.range(-half_size, half_size), rng.range(-half_size, half_size),
                              rng.range(-half_size, half_size)});
    }
    for (int i = 0; i < face_count; ++i) {
        s.faces.push_back({rng.below(vertex_count), rng.below(vertex_count), rng.below(vertex_count)});
    }
    return s;
}

// Coordinates far beyond the rotation and projection limits (products and
// the projection's shift wrap), mixed with ordinary ones.
SceneText big_coordinates(std::uint64_t seed) {
    SplitMix rng{seed};
    SceneText s;
    const double scales[] = {300.0, 40000.0, 3000000.0};
    for (int i = 0; i < 90; ++i) {
        const double h = scales[rng.below(3)];
        s.vertices.push_back({rng.range(-h, h), rng.range(-h, h), rng.range(-h, h)});
    }
    for (int i = 0; i < 160; ++i) s.faces.push_back({rng.below(90), rng.below(90), rng.below(90)});
    return s;
}

// A flat grid: every face starts at the same depth, and rows of faces keep
// equal keys while it spins. Some faces are listed twice, some reversed,
// some collapsed onto one corner or one line.
SceneText flat_grid(std::uint64_t seed) {
    SplitMix rng{seed};
    SceneText s;
    const int n = 13;
    for (int r = 0; r < n; ++r) {
        for (int c = 0; c < n; ++c) s.vertices.push_back({(c - 6) * 50.0, (r - 6) * 50.0, 0.0});
    }
    auto at = [&](int r, int c) { return r * n + c; };
    for (int r = 0; r + 1 < n; ++r) {
        for (int c = 0; c + 1 < n; ++c) {
            s.faces.push_back({at(r, c), at(r + 1, c), at(r, c + 1)});
            s.faces.push_back({at(r, c + 1), at(r + 1, c), at(r + 1, c + 1)});
        }
    }
    const std::size_t base = s.faces.size();
    for (int i = 0; i < 60; ++i) {
        auto f = s.faces[static_cast<std::size_t>(rng.below(static_cast<int>(base)))];
        switch (rng.below(4)) {
            case 0: break;                                  // duplicate
            case 1: std::swap(f[1], f[2]); break;           // reversed
            case 2: f[1] = f[2] = f[0]; break;              // one point
            default: f = {at(3, 2), at(3, 7), at(3, 11)};   // one line
        }
        s.faces.push_back(f);
    }
    return s;
}

// ------------------------------------------------------------ the cases

struct Case {
    std::string name;     // golden key
    std::string file;     // a sample or real scene, or empty
    std::function<SceneText()> generate;
    std::int32_t shading;
    bool optional;        // a real scene, skipped when absent
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name << " shading " << c.shading; }

std::string real_dir() { return source_dir() + "/../shared/scenes/real/"; }

std::vector<Case> all_cases() {
    struct Scene {
        std::string name, file;
        std::function<SceneText()> generate;
        std::vector<std::int32_t> shadings;
    };
    const std::vector<std::int32_t> three = {0, 1, 2};
    const std::string samples = source_dir() + "/samples/";
    const std::vector<Scene> scenes = {
        {"cube", samples + "cube.asc", nullptr, three},
        {"sphere", samples + "sphere.asc", nullptr, three},
        {"torus", samples + "torus.asc", nullptr, three},
        {"pawn", samples + "pawn.asc", nullptr, {0, 1, 2, 7}},
        // A long lumpy spindle that crosses every screen edge as it spins.
        {"edges", "", [] { return lumpy_ellipsoid(1100, 260, 260, 10, 16, 0.15, 1); }, three},
        // One reaching through the viewer: corners behind the viewer.
        {"behind", "", [] { return lumpy_ellipsoid(260, 260, 6000, 8, 12, 0.2, 2); }, three},
        // Triangles so big that they cover the screen in every frame: only
        // the shades tell anything.
        {"soup-behind", "", [] { return soup(60, 240, 7000, 3); }, {1, 2}},
        // Depth keys within a few units: ties everywhere.
        {"soup-tiny", "", [] { return soup(40, 400, 12, 4); }, three},
        // Several faces per depth key, overlapping on a good part of the
        // screen.
        {"soup-wide", "", [] { return soup(300, 1500, 260, 7); }, three},
        {"big", "", [] { return big_coordinates(5); }, {1, 2}},
        {"grid", "", [] { return flat_grid(6); }, three},
        {"real-testi", real_dir() + "TESTI.ASC", nullptr, three},
        {"real-uusalku", real_dir() + "UUSALKU.ASC", nullptr, three},
        {"real-city", real_dir() + "CITY.ASC", nullptr, three},
    };
    std::vector<Case> cases;
    for (const auto& s : scenes) {
        const bool optional = s.name.starts_with("real-");
        for (const std::int32_t shading : s.shadings) {
            cases.push_back({s.name, s.file, s.generate, shading, optional});
        }
    }
    return cases;
}

std::map<std::string, std::string> load_golden() {
    std::map<std::string, std::string> golden;
    std::ifstream in(source_dir() + "/tests/data/frames.golden");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        std::string name, shading;
        words >> name >> shading;
        golden[name + " " + shading] = line;
    }
    return golden;
}

// The case's scene, read as the driver reads it; the echo into echo.
std::unique_ptr<scene::Mesh> read_scene(const Case& c, std::ostringstream& echo) {
    std::unique_ptr<std::streambuf> source;
    if (c.generate) {
        const std::string text = c.generate().text();
        // POLYSPIN_SCENE_OUT=DIR keeps the generated scenes for a look.
        if (const char* dir = std::getenv("POLYSPIN_SCENE_OUT")) {
            std::ofstream(std::string(dir) + "/" + c.name + ".asc", std::ios::binary) << text;
        }
        source = std::make_unique<std::stringbuf>(text);
    } else {
        auto file = std::make_unique<std::filebuf>();
        if (!file->open(c.file, std::ios::in | std::ios::binary)) return nullptr;
        source = std::move(file);
    }
    auto mesh = std::make_unique<scene::Mesh>(0, 0, 4096);
    std::string header_token;
    std::ostringstream warnings;
    app::SceneStream stream(*source);
    app::read_asc_scene(stream, *mesh, header_token, app::ReaderOutput{echo, warnings, false});
    EXPECT_EQ(warnings.str(), "");
    return mesh;
}

struct CaseRun {
    std::string line;            // the case's digest line
    platform::Palette palette;   // the palette of the last frame
};

// The viewer run as the driver does it, on a machine under the test's
// control: no keys (so the still frame's key read returns at once and the
// loop runs to its cap), manual clock, unpaced retrace.
CaseRun run_case(const Case& c) {
    std::ostringstream echo;
    auto mesh = read_scene(c, echo);
    if (!mesh) return {"cannot open " + c.file, {}};
    TestMachine test_machine;
    DigestSink sink;
    test_machine.machine.add_sink(&sink);
    std::vector<std::uint8_t> offscreen(kSurfaceBytes);
    std::ostringstream rate;
    app::run_viewer(*mesh, offscreen.data(), c.shading, rate);

    Digest echo_digest;
    echo_digest.bytes(echo.str().data(), echo.str().size());
    std::string line = c.name + " " + std::to_string(c.shading) + " " + std::to_string(sink.frames()) +
                       " echo=" + hex(echo_digest.h);
    const char* labels[] = {"f0", "f1", "f10", "f100", "f1000"};
    for (std::size_t k = 0; k < sink.at().size(); ++k) line += std::string(" ") + labels[k] + "=" + hex(sink.at()[k]);
    return {line, sink.palette()};
}

// ------------------------------------------------------ failure report

// One way of drawing a case's frames into a surface of its own.
struct Path {
    const char* name;
    std::unique_ptr<scene::Mesh> mesh;
    bool reference;  // fills through the reference rasterizer
    std::vector<std::uint8_t> pixels = std::vector<std::uint8_t>(kSurfaceBytes);

    // The viewer's frame: the still frame (frame 0) unspun, then each loop
    // frame spun by (-2, 4, -6) degrees on a cleared surface.
    void draw(int frame) {
        vga_open(pixels.data());
        vga_select(1);
        raster_reference::route_fills(reference);
        if (frame > 0) mesh->spin(-2, 4, -6);
        vga_clear(0);
        mesh->draw();
        raster_reference::route_fills(false);
    }
};

// The first pixel where a and b differ, or -1.
int first_difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    const auto d = std::mismatch(a.begin(), a.end(), b.begin());
    return d.first == a.end() ? -1 : static_cast<int>(d.first - a.begin());
}

// Draws the case three ways in step and says where they part; the frames
// of the failed checkpoint's stretch start at first_frame.
std::string failure_report(const Case& c, const platform::Palette& palette, const std::string& checkpoint,
                           int first_frame) {
    TestMachine test_machine;
    geom::build_trig_tables();
    std::ostringstream echo;
    Path paths[] = {{"packed", read_scene(c, echo), false}, {"objects", read_scene(c, echo), false},
                    {"reference", read_scene(c, echo), true}};
    for (Path& p : paths) {
        for (auto& face : p.mesh->faces) {
            face->shade_mode = c.shading;
            face->cull_mode = 2;
        }
        p.mesh->build_vertex_normals();
    }
    std::ostringstream report;
    report << "checkpoint " << checkpoint << " failed (its frames start at frame " << first_frame << ")\n";
    int frame = 0, pixel = -1;
    std::unique_ptr<scene::Mesh::Animation> animation;
    for (; frame <= app::kFrameCap; ++frame) {
        for (Path& p : paths) p.draw(frame);
        if (frame == 0) animation = std::make_unique<scene::Mesh::Animation>(*paths[0].mesh);
        pixel = first_difference(paths[0].pixels, paths[1].pixels);
        if (pixel < 0) pixel = first_difference(paths[1].pixels, paths[2].pixels);
        if (pixel >= 0) break;
    }
    if (pixel >= 0) {
        report << "frame " << frame << " first differs at column " << pixel % kSurfaceWidth << ", row "
               << pixel / kSurfaceWidth << ":";
        for (const Path& p : paths) report << " " << p.name << " " << int{p.pixels[static_cast<std::size_t>(pixel)]};
        report << "\n";
    } else {
        // The three agree: what differs is what they share (the formulas,
        // the reader) or the golden line. Show the failed stretch's start.
        report << "the packed path, the objects and the reference agree on every frame\n";
        frame = first_frame;
        animation.reset();
        for (Path& p : paths) {
            p.mesh = read_scene(c, echo);
            for (auto& face : p.mesh->faces) {
                face->shade_mode = c.shading;
                face->cull_mode = 2;
            }
            p.mesh->build_vertex_normals();
        }
        for (int f = 0; f <= frame; ++f) paths[1].draw(f);
        paths[0].pixels = paths[2].pixels = paths[1].pixels;
    }
    vga_close();
    std::filesystem::create_directories(POLYSPIN_FAILURE_DIR);
    for (const Path& p : paths) {
        const std::string file = std::string(POLYSPIN_FAILURE_DIR) + "/" + c.name + "-shading" +
                                 std::to_string(c.shading) + "-frame" + std::to_string(frame) + "-" + p.name + ".png";
        std::string error;
        report << (platform::save_indexed_png(file, p.pixels.data(), palette, {}, error) ? file : error) << "\n";
    }
    return report.str();
}

// Frames covered by each checkpoint's digest: the first frame of its
// stretch (frame 0 is the still frame).
int first_frame_of(const std::string& checkpoint) {
    static const std::map<std::string, int> kFirst = {{"f0", 0}, {"f1", 1}, {"f10", 2}, {"f100", 11}, {"f1000", 101}};
    const auto it = kFirst.find(checkpoint);
    return it == kFirst.end() ? 0 : it->second;
}

class GoldenFrames : public testing::TestWithParam<Case> {};

TEST_P(GoldenFrames, EveryFrameMatches) {
    const Case& c = GetParam();
    if (c.optional && !std::ifstream(c.file)) GTEST_SKIP() << "no " << c.file;
    const CaseRun run = run_case(c);
    const std::string& actual = run.line;
    ASSERT_FALSE(actual.empty());
    if (const char* out = std::getenv("POLYSPIN_GOLDEN_OUT")) {
        std::ofstream(out, std::ios::app) << actual << '\n';
        return;
    }
    static const std::map<std::string, std::string> golden = load_golden();
    const auto it = golden.find(c.name + " " + std::to_string(c.shading));
    ASSERT_NE(it, golden.end()) << "no golden line; actual:\n" << actual;
    // Checkpoint fields in order: the first one that differs says where the
    // frames began to differ.
    std::istringstream want(it->second), got(actual);
    std::string w, g;
    while (want >> w && got >> g) {
        if (g == w) continue;
        const std::string field = g.substr(0, g.find('='));
        const std::string report =
            field.starts_with("f") ? failure_report(c, run.palette, field, first_frame_of(field)) : "";
        FAIL() << "first difference: " << g << ", want " << w << "; whole line:\n" << actual << "\n" << report;
    }
    EXPECT_EQ(actual, it->second);
}

std::string case_name(const testing::TestParamInfo<Case>& info) {
    std::string n = info.param.name + "_shading" + std::to_string(info.param.shading);
    for (char& ch : n) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    }
    return n;
}

INSTANTIATE_TEST_SUITE_P(Scenes, GoldenFrames, testing::ValuesIn(all_cases()), case_name);

}  // namespace
