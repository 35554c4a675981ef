// Models in other formats: opening them (frames equal to the fitted scene's),
// whole scenes in colour (--all), --info, --convert and its round trips,
// the axes, bad files and failed writes. Runs the built program; fixtures
// are written by the tests (text formats by hand, binary ones through the
// program's own conversion, which uses the asset library).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/asc_reader.h"
#include "app/exit_request.h"
#include "app/viewer.h"
#include "formats/foreign.h"
#include "formats/model.h"
#include "formats/output_set.h"
#include "geom/trig.h"
#include "cube_mesh.h"
#include "machine_fixture.h"
#include "png_read.h"
#include "run_program.h"

namespace fs = std::filesystem;

namespace {

// The real 1993 scenes, beside the source tree; tests skip without them.
std::string real_dir() { return source_dir() + "/../shared/scenes/real/"; }

// A scene file read by the program's own reader (no echo).
formats::Model read_scene(const std::string& path, bool all = true) {
    std::ifstream file(path, std::ios::binary);
    app::SceneStream stream(*file.rdbuf());
    std::ostringstream out, err;
    std::string header;
    formats::Model model;
    app::SceneChoice choice;
    choice.all = all;
    app::read_asc_model(stream, model, header, app::ReaderOutput{out, err, true, false}, choice);
    return model;
}

// ---- Text fixtures written by hand, in the files' axes: (x, y, z) here is
// (x, y, -z) there and the corners run the other way. ----

struct FilePoint {
    float x, y, z;
};
FilePoint there(const formats::Point& p) { return {p[0], p[1], -p[2]}; }

std::string obj_text(const formats::MeshObject& o) {
    std::ostringstream s;
    s.precision(9);
    s << "# written by the test\no " << o.name << '\n';
    for (const auto& p : o.points) {
        const FilePoint q = there(p);
        s << "v " << q.x << ' ' << q.y << ' ' << q.z << '\n';
    }
    for (const auto& f : o.faces) s << "f " << f[0] + 1 << ' ' << f[2] + 1 << ' ' << f[1] + 1 << '\n';
    return s.str();
}

std::string ply_text(const formats::MeshObject& o) {
    std::ostringstream s;
    s.precision(9);
    s << "ply\nformat ascii 1.0\nelement vertex " << o.points.size()
      << "\nproperty float x\nproperty float y\nproperty float z\nelement face " << o.faces.size()
      << "\nproperty list uchar int vertex_indices\nend_header\n";
    for (const auto& p : o.points) {
        const FilePoint q = there(p);
        s << q.x << ' ' << q.y << ' ' << q.z << '\n';
    }
    for (const auto& f : o.faces) s << "3 " << f[0] << ' ' << f[2] << ' ' << f[1] << '\n';
    return s.str();
}

std::string off_text(const formats::MeshObject& o) {
    std::ostringstream s;
    s.precision(9);
    s << "OFF\n" << o.points.size() << ' ' << o.faces.size() << " 0\n";
    for (const auto& p : o.points) {
        const FilePoint q = there(p);
        s << q.x << ' ' << q.y << ' ' << q.z << '\n';
    }
    for (const auto& f : o.faces) s << "3 " << f[0] << ' ' << f[2] << ' ' << f[1] << '\n';
    return s.str();
}

// Every corner written out in full, as STL has it (the reader joins them).
std::string stl_text(const formats::MeshObject& o) {
    std::ostringstream s;
    s.precision(9);
    s << "solid " << o.name << '\n';
    for (const auto& f : o.faces) {
        s << " facet normal 0 0 0\n  outer loop\n";
        for (const int k : {0, 2, 1}) {
            const FilePoint q = there(o.points[f[k]]);
            s << "   vertex " << q.x << ' ' << q.y << ' ' << q.z << '\n';
        }
        s << "  endloop\n endfacet\n";
    }
    s << "endsolid " << o.name << '\n';
    return s.str();
}

std::string base64(const std::string& bytes) {
    static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        std::uint32_t v = std::uint32_t(std::uint8_t(bytes[i])) << 16;
        if (i + 1 < bytes.size()) v |= std::uint32_t(std::uint8_t(bytes[i + 1])) << 8;
        if (i + 2 < bytes.size()) v |= std::uint8_t(bytes[i + 2]);
        out += k[v >> 18 & 63];
        out += k[v >> 12 & 63];
        out += i + 1 < bytes.size() ? k[v >> 6 & 63] : '=';
        out += i + 2 < bytes.size() ? k[v & 63] : '=';
    }
    return out;
}

