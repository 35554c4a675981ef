// The fuzz targets' committed corpora (seeds and every regression input a
// fuzz run has turned up) replayed through the same checks in the ordinary
// builds, plus one focused test per finding.
#include <gtest/gtest.h>

#include "run_program.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "app/asc_reader.h"
#include "app/exit_request.h"
#include "scene/mesh.h"

// The fuzz targets' entry points, renamed for this executable.
extern "C" int replay_asc_reader(const std::uint8_t* data, std::size_t size);
extern "C" int replay_raster(const std::uint8_t* data, std::size_t size);
extern "C" int replay_frame(const std::uint8_t* data, std::size_t size);
extern "C" int replay_mesh_load(const std::uint8_t* data, std::size_t size);
extern "C" int replay_blit(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

fs::path corpus(const char* name) {
    return fs::path(source_dir()) / "fuzz" / "corpus" / name;
}

// A broken invariant aborts inside the target; the line printed first
// names the input.
void replay(const char* name, int (*target)(const std::uint8_t*, std::size_t)) {
    const fs::path dir = corpus(name);
    ASSERT_TRUE(fs::is_directory(dir)) << dir;
    int inputs = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        std::ifstream f(entry.path(), std::ios::binary);
        const std::vector<char> bytes{std::istreambuf_iterator<char>(f), {}};
        std::fprintf(stderr, "replaying %s\n", entry.path().c_str());
        target(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        ++inputs;
    }
    EXPECT_GT(inputs, 0);
}

TEST(FuzzCorpus, AscReader) { replay("asc_reader", replay_asc_reader); }
TEST(FuzzCorpus, Raster) { replay("raster", replay_raster); }
TEST(FuzzCorpus, Frame) { replay("frame", replay_frame); }
TEST(FuzzCorpus, MeshLoad) { replay("mesh_load", replay_mesh_load); }
TEST(FuzzCorpus, Blit) { replay("blit", replay_blit); }

struct ReadResult {
    int status = 0;
    std::string out, err;
    std::size_t vertices = 0;
};

ReadResult read_scene(const std::string& text) {
    std::stringbuf source(text, std::ios::in);
    app::SceneStream stream(source);
    scene::Mesh mesh(0, 0, 4096);
    std::string header_token;
    std::ostringstream out, err;
    ReadResult r;
    try {
        app::read_asc_scene(stream, mesh, header_token, app::ReaderOutput{out, err, false});
    } catch (const app::ExitRequest& e) {
        r.status = e.status;
    }
    r.out = out.str();
    r.err = err.str();
    r.vertices = mesh.vertices.size();
    return r;
}

// Finding: a Z label beginning with "Vertex" just before the end of the
// file started every remaining record of a count of 2^31 - 1, each one
// echoed and added to the mesh, without reading anything (a hang that ends
// only when memory runs out). Once the file has ended no record starts.
TEST(FuzzFinding, VertexLabelBeforeTheEndStartsNoMoreRecords) {
    const ReadResult r = read_scene(
        "Vertices: 2147483647 Faces: 0\nVertex list:\nVertex 190:  X: -230.3  4\nVertex 14");
    EXPECT_EQ(r.status, app::kStatusSceneEnded);
    EXPECT_EQ(r.vertices, 1u);
    EXPECT_EQ(r.out,
              "Found string: Vertices:\nObject has 2147483647 vertices\nFound string: Faces:\n"
              "Object has 0 faces\n\nVertex data:\nVertex 190:      -230        0       14\n"
              "End-o-FILE and string \"Vertex\" NOT FOUND!!\n");
    EXPECT_EQ(r.err, "polyspin: warning: vertex record 0: no number for y; using 0\n");
}

// The same leftover word before a face record: the run ends at the first
// missing record with the "Face" message, without a warning for the
// record number that was never there.
TEST(FuzzFinding, FaceWordBeforeTheEndStartsNoMoreRecords) {
    const ReadResult r = read_scene(
        "Vertices: 1 Faces: 5\nVertex list:\nVertex 0: X: 1 Y: 2 Z: 3\nFace list:\n"
        "Face 0 Face: A:0 B:0 C:0");
    EXPECT_EQ(r.status, app::kStatusSceneEnded);
    EXPECT_EQ(r.err, "");
    const std::string tail = "Face 0:         0        0        0\nEnd-o-FILE and string \"Face\" NOT FOUND!!\n";
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
}

// Found while working out the bad-input suite: a coordinate beyond the
// float range was reported as "x 0 does not fit in 32 bits", a value that
// was never read. It is now named as beyond 32 bits, glued or not.
TEST(ReaderFinding, CoordinateBeyondFloatRangeIsNamedNotPrinted) {
    for (const char* x : {"X: 1e39", "X: -1e39", "X:1e39"}) {
        const ReadResult r =
            read_scene(std::string("Vertices: 1 Faces: 0\nVertex list:\nVertex 0: ") + x + " Y: 0 Z: 0\n");
        EXPECT_EQ(r.status, app::kStatusInvalidScene) << x;
        EXPECT_EQ(r.err, "polyspin: invalid scene: vertex record 0: x is beyond 32 bits\n") << x;
    }
}

}  // namespace
