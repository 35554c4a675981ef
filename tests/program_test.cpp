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

// The usage text expected on standard output, with status 1, when no file is given, an option is
// unknown or a capture name has the wrong extension.
constexpr const char* kUsage =
    "USAGE:  polyspin <filename.asc> <shading>\n\nshading:  0 = none; 1 = lambert; 2 = gouraud\n";


// A rate line: digits, a point, exactly six decimals and a newline, such as 70.123456; it must
// follow the echoed scene text and end the output.
const std::regex kRateLine("[0-9]+\\.[0-9]{6}\n");

// Each test gets its own temporary directory, made in SetUp and removed with everything in it in
// TearDown, so scene files and captures never outlive a test.
class Program : public ::testing::Test {
protected:
    void SetUp() override { dir = make_temp_dir(); }
    void TearDown() override { fs::remove_all(dir); }
    // Writes text into the test directory and returns its path; calls with the same name overwrite
    // one another, so distinct scenes in one test need distinct names.
    std::string scene(const std::string& text, const std::string& name = "scene.asc") {
        const std::string path = dir + "/" + name;
        write_file(path, text);
        return path;
    }
    // Bundled sample meshes are read from the source tree, not copied into the temporary
    // directory.
    std::string sample(const char* name) { return source_dir() + "/samples/" + name; }
    std::string dir;
};

// Without a file the program exits with status 1 and prints the usage on standard output, leaving
// standard error empty.
TEST_F(Program, NoFileArgumentPrintsTheUsage) {
    const auto r = run_polyspin({});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kUsage);
    EXPECT_EQ(r.err, "");
    // Options alone are no file either.
    EXPECT_EQ(run_polyspin({"--unpaced"}).status, 1);
}

// A missing file, the test directory itself and an empty name all fail to open as a scene: each
// gives status 3 and a message naming the path, then the short usage line.
TEST_F(Program, AFileThatCannotBeOpened) {
    for (const std::string& name : {dir + "/missing.asc", dir, std::string("")}) {
        const auto r = run_polyspin({name});
        EXPECT_EQ(r.status, 3) << name;
        EXPECT_EQ(r.out, name + " does not exist!\nUSAGE:  polyspin <filename.asc>\n");
        EXPECT_EQ(r.err, "");
    }
}

// Display off and pacing off make the run finish quickly; the output must be the exact echo
// followed by a single rate line.
TEST_F(Program, WorkedExampleEchoesThenReportsTheRate) {
    const auto r = run_polyspin({scene(kWorkedExample), "--display=none", "--unpaced"});
    EXPECT_EQ(r.status, 0);
    ASSERT_EQ(r.out.substr(0, std::string(kWorkedEcho).size()), kWorkedEcho);
    EXPECT_TRUE(std::regex_match(r.out.substr(std::string(kWorkedEcho).size()), kRateLine)) << r.out;
    EXPECT_EQ(r.err, "");
}