template <typename T>
void append(std::string& bytes, T v) {
    bytes.append(reinterpret_cast<const char*>(&v), sizeof v);
}

// Two tetrahedra, red and blue: "tetra" under a node moved by (10, 0, 0),
// "big" under a node scaled by 2 inside one moved by (0, 5, 0).
std::string two_mesh_gltf() {
    std::string bin;
    const float points[4][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (int m = 0; m < 2; ++m) {
        for (const auto& p : points) {
            for (const float c : p) append(bin, c);
        }
    }
    const std::uint16_t faces[12] = {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3};
    for (int m = 0; m < 2; ++m) {
        for (const auto i : faces) append(bin, i);
    }
    std::ostringstream s;
    s << R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0,1]}],)"
      << R"("nodes":[{"mesh":0,"translation":[10,0,0]},{"translation":[0,5,0],"children":[2]},)"
      << R"({"mesh":1,"scale":[2,2,2]}],)"
      << R"("meshes":[{"name":"tetra","primitives":[{"attributes":{"POSITION":0},"indices":2,"material":0}]},)"
      << R"({"name":"big","primitives":[{"attributes":{"POSITION":1},"indices":3,"material":1}]}],)"
      << R"("materials":[{"pbrMetallicRoughness":{"baseColorFactor":[1,0,0,1]}},)"
      << R"({"pbrMetallicRoughness":{"baseColorFactor":[0,0,1,1]}}],)"
      << R"("accessors":[)"
      << R"({"bufferView":0,"byteOffset":0,"componentType":5126,"count":4,"type":"VEC3","min":[0,0,0],"max":[1,1,1]},)"
      << R"({"bufferView":0,"byteOffset":48,"componentType":5126,"count":4,"type":"VEC3","min":[0,0,0],"max":[1,1,1]},)"
      << R"({"bufferView":1,"byteOffset":0,"componentType":5123,"count":12,"type":"SCALAR"},)"
      << R"({"bufferView":1,"byteOffset":24,"componentType":5123,"count":12,"type":"SCALAR"}],)"
      << R"("bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":96},{"buffer":0,"byteOffset":96,"byteLength":48}],)"
      << R"("buffers":[{"byteLength":144,"uri":"data:application/octet-stream;base64,)" << base64(bin)
      << R"("}]})";
    return s.str();
}

class Formats : public ::testing::Test {
protected:
    void SetUp() override {
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '_');
        dir_ = fs::temp_directory_path() / ("polyspin-formats-" + name + "-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        if (!std::getenv("POLYSPIN_KEEP")) fs::remove_all(dir_);
    }

    std::string sample(const std::string& name) const {
        return (fs::path(source_dir()) / "samples" / name).string();
    }
    std::string at(const std::string& name) const { return (dir_ / name).string(); }

