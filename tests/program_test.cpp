// The built program end to end: command line, statuses and their exact
// output, frame capture, the bundled samples and real 1993 scene files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <regex>

#include "png_read.h"
#include "run_program.h"
#include "worked_example.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kUsage =
    "USAGE:  polyspin <filename.asc> <shading>\n\nshading:  0 = none; 1 = lambert; 2 = gouraud\n";


const std::regex kRateLine("[0-9]+\\.[0-9]{6}\n");

class Program : public ::testing::Test {
protected:
    void SetUp() override { dir = make_temp_dir(); }
    void TearDown() override { fs::remove_all(dir); }
    std::string scene(const std::string& text, const std::string& name = "scene.asc") {
        const std::string path = dir + "/" + name;
        write_file(path, text);
        return path;
    }
    std::string sample(const char* name) { return source_dir() + "/samples/" + name; }
    std::string dir;
};

TEST_F(Program, NoFileArgumentPrintsTheUsage) {
    const auto r = run_polyspin({});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kUsage);
    EXPECT_EQ(r.err, "");
    // Options alone are no file either.
    EXPECT_EQ(run_polyspin({"--unpaced"}).status, 1);
}

TEST_F(Program, AFileThatCannotBeOpened) {
    for (const std::string& name : {dir + "/missing.asc", dir, std::string("")}) {
        const auto r = run_polyspin({name});
        EXPECT_EQ(r.status, 3) << name;
        EXPECT_EQ(r.out, name + " does not exist!\nUSAGE:  polyspin <filename.asc>\n");
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(Program, WorkedExampleEchoesThenReportsTheRate) {
    const auto r = run_polyspin({scene(kWorkedExample), "--display=none", "--unpaced"});
    EXPECT_EQ(r.status, 0);
    ASSERT_EQ(r.out.substr(0, std::string(kWorkedEcho).size()), kWorkedEcho);
    EXPECT_TRUE(std::regex_match(r.out.substr(std::string(kWorkedEcho).size()), kRateLine)) << r.out;
    EXPECT_EQ(r.err, "");
}

TEST_F(Program, ShadingArgumentsAndExtraWords) {
    const std::string path = scene(kWorkedExample);
    for (const char* shading : {"0", "1", "abc", "-3", "2x", " 7"}) {
        const auto r = run_polyspin({path, shading, "ignored", "words", "--unpaced"});
        EXPECT_EQ(r.status, 0) << shading;
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(Program, AnEndedSceneGivesStatus2AndTheHuntsMessage) {
    const auto r = run_polyspin({scene("Vertices: 1\nnothing else\n"), "--unpaced"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out,
              "Found string: Vertices:\nObject has 1 vertices\n"
              "End-o-FILE and string \"Faces\" NOT FOUND!!\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(Program, AnInvalidSceneGivesStatus4BeforeAnyGraphics) {
    const auto r = run_polyspin(
        {scene("Vertices: 3 Faces: 1 Vertex list: Vertex 0: X: 0 Y: 0 Z: 0 Vertex 1: X: 1 Y: 0 Z: 0 "
               "Vertex 2: X: 0 Y: 1 Z: 0 Face list:\nFace 0: A:0 B:1 C:3\n"),
         "--unpaced"});
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.err, "polyspin: invalid scene: face record 0: corner index 3 outside 0..2\n");
    const std::string tail = "\nFacial data:\n";  // no face line: stopped before it
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
}

TEST_F(Program, HelpVersionAndUnknownOptions) {
    const auto help = run_polyspin({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.substr(0, std::string(kUsage).size()), kUsage);
    EXPECT_NE(help.out.find("--frames=DIR"), std::string::npos);
    const auto version = run_polyspin({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(std::regex_match(version.out, std::regex("polyspin [0-9.]+\n")));
    for (const char* bad : {"--bogus", "--display=vga"}) {
        const auto r = run_polyspin({scene(kWorkedExample), bad});
        EXPECT_EQ(r.status, 1) << bad;
        EXPECT_EQ(r.out, kUsage);
        EXPECT_TRUE(std::regex_match(r.err, std::regex("polyspin: [^\n]+\n"))) << r.err;
    }
}

TEST_F(Program, QuietLeavesOutTheRecordLinesOnly) {
    const auto r = run_polyspin({scene(kWorkedExample), "--quiet", "--unpaced"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.find("Vertex 0:"), std::string::npos);
    EXPECT_EQ(r.out.find("Face 0:"), std::string::npos);
    EXPECT_NE(r.out.find("Object has 2 faces\n\nVertex data:\n\nFound string: Face\n"), std::string::npos);
}

TEST_F(Program, FramesAreWrittenAsIndexedPngsWithThePaletteInForce) {
    const std::string frames = dir + "/new/frames";
    const auto r = run_polyspin({sample("pawn.asc"), "--unpaced", "--quiet", "--frames=" + frames});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(frames + "/frame-1000.png"));
    EXPECT_FALSE(fs::exists(frames + "/frame-1001.png"));
    IndexedImage still, last;
    ASSERT_TRUE(read_indexed_png(frames + "/frame-0000.png", still));
    ASSERT_TRUE(read_indexed_png(frames + "/frame-1000.png", last));
    EXPECT_EQ(still.width, 320);
    EXPECT_EQ(still.height, 200);
    ASSERT_EQ(still.palette.size(), 256u);
    for (int k = 1; k <= 17; ++k) {
        const auto widen = [](int v) { return (v << 2) | (v >> 4); };
        EXPECT_EQ(still.palette[k][0], widen(20 + k));
        EXPECT_EQ(still.palette[k][1], widen(10 + k));
        EXPECT_EQ(still.palette[k][2], widen(20 + k));
    }
    int lit = 0;
    for (auto p : still.pixels) {
        EXPECT_LE(p, 17);
        lit += p != 0;
    }
    EXPECT_GT(lit, 3000);
    EXPECT_NE(still.pixels, last.pixels);  // it turned
    // 1000 loop frames bring the angles to (-200, 400, -600) mod 360: the
    // same as frame 460; frames 180 apart are identical.
    IndexedImage f100, f280;
    ASSERT_TRUE(read_indexed_png(frames + "/frame-0100.png", f100));
    ASSERT_TRUE(read_indexed_png(frames + "/frame-0280.png", f280));
    EXPECT_EQ(f100.pixels, f280.pixels);
}

TEST_F(Program, AFrameFolderThatCannotBeMadeGivesStatus5BeforeReading) {
    const std::string blocker = scene("not a folder", "file");
    const auto r = run_polyspin({scene(kWorkedExample), "--frames=" + blocker + "/frames"});
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(std::regex_match(r.err, std::regex("polyspin: [^\n]+\n"))) << r.err;
}

TEST_F(Program, SamplesRunToTheEndInEveryShading) {
    for (const char* name : {"cube.asc", "sphere.asc", "torus.asc", "pawn.asc"}) {
        for (const char* shading : {"0", "1", "2"}) {
            const auto r = run_polyspin({sample(name), shading, "--unpaced", "--quiet"});
            EXPECT_EQ(r.status, 0) << name << " " << shading;
            EXPECT_EQ(r.err, "") << name;
        }
    }
}

TEST_F(Program, RealSceneFilesFrom1993) {
    const std::string real = source_dir() + "/../shared/scenes/real";
    if (!fs::is_directory(real)) GTEST_SKIP() << "no " << real;
    for (const char* name : {"TESTI.ASC", "UUSALKU.ASC", "CITY.ASC"}) {
        const std::string path = real + "/" + name;
        if (!fs::exists(path)) continue;
        const auto r = run_polyspin({path, "--display=none", "--unpaced"});
        EXPECT_EQ(r.status, 0) << name;
        EXPECT_EQ(r.err, "") << name;
        EXPECT_NE(r.out.find("\nFacial data:\n"), std::string::npos) << name;
    }
}

}  // namespace