TEST_F(Program, ShadingArgumentsAndExtraWords) {
    // Words and numbers are read as the user meant them; a shading without
    // any digit to read, and every word after it, gets a warning.
    const std::string path = scene(kWorkedExample);
    const std::string no_digits = "' is not a number; using 0 (use 0, 1, 2, none, flat or gouraud)\n";
    struct Case {
        std::vector<std::string> words;
        std::string err;
    };
    // Only the warning text differs between cases: every case exits 0, including words with no
    // digit, which fall back to shading 0.
    const Case cases[] = {
        {{"0"}, ""},
        {{"1"}, ""},
        {{"-3"}, ""},
        {{"2x"}, ""},  // digits are read from it
        {{" 7"}, ""},
        {{"gouraud"}, ""},
        {{"FLAT"}, ""},
        {{"Lambert"}, ""},
        {{"none"}, ""},
        {{"abc"}, "polyspin: warning: shading 'abc" + no_digits},
        {{"x2"}, "polyspin: warning: shading 'x2" + no_digits},
        {{"+"}, "polyspin: warning: shading '+" + no_digits},
        {{""}, "polyspin: warning: shading '" + no_digits},
        {{"1", "ignored", "words"},
         "polyspin: warning: 'ignored' ignored (a file and a shading are read)\n"
         "polyspin: warning: 'words' ignored (a file and a shading are read)\n"},
    };
    // The file comes first, then the case's words, then --unpaced, so the words sit where the
    // shading is read.
    for (const Case& c : cases) {
        std::vector<std::string> args = {path};
        args.insert(args.end(), c.words.begin(), c.words.end());
        args.push_back("--unpaced");
        const auto r = run_polyspin(args);
        EXPECT_EQ(r.status, 0) << c.words[0];
        EXPECT_EQ(r.err, c.err) << c.words[0];
    }
    // The words give the numbers' pictures.
    for (const auto& [word, number] : {std::pair{"none", "0"}, {"flat", "1"}, {"LAMBERT", "1"}, {"gouraud", "2"}}) {
        const std::string w = dir + "/w-" + word, n = dir + "/n-" + word;
        const auto a = run_polyspin({sample("cube.asc"), word, "--display=none", "--unpaced", "--quiet",
                                     "--frames=" + w});
        const auto b = run_polyspin({sample("cube.asc"), number, "--display=none", "--unpaced", "--quiet",
                                     "--frames=" + n});
        ASSERT_EQ(a.status, 0);
        ASSERT_EQ(b.status, 0);
        for (const char* frame : {"/frame-0000.png", "/frame-0100.png"}) {
            IndexedImage wi, ni;
            ASSERT_TRUE(read_indexed_png(w + frame, wi));
            ASSERT_TRUE(read_indexed_png(n + frame, ni));
            EXPECT_EQ(wi.pixels, ni.pixels) << word << frame;
        }
    }
}

TEST_F(Program, DashWordsAndCaptureNames) {
    const std::string path = scene(kWorkedExample);
    // -h is --help; after -- it is a file name; other single-dash words stay
    // positional.
    EXPECT_EQ(run_polyspin({"-h"}).out, run_polyspin({"--help"}).out);
    EXPECT_EQ(run_polyspin({path, "-h"}).status, 0);
    const auto file_h = run_polyspin({"--", "-h"});
    EXPECT_EQ(file_h.status, 3);
    EXPECT_EQ(file_h.out, "-h does not exist!\nUSAGE:  polyspin <filename.asc>\n");
    // -x is no option, so it is taken as a file name that does not exist, giving status 3.
    EXPECT_EQ(run_polyspin({"-x"}).status, 3);
    // -3 in the shading position is read as a number, with no warning.
    EXPECT_EQ(run_polyspin({path, "-3", "--unpaced"}).err, "");

    // A capture name must carry the extension of what is written.
    struct Case {
        std::string option;
        std::string err;  // empty: accepted
    };
    // Extensions match regardless of case and only at the very end of the name, so .gif.bak fails;
    // a name with no extension, and /dev/null, are accepted.
    const Case cases[] = {
        {"--screenshot=" + dir + "/x.jpg",
         "polyspin: --screenshot writes a PNG: '" + dir + "/x.jpg' should end in .png\n"},
        {"--record=" + dir + "/x.png", "polyspin: --record writes a GIF: '" + dir + "/x.png' should end in .gif\n"},
        {"--record=" + dir + "/x.gif.bak",
         "polyspin: --record writes a GIF: '" + dir + "/x.gif.bak' should end in .gif\n"},
        {"--screenshot=" + dir + "/x.PNG", ""},
        {"--record=" + dir + "/X.Gif", ""},
        {"--screenshot=" + dir + "/noextension", ""},
        {"--record=/dev/null", ""},
        {"--screenshot=/dev/null", ""},
    };
    // A rejected name gives status 1, the exact message on standard error and the usage on
    // standard output.
    for (const Case& c : cases) {
        const auto r = run_polyspin({path, "--display=none", "--unpaced", c.option});
        EXPECT_EQ(r.status, c.err.empty() ? 0 : 1) << c.option;
        EXPECT_EQ(r.err, c.err) << c.option;
        if (!c.err.empty()) {
            EXPECT_EQ(r.out, kUsage) << c.option;
        }
    }
    // The rejected screenshot name was never written.
    EXPECT_FALSE(fs::exists(dir + "/x.jpg"));
}