    ProgramResult run(std::vector<std::string> args) const {
        return run_polyspin(args, "/dev/null", 300, dir_.string());
    }
    // A headless unpaced run writing its frames to DIR.
    ProgramResult view(std::vector<std::string> args, const std::string& frames) const {
        args.insert(args.end(), {"--display=none", "--unpaced", "--quiet", "--frames=" + frames});
        return run(args);
    }
    // Frames 0, 1, 10, 100 and 1000 of two runs are the same files.
    void expect_same_frames(const std::string& a, const std::string& b) const {
        for (const char* n : {"0000", "0001", "0010", "0100", "1000"}) {
            const std::string name = std::string("frame-") + n + ".png";
            const std::string fa = read_file(at(a + "/" + name)), fb = read_file(at(b + "/" + name));
            ASSERT_FALSE(fa.empty()) << a << "/" << name;
            EXPECT_TRUE(fa == fb) << "frame " << n << " of " << b << " differs from " << a;
        }
    }
    // Files in the scratch folder whose names begin with a dot (temporaries).
    std::vector<std::string> hidden_files() const {
        std::vector<std::string> found;
        for (const auto& e : fs::directory_iterator(dir_)) {
            if (e.path().filename().string()[0] == '.') found.push_back(e.path().filename());
        }
        return found;
    }

    fs::path dir_;
};

std::string strip_rate_line(const std::string& out) {
    const auto end = out.rfind('\n', out.size() - 2);
    return end == std::string::npos ? "" : out.substr(0, end + 1);
}

// ---- Opening models ------------------------------------------------------

TEST_F(Formats, CubeAndTorusFromEveryFormatGiveTheFittedSceneFrames) {
    for (const char* name : {"cube", "torus"}) {
        const std::string scene = name;
        SCOPED_TRACE(scene);
        const std::string asc = sample(scene + ".asc");
        ASSERT_EQ(view({asc, "--fit"}, scene + "-asc").status, 0);
        const formats::MeshObject object = read_scene(asc, false).objects.at(0);
        std::vector<std::string> files;
        const std::pair<const char*, std::string> texts[] = {
            {".obj", obj_text(object)}, {".ply", ply_text(object)},
            {".stl", stl_text(object)}, {".off", off_text(object)}};
        for (const auto& [ext, text] : texts) {
            files.push_back(scene + "-text" + ext);
            write_file(at(files.back()), text);
        }
        // Binary and the other formats through the library.
        for (const char* ext : {".stl", ".ply", ".gltf", ".glb", ".obj"}) {
            files.push_back(scene + "-lib" + ext);
            const ProgramResult c = run({asc, "--convert=" + files.back()});
            ASSERT_EQ(c.status, 0) << c.err;
            EXPECT_EQ(c.out, "");  // no echo
        }
        // Collada and binary 3DS, which polyspin reads but does not write:
        // through the library's exporters directly. 3DS is Z-up: its writer
        // turns the model up, so it is read back with --up=z. (Its writer
        // also mirrors front and back against our rule, which the torus's
        // symmetry hides and the cube's diagonals do not: the cube's 3DS
        // is only checked for its triangles.)
        for (const auto& [ext, format] : {std::pair{".dae", "collada"}, std::pair{".3ds", "3ds"}}) {
            const std::string name = scene + "-lib" + ext;
            formats::Model model;
            model.objects.push_back(object);
            formats::OutputSet outputs;
            std::string error;
            ASSERT_TRUE(formats::export_model(model, at(name), format, formats::UpAxis::y, outputs, error))
                << error;
            ASSERT_TRUE(outputs.commit(at(name), error)) << error;
            if (std::string(ext) == ".dae") files.push_back(name);
        }
        if (scene == "torus") {
            ASSERT_EQ(view({"torus-lib.3ds", "--up=z"}, "torus-3ds").status, 0);
            expect_same_frames("torus-asc", "torus-3ds");
        }
        EXPECT_NE(run({scene + "-lib.3ds", "--info", "--up=z"})
                      .out.find("total: 1 object, " + std::to_string(object.points.size()) +
                                " vertices, " + std::to_string(object.faces.size()) + " faces"),
                  std::string::npos);
        for (const std::string& f : files) {
            SCOPED_TRACE(f);
            const ProgramResult r = view({f}, f + "-frames");
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << "no echo: " << r.out;
            expect_same_frames(scene + "-asc", f + "-frames");
        }
    }
}

