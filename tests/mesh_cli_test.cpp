// The mesh file from the command line: --save-mesh, opening mesh files,
// identical frames, and the statuses of bad input and failed writes. Runs
// the built program.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "png_read.h"
#include "run_program.h"
#include "scene/mesh_file.h"

namespace fs = std::filesystem;

namespace {

using Outcome = ProgramResult;

// A scratch folder of the test's own.
class MeshCli : public ::testing::Test {
protected:
    // The folder is named from the test and the process id, so parallel runs don't collide. A
    // parameterized test's name contains '/', as in
    // ViewingTheSavedMeshGivesTheSameFrames/torus_shading2, so it is replaced to keep the name a
    // single path component. Any leftover folder of the same name is removed first.
    void SetUp() override {
        source_ = source_dir();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = info->name();
        std::replace(name.begin(), name.end(), '/', '_');
        dir_ = fs::temp_directory_path() / ("polyspin-" + name + "-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path sample(const std::string& name) const { return fs::path(source_) / "samples" / name; }

    // Runs polyspin headless and unpaced with no keys, in the scratch folder.
    Outcome run(std::vector<std::string> args) const {
        // The scratch folder is passed as the run's directory, so relative names such as saved.msh
        // or cube.msh end up inside dir_.
        args.push_back("--display=none");
        args.push_back("--unpaced");
        return run_polyspin(args, "/dev/null", 120, dir_.string());
    }

    std::string source_;
    fs::path dir_;
};

int lines(const std::string& s) { return static_cast<int>(std::count(s.begin(), s.end(), '\n')); }

// The rate report alone: one "%f\n" line.
bool is_rate_line_only(const std::string& out) {
    double rate = 0;
    char tail = 0;
    // This is true only for one line that starts with a number followed directly by its newline.
    // "59.94\n" passes, while "59.94 fps\n" fails because tail reads the space.
    return lines(out) == 1 && std::sscanf(out.c_str(), "%lf%c", &rate, &tail) == 2 && tail == '\n';
}

std::vector<fs::path> frames_in(const fs::path& dir) {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(dir)) {
        if (e.path().extension() == ".png") files.push_back(e.path());
    }
    // directory_iterator gives no set order, so sorting by name lets a[i] and b[i] be compared as
    // the same frame of both runs.
    std::sort(files.begin(), files.end());
    return files;
}

// ---- Identical frames ----------------------------------------------------------

struct FramesCase {
    const char* scene;
    const char* shading;
};

// Lets gtest print a case as its scene and shading in failure messages.
void PrintTo(const FramesCase& c, std::ostream* os) { *os << c.scene << " shading " << c.shading; }

class MeshCliFrames : public MeshCli, public ::testing::WithParamInterface<FramesCase> {};

// Renders a sample scene into folder a while saving its mesh, then renders the saved mesh with the
// same shading into folder b. Every frame must match in both pixels and palette.
TEST_P(MeshCliFrames, ViewingTheSavedMeshGivesTheSameFrames) {
    const FramesCase& c = GetParam();
    const Outcome scene = run({sample(c.scene).string(), c.shading, "--quiet", "--frames=a",
                               "--save-mesh=saved.msh"});
    ASSERT_EQ(scene.status, 0) << scene.err;
    const Outcome mesh = run({"saved.msh", c.shading, "--frames=b"});
    ASSERT_EQ(mesh.status, 0) << mesh.err;
    EXPECT_TRUE(is_rate_line_only(mesh.out)) << mesh.out;  // no echo for a mesh file
    EXPECT_EQ(mesh.err, "");

    const auto a = frames_in(dir_ / "a"), b = frames_in(dir_ / "b");
    ASSERT_EQ(a.size(), 1001u);  // the still frame and 1000 loop frames
    ASSERT_EQ(b.size(), a.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        IndexedImage pa, pb;
        ASSERT_TRUE(read_indexed_png(a[i].string(), pa) && read_indexed_png(b[i].string(), pb)) << a[i];
        ASSERT_EQ(pa.pixels, pb.pixels) << "frame " << i;
        ASSERT_EQ(pa.palette, pb.palette) << "frame " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Samples, MeshCliFrames,
                         ::testing::Values(FramesCase{"torus.asc", "2"},
                                           FramesCase{"cube.asc", "1"},
                                           FramesCase{"cube.asc", "0"}),
                         [](const auto& info) {
                             // Names each instance from the scene's stem and its shading:
                             // torus.asc with shading 2 gives torus_shading2.
                             return fs::path(info.param.scene).stem().string() + "_shading" +
                                    info.param.shading;
                         });

TEST_F(MeshCli, SavesTheMeshAsTheReaderLeftIt) {
    const Outcome r = run({sample("cube.asc").string(), "--save-mesh=cube.msh"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Vertex 7:"), std::string::npos);  // the scene echo as usual
    const std::string bytes = read_file(dir_ / "cube.msh");
    // 8 corners and 12 face normals, no vertex normals yet; 12 faces.
    ASSERT_EQ(bytes.size(), 27u + 20 * 12 + 12 * 20);
    // The 27-byte header is the 19-byte signature and then two four-byte little-endian counts: 20
    // (0x14) entries of 12 bytes and 12 (0x0c) faces of 20 bytes, which gives 27 + 240 + 240 = 507
    // bytes.
    EXPECT_EQ(bytes.substr(0, 19), scene::kMeshSignature);
    EXPECT_EQ(bytes.substr(19, 8), std::string("\x14\0\0\0\x0c\0\0\0", 8));
}

TEST_F(MeshCli, SaveLoadSaveOfRealScenesIsIdentical) {
    const fs::path real = fs::path(source_).parent_path() / "shared" / "scenes" / "real";
    // Skips when the real-scene folder beside the source tree is absent. For each scene, saving
    // the mesh read back from first.msh must reproduce first.msh byte for byte.
    if (!fs::is_directory(real)) GTEST_SKIP() << "no real scenes at " << real;
    for (const char* name : {"TESTI.ASC", "UUSALKU.ASC", "CITY.ASC"}) {
        SCOPED_TRACE(name);
        const Outcome first = run({(real / name).string(), "--quiet", "--save-mesh=first.msh"});
        ASSERT_EQ(first.status, 0) << first.err;
        const Outcome second = run({"first.msh", "--save-mesh=second.msh"});
        ASSERT_EQ(second.status, 0) << second.err;
        EXPECT_EQ(read_file(dir_ / "second.msh"), read_file(dir_ / "first.msh"));
        // Saving a mesh file over itself is refused as an output naming the
        // input; the file stays as it was.
        const Outcome again = run({"first.msh", "--save-mesh=first.msh"});
        EXPECT_EQ(again.status, 1);
        EXPECT_EQ(again.err, "polyspin: --save-mesh names the input file: first.msh\n");
        EXPECT_EQ(read_file(dir_ / "first.msh"), read_file(dir_ / "second.msh"));
    }
}

// ---- Which files are mesh files -------------------------------------------------

TEST_F(MeshCli, MeshFilesAreKnownByTheirSignatureOrTheirName) {
    ASSERT_EQ(run({sample("cube.asc").string(), "--save-mesh=cube.msh"}).status, 0);
    const std::string ours = read_file(dir_ / "cube.msh");
    std::string foreign = ours;
    // With the signature zeroed, a file is known only by its name. foreign.MSH still loads despite
    // the upper-case extension, and foreign.asc is read as a scene and fails with status 2.
    // cube.data loads on its signature alone.
    foreign.replace(0, 19, std::string(19, '\0'));  // another writer's header
    write_file(dir_ / "cube.data", ours);
    write_file(dir_ / "foreign.MSH", foreign);
    write_file(dir_ / "foreign.asc", foreign);

    struct Case {
        const char* file;
        int status;
    };
    for (const Case& c : {Case{"cube.data", 0}, Case{"foreign.MSH", 0}, Case{"foreign.asc", 2}}) {
        const Outcome r = run({c.file});
        EXPECT_EQ(r.status, c.status) << c.file << ": " << r.err;
        if (c.status == 0) {
            EXPECT_TRUE(is_rate_line_only(r.out)) << c.file << ": " << r.out;
        }
    }
}

TEST_F(MeshCli, DataAfterTheMeshIsIgnoredWithAWarning) {
    ASSERT_EQ(run({sample("cube.asc").string(), "--save-mesh=cube.msh"}).status, 0);
    // Four extra bytes after a valid mesh still load with status 0, plus a single warning line
    // that starts with the file's name. rfind(prefix, 0) == 0 is a starts-with test.
    write_file(dir_ / "long.msh", read_file(dir_ / "cube.msh") + "more");
    const Outcome r = run({"long.msh"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(lines(r.err), 1);
    EXPECT_EQ(r.err.rfind("polyspin: long.msh: ", 0), 0u) << r.err;
}

// ---- Failures ----------------------------------------------------------------------

TEST_F(MeshCli, BadMeshFilesEndWithStatus4AndOneLine) {
    ASSERT_EQ(run({sample("cube.asc").string(), "--save-mesh=cube.msh"}).status, 0);
    const std::string good = read_file(dir_ / "cube.msh");
    std::string bad_index = good;
    // The face section begins after the 27-byte header and the 20 entries of 12 bytes. Writing 20
    // there equals the vertex count, so valid indices run only up to 19.
    bad_index[27 + 20 * 12] = 20;  // first corner of the first face: one past the vertices
    write_file(dir_ / "short.msh", good.substr(0, good.size() - 1));
    write_file(dir_ / "index.msh", bad_index);
    write_file(dir_ / "empty.msh", "");
    for (const char* file : {"short.msh", "index.msh", "empty.msh"}) {
        // A file truncated by one byte, one with a face index past the vertices, and an empty one
        // must each fail with status 4. Each run prints nothing to stdout and leaves exactly one
        // error line naming the file.
        const Outcome r = run({file, "--save-mesh=out.msh"});
        EXPECT_EQ(r.status, 4) << file;
        EXPECT_EQ(r.out, "") << file;
        EXPECT_EQ(lines(r.err), 1) << file << ": " << r.err;
        EXPECT_EQ(r.err.rfind(std::string("polyspin: ") + file + ": ", 0), 0u) << r.err;
        EXPECT_FALSE(fs::exists(dir_ / "out.msh")) << file;  // nothing half made left behind
    }
}

TEST_F(MeshCli, AnUnwritableMeshFileIsStatus5BeforeTheSceneIsRead) {
    fs::create_directories(dir_ / "folder");
    // A path whose parent folder is missing and a path that is a directory both fail with status 5
    // and no echo, since the output is opened before the scene is read.
    for (const std::string out : {"missing/x.msh", "folder"}) {
        const Outcome r = run({sample("cube.asc").string(), "--save-mesh=" + out});
        EXPECT_EQ(r.status, 5) << out;
        EXPECT_EQ(r.out, "") << out;  // no echo: the scene was never read
        EXPECT_EQ(lines(r.err), 1) << r.err;
        EXPECT_EQ(r.err.rfind("polyspin: ", 0), 0u) << r.err;
    }
}

TEST_F(MeshCli, AWriteThatFailsLaterIsStatus5) {
    // /dev/full accepts the open but fails the writes, so here the failure comes after the scene
    // was read and echoed.
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    const Outcome r = run({sample("cube.asc").string(), "--save-mesh=/dev/full"});
    EXPECT_EQ(r.status, 5);
    EXPECT_NE(r.out.find("Vertex 0:"), std::string::npos);  // read, then the write failed
    EXPECT_EQ(lines(r.err), 1) << r.err;
}

TEST_F(MeshCli, ASceneThatFailsLeavesTheOutputFileAsItWas) {
    // A scene that fails to read (status 2) must neither create new.msh nor change the existing
    // keep.msh.
    write_file(dir_ / "bad.asc", "no scene here\r\n");
    write_file(dir_ / "keep.msh", "keep");
    EXPECT_EQ(run({"bad.asc", "--save-mesh=new.msh"}).status, 2);
    EXPECT_FALSE(fs::exists(dir_ / "new.msh"));
    EXPECT_EQ(run({"bad.asc", "--save-mesh=keep.msh"}).status, 2);
    EXPECT_EQ(read_file(dir_ / "keep.msh"), "keep");
}

TEST_F(MeshCli, SaveMeshNeedsAFileName) {
    // An empty value after --save-mesh= is a usage error: status 1, one line on stderr, and the
    // usage text on stdout.
    const Outcome r = run({sample("cube.asc").string(), "--save-mesh="});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(lines(r.err), 1);
    EXPECT_EQ(r.err.rfind("polyspin: ", 0), 0u);
    EXPECT_EQ(r.out.rfind("USAGE:", 0), 0u);
}

}  // namespace