TEST_F(Program, AMeshHardToSeeGetsAHintBeforeTheGraphics) {
    // The worked example's box is a speck at distance 4096; the samples fill
    // the screen; --fit needs no hint; a headless run without capture shows
    // no picture to give a hint about.
    struct Case {
        std::string file;
        std::vector<std::string> options;
        std::string err;
    };
    const std::string speck = scene("Vertices: 3 Faces: 1 Vertex list:\n"
                                    "Vertex 0: X: 0 Y: 0 Z: 0\nVertex 1: X: 30 Y: 0 Z: 0\n"
                                    "Vertex 2: X: 0 Y: 20 Z: 0\nFace list:\nFace 0: A:0 B:1 C:2\n",
                                    "speck.asc");
    const std::string aside = scene("Vertices: 3 Faces: 1 Vertex list:\n"
                                    "Vertex 0: X: 3000 Y: 0 Z: 0\nVertex 1: X: 4000 Y: 0 Z: 0\n"
                                    "Vertex 2: X: 3000 Y: 900 Z: 0\nFace list:\nFace 0: A:0 B:1 C:2\n",
                                    "aside.asc");
    const std::string shot = "--screenshot=" + dir + "/s.png";
    // In both hints the number is the X span: 0..30 for the speck and 3000..4000 for the aside
    // triangle, so its offset from the origin does not enlarge it.
    const Case cases[] = {
        {speck, {shot}, "polyspin: hint: the mesh is 30 units across at distance 4096; --fit scales it to the screen\n"},
        {aside, {shot}, "polyspin: hint: the mesh is 1000 units across at distance 4096; --fit scales it to the screen\n"},
        {speck, {shot, "--fit"}, ""},
        {speck, {}, ""},
        {sample("pawn.asc"), {shot}, ""},
        {sample("cube.asc"), {shot}, ""},
    };
    // Display off, pacing off and --quiet are shared by every case, so only the hint can reach
    // standard error.
    for (const Case& c : cases) {
        std::vector<std::string> args = {c.file, "--display=none", "--unpaced", "--quiet"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const auto r = run_polyspin(args);
        EXPECT_EQ(r.status, 0) << c.file;
        EXPECT_EQ(r.err, c.err) << c.file;
    }
}

// A file that ends before the Faces header gives status 2; standard output holds what the hunt
// found, then its end-of-file message.
TEST_F(Program, AnEndedSceneGivesStatus2AndTheHuntsMessage) {
    const auto r = run_polyspin({scene("Vertices: 1\nnothing else\n"), "--unpaced"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out,
              "Found string: Vertices:\nObject has 1 vertices\n"
              "End-o-FILE and string \"Faces\" NOT FOUND!!\n");
    EXPECT_EQ(r.err, "");
}

// The face's third corner, 3, lies outside the three vertices 0..2, so the run stops with status 4
// and one line on standard error, after the vertex echo but before any face line.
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

// Help and version succeed with status 0; an unknown option, or an unknown value of a known one
// such as --display=vga, gives status 1 with the usage on standard output and one line on standard
// error.
TEST_F(Program, HelpVersionAndUnknownOptions) {
    const auto help = run_polyspin({"--help"});
    EXPECT_EQ(help.status, 0);
    // The shading is optional, with its default.
    EXPECT_EQ(help.out.rfind("USAGE:  polyspin <filename.asc> [shading] [options]\n", 0), 0u);
    EXPECT_NE(help.out.find("2 = gouraud (the default)"), std::string::npos);
    EXPECT_NE(help.out.find("--frames=DIR"), std::string::npos);
    const auto version = run_polyspin({"--version"});
    EXPECT_EQ(version.status, 0);
    // The version is digits and points only.
    EXPECT_TRUE(std::regex_match(version.out, std::regex("polyspin [0-9.]+\n")));
    for (const char* bad : {"--bogus", "--display=vga"}) {
        const auto r = run_polyspin({scene(kWorkedExample), bad});
        EXPECT_EQ(r.status, 1) << bad;
        EXPECT_EQ(r.out, kUsage);
        EXPECT_TRUE(std::regex_match(r.err, std::regex("polyspin: [^\n]+\n"))) << r.err;
    }
}

// --quiet drops the per-record lines for vertices and faces, while the headers and hunt messages
// stay and run together as the searched text shows.
TEST_F(Program, QuietLeavesOutTheRecordLinesOnly) {
    const auto r = run_polyspin({scene(kWorkedExample), "--quiet", "--unpaced"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.find("Vertex 0:"), std::string::npos);
    EXPECT_EQ(r.out.find("Face 0:"), std::string::npos);
    EXPECT_NE(r.out.find("Object has 2 faces\n\nVertex data:\n\nFound string: Face\n"), std::string::npos);
}

// The frame folder and its missing parent are created, and the run still ends with status 0.
TEST_F(Program, FramesAreWrittenAsIndexedPngsWithThePaletteInForce) {
    const std::string frames = dir + "/new/frames";
    const auto r = run_polyspin({sample("pawn.asc"), "--unpaced", "--quiet", "--frames=" + frames});
    ASSERT_EQ(r.status, 0) << r.err;
    // Frames are numbered from 0000 to 1000, so 1001 are written and none is numbered 1001.
    EXPECT_TRUE(fs::exists(frames + "/frame-1000.png"));
    EXPECT_FALSE(fs::exists(frames + "/frame-1001.png"));
    IndexedImage still, last;
    ASSERT_TRUE(read_indexed_png(frames + "/frame-0000.png", still));
    ASSERT_TRUE(read_indexed_png(frames + "/frame-1000.png", last));
    EXPECT_EQ(still.width, 320);
    EXPECT_EQ(still.height, 200);
    ASSERT_EQ(still.palette.size(), 256u);
    // Entries 1 to 17 hold (20+k, 10+k, 20+k) in six bits, widened to eight by repeating the top
    // bits: for k = 1, red 21 becomes 84 | 1 = 85 and green 11 becomes 44.
    for (int k = 1; k <= 17; ++k) {
        const auto widen = [](int v) { return (v << 2) | (v >> 4); };
        EXPECT_EQ(still.palette[k][0], widen(20 + k));
        EXPECT_EQ(still.palette[k][1], widen(10 + k));
        EXPECT_EQ(still.palette[k][2], widen(20 + k));
    }
    int lit = 0;
    // No pixel uses an entry past 17, and more than 3000 pixels are something other than entry 0.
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

// A regular file stands where the frame folder's parent must be, so the folder cannot be made:
// status 5, nothing on standard output and one line on standard error.
TEST_F(Program, AFrameFolderThatCannotBeMadeGivesStatus5BeforeReading) {
    const std::string blocker = scene("not a folder", "file");
    const auto r = run_polyspin({scene(kWorkedExample), "--frames=" + blocker + "/frames"});
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(std::regex_match(r.err, std::regex("polyspin: [^\n]+\n"))) << r.err;
}

// Every sample must finish in each of shadings 0, 1 and 2 with status 0 and nothing on standard
// error.
TEST_F(Program, SamplesRunToTheEndInEveryShading) {
    for (const char* name : {"cube.asc", "sphere.asc", "torus.asc", "pawn.asc"}) {
        for (const char* shading : {"0", "1", "2"}) {
            const auto r = run_polyspin({sample(name), shading, "--unpaced", "--quiet"});
            EXPECT_EQ(r.status, 0) << name << " " << shading;
            EXPECT_EQ(r.err, "") << name;
        }
    }
}

// The real files are optional: the test skips without the folder and passes over any absent file;
// each present file must load, echo its face section and end with status 0.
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