TEST_F(Formats, SceneToSceneKeepsEveryValueAndTheEcho) {
    for (const std::string& scene : {sample("torus.asc"), real_dir() + "CITY.ASC"}) {
        if (!fs::exists(scene)) continue;
        SCOPED_TRACE(scene);
        ASSERT_EQ(run({scene, "--all", "--convert=copy.asc"}).status, 0);
        const formats::Model a = read_scene(scene), b = read_scene(at("copy.asc"));
        ASSERT_EQ(a.objects.size(), b.objects.size());
        for (std::size_t i = 0; i < a.objects.size(); ++i) {
            EXPECT_EQ(a.objects[i].name, b.objects[i].name);
            EXPECT_EQ(a.objects[i].points, b.objects[i].points);  // the same floats
            EXPECT_EQ(a.objects[i].faces, b.objects[i].faces);
        }
        const ProgramResult ra = run({scene, "--all", "--display=none", "--unpaced"});
        const ProgramResult rb = run({"copy.asc", "--all", "--display=none", "--unpaced"});
        ASSERT_EQ(ra.status, 0);
        EXPECT_EQ(strip_rate_line(ra.out), strip_rate_line(rb.out));
        const std::string text = read_file(at("copy.asc"));
        EXPECT_NE(text.find("Tri-mesh, Vertices: "), std::string::npos);
        EXPECT_EQ(text.find('\n'), text.find("\r\n") + 1);  // CR LF line ends
    }
}

TEST_F(Formats, TwoMeshesWithNodeTransforms) {
    write_file(at("two.gltf"), two_mesh_gltf());
    const ProgramResult info = run({"two.gltf", "--info"});
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_EQ(info.out,
              "1  tetra  vertices 4  faces 4  box (10, 0, -1) to (11, 1, 0)\n"
              "2  big  vertices 4  faces 4  box (0, 5, -2) to (2, 7, 0)\n"
              "total: 2 objects, 8 vertices, 8 faces\n");

    // --object=2 is the big one where its node puts it: the same frames as
    // its own conversion viewed fitted.
    ASSERT_EQ(run({"two.gltf", "--object=2", "--convert=big.asc"}).status, 0);
    ASSERT_EQ(view({"two.gltf", "--object=2"}, "two").status, 0);
    ASSERT_EQ(view({"big.asc", "--fit"}, "big").status, 0);
    expect_same_frames("big", "two");
    EXPECT_EQ(run({"two.gltf", "--object=3", "--display=none"}).status, 4);

    // Whole: one ramp per material colour, red then blue.
    const ProgramResult all = view({"two.gltf", "--screenshot=all.png"}, "all");
    ASSERT_EQ(all.status, 0) << all.err;
    IndexedImage shot;
    ASSERT_TRUE(read_indexed_png(at("all/frame-0100.png"), shot));
    auto widen = [](int v) { return static_cast<std::uint8_t>(v << 2 | v >> 4); };
    for (int k = 1; k <= 17; ++k) {
        const std::array<std::uint8_t, 3> red{widen(20 + k), widen(10 + k), widen(10 + k)};
        const std::array<std::uint8_t, 3> blue{widen(10 + k), widen(10 + k), widen(20 + k)};
        EXPECT_EQ(shot.palette.at(k), red) << k;
        EXPECT_EQ(shot.palette.at(17 + k), blue) << k;
    }
    std::set<int> used;
    for (const auto p : shot.pixels) used.insert(p);
    EXPECT_TRUE(std::any_of(used.begin(), used.end(), [](int p) { return p >= 1 && p <= 17; }));
    EXPECT_TRUE(std::any_of(used.begin(), used.end(), [](int p) { return p >= 18 && p <= 34; }));
    EXPECT_LE(*used.rbegin(), 34);

    // Converted whole and read back: the same listing (names and boxes).
    ASSERT_EQ(run({"two.gltf", "--convert=two.glb"}).status, 0);
    EXPECT_EQ(run({"two.glb", "--info"}).out, info.out);
}

TEST_F(Formats, UpZReadsAZUpModelUpright) {
    // A post 10 tall along z, 4 deep along y: its front face at y = -1, 1
    // from its axis, its back at y = 3.
    formats::MeshObject post;
    post.name = "post";
    for (int i = 0; i < 8; ++i) {
        // Given in the file's axes; stl_text maps z to -z, so store -z.
        post.points.push_back({i & 1 ? 1.0f : -1.0f, i & 2 ? 3.0f : -1.0f, -(i & 4 ? 10.0f : 0.0f)});
    }
    post.faces = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 4, 2}, {2, 4, 6},
                  {1, 3, 5}, {3, 7, 5}, {0, 1, 4}, {1, 5, 4}, {2, 6, 3}, {3, 6, 7}};
    write_file(at("post.stl"), stl_text(post));
    // Upright (y from 0 to 10), its front towards the viewer (z = -1).
    const std::string upright = "vertices 8  faces 12  box (-1, 0, -1) to (1, 10, 3)\n";
    EXPECT_EQ(run({"post.stl", "--info", "--up=z"}).out,
              "1  post  " + upright + "total: 1 object, 8 vertices, 12 faces\n");
    EXPECT_EQ(run({"post.stl", "--info"}).out,
              "1  post  vertices 8  faces 12  box (-1, -1, -10) to (1, 3, 0)\n"
              "total: 1 object, 8 vertices, 12 faces\n");
    // Written Z-up again (binary STL, which has no names), it reads back the
    // same; written to our scene format, it is upright there.
    ASSERT_EQ(run({"post.stl", "--up=z", "--convert=again.stl"}).status, 0);
    EXPECT_NE(run({"again.stl", "--info", "--up=z"}).out.find(upright), std::string::npos);
    ASSERT_EQ(run({"post.stl", "--up=z", "--convert=upright.asc"}).status, 0);
    EXPECT_NE(run({"upright.asc", "--info"}).out.find(upright), std::string::npos);
    ASSERT_EQ(view({"post.stl", "--up=z"}, "z").status, 0);
    ASSERT_EQ(view({"upright.asc", "--fit"}, "asc").status, 0);
    expect_same_frames("asc", "z");
}

TEST_F(Formats, InteractiveKeepsAForeignModelFitted) {
    ASSERT_EQ(run({sample("cube.asc"), "--convert=cube.glb"}).status, 0);
    write_file(at("keys"), "fq");
    const ProgramResult r = run_polyspin({"cube.glb", "-i", "--display=none", "--unpaced"},
                                         at("keys"), 60, dir_.string());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("polyspin: a model of another format is always viewed fitted"),
              std::string::npos)
        << r.err;
}

// ---- Bad files and failed writes -----------------------------------------

TEST_F(Formats, BadFilesAreStatus4WithTheLibrarysReason) {
    ASSERT_EQ(run({sample("cube.asc"), "--convert=cube.stl"}).status, 0);
    const std::string stl = read_file(at("cube.stl"));
    struct Case {
        const char* name;
        std::string text;
    } cases[] = {
        {"truncated.stl", stl.substr(0, stl.size() - 30)},
        {"range.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 9\n"},
        {"empty.gltf", R"({"asset":{"version":"2.0"}})"},
        {"prose.obj", "This is a letter, not a model.\nKind regards\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(at(c.name), c.text);
        const ProgramResult r = run({c.name, "--display=none", "--unpaced"});
        EXPECT_EQ(r.status, 4);
        const std::string head = std::string("polyspin: ") + c.name + ": cannot read the model: ";
        EXPECT_EQ(r.err.rfind(head, 0), 0u) << r.err;
        EXPECT_GT(r.err.size(), head.size() + 2) << "a reason: " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.out, "");
    }
    // The same prose under a name no importer claims is a scene: its hunt
    // for "Vertices" runs into the end of the file.
    write_file(at("prose.txt"), cases[3].text);
    const ProgramResult r = run({"prose.txt", "--display=none", "--unpaced"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "End-o-FILE and string \"Vertex\" NOT FOUND!!\n");
}

TEST_F(Formats, ConversionsThatFailChangeNoFile) {
    write_file(at("old.obj"), "old contents");
    write_file(at("bad.asc"), "Tri-mesh, Vertices: 1 Faces: 0\nVertex list:\nVertex 0: X: 1");
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* err;  // the start of the message
    } cases[] = {
        {{"bad.asc", "--convert=old.obj"}, 2, ""},
        {{"missing/x.asc", "--convert=old.obj"}, 3, ""},
        {{sample("cube.asc"), "--convert=no-such-folder/x.obj"}, 5,
         "polyspin: cannot write no-such-folder/x"},
        {{sample("cube.asc"), "--convert=old.xyz"}, 1,
         "polyspin: --convert needs a file name ending in .obj, .stl, .ply, .gltf, .glb, .asc or .msh"},
        {{"old.obj", "--convert=old.obj"}, 1, "polyspin: --convert would write over the input"},
        {{sample("cube.asc"), "--info", "--convert=old.obj"}, 1, "polyspin: --info and --convert"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        const ProgramResult r = run(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
        EXPECT_EQ(read_file(at("old.obj")), "old contents");
        EXPECT_FALSE(fs::exists(at("old.mtl")));
        EXPECT_EQ(hidden_files(), std::vector<std::string>{});
    }
    // A good conversion replaces it, with its companion beside it.
    ASSERT_EQ(run({sample("cube.asc"), "--convert=old.obj"}).status, 0);
    EXPECT_NE(read_file(at("old.obj")).find("mtllib old.mtl"), std::string::npos);
    EXPECT_NE(read_file(at("old.mtl")).find("Kd"), std::string::npos);
    EXPECT_EQ(hidden_files(), std::vector<std::string>{});
}

TEST_F(Formats, MeshFileConversionIsWhatSaveMeshWrites) {
    ASSERT_EQ(run({sample("torus.asc"), "--convert=a.msh"}).status, 0);
    ASSERT_EQ(run({sample("torus.asc"), "--save-mesh=b.msh", "--display=none", "--unpaced"}).status, 0);
    EXPECT_EQ(read_file(at("a.msh")), read_file(at("b.msh")));
    // With --all, the merged mesh, each object's faces on its ramp.
    const std::string testi = real_dir() + "TESTI.ASC";
    if (fs::exists(testi)) {
        ASSERT_EQ(run({testi, "--all", "--convert=c.msh"}).status, 0);
        ASSERT_EQ(run({testi, "--all", "--save-mesh=d.msh", "--display=none", "--unpaced"}).status, 0);
        EXPECT_EQ(read_file(at("c.msh")), read_file(at("d.msh")));
        const std::string bytes = read_file(at("c.msh"));
        ASSERT_GE(bytes.size(), 27u + 20);
        EXPECT_EQ(bytes[bytes.size() - 4], 1 + 17 * 2) << "the third object's ramp";
    }
    // And a mesh file converts onward, its corners and faces kept.
    ASSERT_EQ(run({"a.msh", "--convert=a.ply"}).status, 0);
    EXPECT_NE(run({"a.ply", "--info"}).out.find("vertices 288  faces 576"), std::string::npos);
}

// ---- Whole scenes --------------------------------------------------------

TEST_F(Formats, AllEchoesEveryObjectInOrder) {
    const std::string testi = real_dir() + "TESTI.ASC";
    if (!fs::exists(testi)) GTEST_SKIP() << "no real scenes";
    std::string each;
    for (const char* n : {"1", "2", "3"}) {
        const ProgramResult r = run({testi, std::string("--object=") + n, "--display=none", "--unpaced"});
        ASSERT_EQ(r.status, 0);
        each += strip_rate_line(r.out);
    }
    const ProgramResult all = run({testi, "--all", "--display=none", "--unpaced"});
    ASSERT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(strip_rate_line(all.out), each);
}

// A whole scene converted and opened again: the same frames, palette
// included (each object's colour is its ramp's hue).
TEST_F(Formats, WholeSceneRoundTripKeepsTheColours) {
    const std::string testi = real_dir() + "TESTI.ASC";
    if (!fs::exists(testi)) GTEST_SKIP() << "no real scenes";
    ASSERT_EQ(view({testi, "--all", "--fit"}, "scene").status, 0);
    for (const std::string ext : {"obj", "glb"}) {
        ASSERT_EQ(run({testi, "--all", "--convert=testi." + ext}).status, 0);
        ASSERT_EQ(view({"testi." + ext}, ext).status, 0);
        expect_same_frames("scene", ext);
    }
}

TEST_F(Formats, RealScenes) {
    struct Scene {
        const char* file;
        int objects;
    } scenes[] = {{"TESTI.ASC", 3}, {"UUSALKU.ASC", 2}, {"CITY.ASC", 25}};
    for (const Scene& s : scenes) {
        const std::string path = real_dir() + s.file;
        if (!fs::exists(path)) GTEST_SKIP() << "no real scenes";
        SCOPED_TRACE(s.file);
        const formats::Model model = read_scene(path);
        ASSERT_EQ(static_cast<int>(model.objects.size()), s.objects);
        const ProgramResult info = run({path, "--info"});
        ASSERT_EQ(info.status, 0);
        EXPECT_EQ(std::count(info.out.begin(), info.out.end(), '\n'), s.objects + 1);
        EXPECT_NE(info.out.find("1  " + model.objects[0].name + "  vertices "), std::string::npos);

        const ProgramResult all = run({path, "--all", "--fit", "--quiet", "--display=none", "--unpaced"});
        EXPECT_EQ(all.status, 0) << all.err;

        // Back from .asc: every vertex and face; the listing is the same.
        ASSERT_EQ(run({path, "--all", "--convert=back.asc"}).status, 0);
        EXPECT_EQ(run({"back.asc", "--info"}).out, info.out);

        // Back from the library's formats: every face; corners at the same
        // position may join (per object, or over the one mesh of STL and PLY).
        std::size_t joined_per_object = 0;
        std::set<std::array<float, 3>> everywhere;
        for (const auto& o : model.objects) {
            std::set<std::array<float, 3>> distinct(o.points.begin(), o.points.end());
            joined_per_object += distinct.size();
            everywhere.insert(o.points.begin(), o.points.end());
        }
        const std::string faces = ", " + std::to_string(model.face_total()) + " faces\n";
        const std::map<std::string, std::string> expected = {
            {"obj", std::to_string(s.objects) + " objects, " + std::to_string(joined_per_object) + " vertices"},
            {"glb", std::to_string(s.objects) + " objects, " + std::to_string(joined_per_object) + " vertices"},
            {"ply", "1 object, " + std::to_string(joined_per_object) + " vertices"},
            {"stl", "1 object, " + std::to_string(everywhere.size()) + " vertices"},
        };
        for (const auto& [ext, counts] : expected) {
            ASSERT_EQ(run({path, "--all", "--convert=back." + ext}).status, 0) << ext;
            const std::string out = run({"back." + ext, "--info"}).out;
            EXPECT_NE(out.find("total: " + counts + faces), std::string::npos) << ext << ": " << out;
        }
    }
}

TEST_F(Formats, AllShadesStayInTheirRamps) {
    const std::string city = real_dir() + "CITY.ASC";
    if (!fs::exists(city)) GTEST_SKIP() << "no real scenes";
    for (const char* shading : {"1", "2"}) {
        ASSERT_EQ(view({city, shading, "--all", "--fit"}, std::string("city") + shading).status, 0);
        for (int n = 0; n <= 1000; n += 50) {
            char name[64];
            std::snprintf(name, sizeof name, "city%s/frame-%04d.png", shading, n);
            IndexedImage image;
            ASSERT_TRUE(read_indexed_png(at(name), image)) << name;
            for (const auto p : image.pixels) ASSERT_LE(p, 238) << name;
        }
    }
}

// ---- Ramps ---------------------------------------------------------------

TEST(Ramps, TheFirstIsTheViewersAndTheOthersDistinct) {
    const auto& hues = formats::ramp_hues();
    for (int k = 1; k <= 17; ++k) {
        const auto e = formats::ramp_entry(hues[0], k);
        EXPECT_EQ(e, (std::array<std::uint8_t, 3>{std::uint8_t(20 + k), std::uint8_t(10 + k),
                                                  std::uint8_t(20 + k)}));
    }
    std::set<std::array<std::uint8_t, 3>> tops;
    for (const auto& h : hues) tops.insert(formats::ramp_entry(h, 17));
    EXPECT_EQ(tops.size(), hues.size());
}

TEST(Ramps, PlanFollowsTheDistinctColours) {
    formats::Model model;
    auto add = [&](std::optional<formats::Rgb> c) {
        formats::MeshObject o;
        o.colour = c;
        model.objects.push_back(o);
    };
    add(formats::Rgb{0.5f, 0.2f, 0.2f});
    add(formats::Rgb{1.0f, 0.4f, 0.4f});  // the same hue, brighter
    EXPECT_TRUE(formats::plan_ramps(model).hues.empty()) << "one hue: the viewer's ramp";
    add(std::nullopt);
    for (int i = 0; i < 14; ++i) add(formats::Rgb{1.0f, i / 14.0f, 0.0f});
    const formats::RampPlan plan = formats::plan_ramps(model);
    ASSERT_EQ(plan.hues.size(), 14u);
    EXPECT_EQ(plan.object_ramp[0], 0);
    EXPECT_EQ(plan.object_ramp[1], 0);
    EXPECT_EQ(plan.object_ramp[2], 1);  // no colour: the viewer's hue
    EXPECT_EQ(plan.hues[1], formats::ramp_hues()[0]);
    // The 15th distinct hue and later share the nearest ramp.
    for (const int r : plan.object_ramp) EXPECT_LT(r, 14);
    EXPECT_EQ(plan.object_ramp[3], 0);  // (1, 0, 0): the first hue itself
}

// The ends of the palette's ramps: the first ramp's first entry and the
// last ramp's last. A cube lit head-on and two faces whose normals nearly
// cancel (the longest vertex normal there is) never shade past their ramp,
// in Gouraud and Lambert shading, at any frame.
TEST(Ramps, ShadesStayWithinTheRampAtItsEnds) {
    for (const std::int32_t base : {1, 1 + 17 * 13}) {
        for (const std::int32_t shading : {2, 1}) {
            SCOPED_TRACE(testing::Message() << "base " << base << " shading " << shading);
            TestMachine test;
            FrameLog log;
            test.machine.add_sink(&log);
            scene::Mesh mesh(0, 0, 4096);
            add_cube(mesh, base);
            const std::int32_t n = mesh.vertex_count();
            mesh.add_vertex(0, 0, 0);
            mesh.add_vertex(300, 0, 0);
            mesh.add_vertex(0, 300, 0);
            mesh.add_vertex(0, 300, 1);
            mesh.add_vertex(300, 0, 1);
            mesh.add_face(n, n + 1, n + 2, base);
            mesh.add_face(n, n + 3, n + 4, base);
            GuardedSurface surface;
            std::ostringstream out;
            const std::vector<formats::Hue> hues(formats::ramp_hues().begin(), formats::ramp_hues().end());
            app::run_viewer(mesh, surface.pixels(), shading, out, hues);
            ASSERT_EQ(log.frames.size(), 1001u);
            std::set<int> seen;
            for (const auto& frame : log.frames) {
                for (const auto p : frame) {
                    if (p != 0) seen.insert(p);
                }
            }
            ASSERT_FALSE(seen.empty());
            EXPECT_GE(*seen.begin(), base);
            EXPECT_LE(*seen.rbegin(), base + 16);
            EXPECT_EQ(*seen.rbegin(), base + (shading == 2 ? 16 : 15)) << "the ramp's end is reached";
        }
    }
}

}  // namespace
