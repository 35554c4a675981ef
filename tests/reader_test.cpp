// The scene stream and the scene reader: echo, statuses, warnings.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <string>

#include "app/asc_reader.h"
#include "app/exit_request.h"
#include "app/scene_stream.h"
#include "scene/mesh.h"
#include "worked_example.h"

using app::SceneStream;

namespace {


// Collects what one run of the reader leaves behind: the exit status, everything written to the
// echo and error streams, and the mesh it filled.
struct Result {
    int status = 0;  // 0: returned normally
    std::string out, err;
    // Each Result owns a freshly constructed mesh, so every read starts from an empty one whatever
    // earlier tests did.
    std::unique_ptr<scene::Mesh> mesh = std::make_unique<scene::Mesh>(0, 0, 4096);
};

// Runs read_asc_scene over the text through a SceneStream on a string buffer. An ExitRequest is
// caught and its status recorded, so a test can check both how the reader stopped and what it had
// printed up to then. Any other exception propagates and fails the test.
Result read(const std::string& text, bool quiet = false) {
    Result r;
    std::stringbuf source(text);
    SceneStream stream(source);
    std::ostringstream out, err;
    // Local to the call, so whatever the reader leaves in it is dropped.
    std::string header_token;
    try {
        app::read_asc_scene(stream, *r.mesh, header_token, app::ReaderOutput{out, err, quiet});
    } catch (const app::ExitRequest& e) {
        r.status = e.status;
    }
    // Taken after the try block so the echo and warnings written before an early exit are kept;
    // several tests check how the echo ends.
    r.out = out.str();
    r.err = err.str();
    return r;
}

// Replaces every occurrence. The search resumes past the inserted text, so a replacement that
// contains `from` is not matched again. Example: for "\n" to "\r\n", a match at p leaves the new
// "\n" at p+1 and the next search starts at p+2; restarting at p would loop forever.
std::string replace(std::string s, const std::string& from, const std::string& to) {
    for (auto p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) {
        s.replace(p, from.size(), to);
    }
    return s;
}

// --- The stream ------------------------------------------------------------

TEST(SceneStream, CarriageReturnsAreDroppedAndCtrlZEndsTheFile) {
    // The literal is split so the hex escape stops at \x1a instead of swallowing "ef" as more hex
    // digits. Both CRs are dropped, and the Ctrl-Z ends the input, so "ef" is never returned.
    std::stringbuf source("ab\r\ncd\r\r\n\x1a" "ef");
    SceneStream s(source);
    std::string chars;
    for (int c = s.read_char(); c >= 0; c = s.read_char()) chars.push_back(static_cast<char>(c));
    EXPECT_EQ(chars, "ab\ncd\n");
    EXPECT_TRUE(s.eof());
    // Past the end the stream keeps answering -1 rather than failing.
    EXPECT_EQ(s.read_char(), -1);
}

// After "one" a space still follows, so the end is not yet reached. "two" runs into the end of the
// input, so the call both succeeds and sets the indicator. The next call fails and leaves its
// target unchanged.
TEST(SceneStream, AWordThatRunsIntoTheEndSetsTheIndicator) {
    std::stringbuf source("  one two");
    SceneStream s(source);
    std::string w = "old";
    EXPECT_TRUE(s.read_word(w));
    EXPECT_EQ(w, "one");
    EXPECT_FALSE(s.eof());
    EXPECT_TRUE(s.read_word(w));
    EXPECT_EQ(w, "two");
    EXPECT_TRUE(s.eof());
    EXPECT_FALSE(s.read_word(w));
    EXPECT_EQ(w, "two");  // nothing stored
}

// Each case checks the status, the stored value and the next word, which shows exactly what was
// consumed. A lone sign is eaten even when no digit follows. 2147483648 is one past INT32_MAX and
// gives overflow, but its digits are still consumed, since "z" comes next.
TEST(SceneStream, IntegersLeaveTheFirstCharacterThatCannotContinueThem) {
    struct Case {
        const char* text;
        SceneStream::Number result;
        std::int32_t value;
        const char* rest;  // next word
    };
    const Case cases[] = {
        {" 42x", SceneStream::Number::ok, 42, "x"},
        {"-7:", SceneStream::Number::ok, -7, ":"},
        {"+3 y", SceneStream::Number::ok, 3, "y"},
        {"-x", SceneStream::Number::missing, 99, "x"},  // the sign is consumed
        {"Faces:", SceneStream::Number::missing, 99, "Faces:"},
        {"2147483647 z", SceneStream::Number::ok, 2147483647, "z"},
        {"-2147483648 z", SceneStream::Number::ok, INT32_MIN, "z"},
        {"2147483648 z", SceneStream::Number::overflow, 99, "z"},
        {"99999999999999999999 z", SceneStream::Number::overflow, 99, "z"},
    };
    for (const auto& c : cases) {
        std::stringbuf source(c.text);
        SceneStream s(source);
        // Starts at 99 so the missing and overflow cases can show that the target is left
        // untouched.
        std::int32_t v = 99;
        EXPECT_EQ(s.read_int(v), c.result) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
        std::string w;
        s.read_word(w);
        EXPECT_EQ(w, c.rest) << c.text;
    }
}

// Decimal only: "0x10" reads the 0 and stops at "x". In "1eZ" and "1e+Z" the exponent marker, and
// its sign, are left unread when no digit follows. "nan" and "inf" are not numbers here.
// "2.99999999" rounds to 3.0f. Unlike read_int, overflow stores HUGE_VALF, as the 1e39 case shows.
TEST(SceneStream, RealsAreDecimalOnly) {
    struct Case {
        const char* text;
        SceneStream::Number result;
        float value;
        const char* rest;
    };
    const Case cases[] = {
        {"-120.75 Y", SceneStream::Number::ok, -120.75f, "Y"},
        {"2.99999999 Y", SceneStream::Number::ok, 3.0f, "Y"},
        {"1e3 Y", SceneStream::Number::ok, 1000.0f, "Y"},
        {"-.5E-1 Y", SceneStream::Number::ok, -0.05f, "Y"},
        {"7.", SceneStream::Number::ok, 7.0f, ""},
        {"1eZ", SceneStream::Number::ok, 1.0f, "eZ"},   // no exponent digits
        {"1e+Z", SceneStream::Number::ok, 1.0f, "e+Z"},
        {"0x10", SceneStream::Number::ok, 0.0f, "x10"},
        {"nan", SceneStream::Number::missing, -1.0f, "nan"},
        {"inf", SceneStream::Number::missing, -1.0f, "inf"},
        {"1e39", SceneStream::Number::overflow, HUGE_VALF, ""},
        {"Y: 3", SceneStream::Number::missing, -1.0f, "Y:"},
    };
    for (const auto& c : cases) {
        std::stringbuf source(c.text);
        SceneStream s(source);
        // Starts at -1 so the missing cases can show that the value is not written.
        float v = -1.0f;
        EXPECT_EQ(s.read_real(v), c.result) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
        std::string w;
        s.read_word(w);
        EXPECT_EQ(w, c.rest) << c.text;
    }
}

// --- The reader --------------------------------------------------------------

TEST(Reader, WorkedExampleEchoAndMesh) {
    // The worked example must give exactly the reference echo and no warnings.
    const Result r = read(kWorkedExample);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kWorkedEcho);
    EXPECT_EQ(r.err, "");
    const scene::Mesh& m = *r.mesh;
    ASSERT_EQ(m.face_count(), 2);
    ASSERT_EQ(m.vertex_count(), 6);  // 4 corners + 2 face normals
    const std::int32_t expected[4][3] = {{-120, 0, 300}, {120, 0, 300}, {0, 180, -45}, {7, 8, 9}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(m.vertices[i]->model_x, expected[i][0]);
        EXPECT_EQ(m.vertices[i]->model_y, expected[i][1]);
        EXPECT_EQ(m.vertices[i]->model_z, expected[i][2]);
    }
    // Face corners are compared as pointers, so a face must refer to the very vertex objects held
    // in the mesh's vertex list.
    EXPECT_EQ(m.faces[0]->corner_a, m.vertices[0]);
    EXPECT_EQ(m.faces[0]->corner_c, m.vertices[2]);
    EXPECT_EQ(m.faces[1]->corner_a, m.vertices[2]);
    EXPECT_EQ(m.faces[1]->corner_b, m.vertices[3]);
    EXPECT_EQ(m.faces[1]->colour, 1);
}

TEST(Reader, DosLineEndsAndQuietEcho) {
    // Every LF becomes CRLF. The echo must still be byte-identical, because the stream drops
    // carriage returns before the reader sees them.
    const Result dos = read(replace(kWorkedExample, "\n", "\r\n"));
    EXPECT_EQ(dos.out, kWorkedEcho);
    // Quiet mode still prints the found keywords, the counts and the headings, but no per-record
    // lines.
    const Result quiet = read(kWorkedExample, true);
    EXPECT_EQ(quiet.out,
              "Found string: Vertices:\nObject has 4 vertices\nFound string: Faces:\n"
              "Object has 2 faces\n\nVertex data:\n\nFound string: Face\nFound string: list:\n"
              "\nFacial data:\n");
    EXPECT_EQ(quiet.mesh->face_count(), 2);
}

// Each case ends the input during a different keyword hunt. The reader exits with status 2, prints
// its message at the end of the echo stream rather than on standard error, and writes nothing to
// standard error.
TEST(Reader, EndOfFileDuringEachHunt) {
    struct Case {
        std::string text;
        const char* message;
    };
    // A complete header and vertex section, so the later cases vary only the face section.
    const std::string head = "Vertices: 1 Faces: 1\nVertex list:\nVertex 0: X: 1 Y: 2 Z: 3\n";
    const Case cases[] = {
        {"", "End-o-FILE and string \"Vertex\" NOT FOUND!!\n"},
        {"nothing here\n", "End-o-FILE and string \"Vertex\" NOT FOUND!!\n"},
        {"Vertices: 1\n", "End-o-FILE and string \"Faces\" NOT FOUND!!\n"},
        {"Vertices: 1 Faces: 1\n", "End-o-FILE and string \"Vertex\" NOT FOUND!!\n"},
        {"Vertices: 1 Faces: 1 Vertex\n", "End-o-FILE and string \"list:\" NOT FOUND!!\n"},
        {"Vertices: 1 Faces: 1 Vertex list:\n", "End-o-FILE and string \"Vertex\" NOT FOUND!!\n"},
        {head, "End-o-FILE and string \"Face\" NOT FOUND!!\n"},
        {head + "Face\n", "End-o-FILE and string \"list\" NOT FOUND!!\n"},
        // The word was read, but the read ran into the end of the file.
        {head + "Face list:", "End-o-FILE and string \"list\" NOT FOUND!!\n"},
        {head + "Face list:\n", "End-o-FILE and string \"Face\" NOT FOUND!!\n"},
        // Letters that never come: the face hunt's message.
        {head + "Face list:\nFace 0: A:0 B:0", "End-o-FILE and string \"Face\" NOT FOUND!!\n"},
        {head + "Face list:\nFace 0: ", "End-o-FILE and string \"Face\" NOT FOUND!!\n"},
        // Keywords out of order: the hunt looks only forward.
        {"Faces: 1 Vertices: 1\n", "End-o-FILE and string \"Faces\" NOT FOUND!!\n"},
        // A Ctrl-Z ends the file wherever it stands.
        {"Vertices: 1 \x1a Faces: 1\n", "End-o-FILE and string \"Faces\" NOT FOUND!!\n"},
    };
    for (const auto& c : cases) {
        const Result r = read(c.text);
        EXPECT_EQ(r.status, 2) << c.text;
        ASSERT_GE(r.out.size(), std::strlen(c.message));
        EXPECT_EQ(r.out.substr(r.out.size() - std::strlen(c.message)), c.message) << c.text;
        EXPECT_EQ(r.err, "") << c.text;
    }
}

// A keyword matches any word that begins with it: "Vertices::", "Facesx", "Vertexes" and "listing"
// are accepted, while the shorter "Vert" is skipped. The echo shows each found word as written;
// here "Faces:" satisfies the face heading hunt.
TEST(Reader, KeywordWordsMayCarryMoreTextButNotLess) {
    const Result r = read(
        "Vert Vertices:: 1 Facesx 1 Vertexes list:: Vertex 0: X: 1 Y: 2 Z: 3 "
        "Faces: listing Face 0: A:0 B:0 C:0\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Found string: Vertices::\n"), std::string::npos);
    EXPECT_NE(r.out.find("Found string: Facesx\n"), std::string::npos);
    EXPECT_NE(r.out.find("\nFound string: Faces:\nFound string: listing\n"), std::string::npos);
    EXPECT_EQ(r.mesh->face_count(), 1);
}

// Counts of zero do not let the reader skip a heading; the echo holds each heading with no records
// under it.
TEST(Reader, ZeroCountsStillNeedEveryHeading) {
    const Result r = read("Vertices: 0 Faces: 0\nVertex list:\nFace list:\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "Found string: Vertices:\nObject has 0 vertices\nFound string: Faces:\n"
              "Object has 0 faces\n\nVertex data:\n\nFound string: Face\nFound string: list:\n"
              "\nFacial data:\n");
}

// The numbers after "Vertex" and "Face" are only echoed. Duplicates (9, 9) and gaps (7) are
// accepted, and records are stored in reading order, so corner A:2 is the vertex labelled 7. The
// trailing AB:1 does not stop the read.
TEST(Reader, RecordNumbersAreEchoedNotUsed) {
    const Result r = read(
        "Vertices: 3 Faces: 1 Vertex list:\n"
        "Vertex 9: X: 0 Y: 0 Z: 0\nVertex 9: X: 1 Y: 0 Z: 0\nVertex 7: X: 0 Y: 1 Z: 0\n"
        "Face list:\nFace 5:  A:2 B:1 C:0 AB:1\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Vertex 9:         0        0        0\nVertex 9:         1"), std::string::npos);
    EXPECT_NE(r.out.find("Face 5:         2        1        0\n"), std::string::npos);
    EXPECT_EQ(r.mesh->faces[0]->corner_a, r.mesh->vertices[2]);
}

// With a count of 1, the second vertex record and the second face are skipped. vertex_count stays
// 2: one corner plus one face normal, as in the worked example.
TEST(Reader, ExtraRecordsAreSkippedMissingOnesAreHuntedFor) {
    const Result extra = read(
        "Vertices: 1 Faces: 1 Vertex list:\nVertex 0: X: 1 Y: 2 Z: 3\nVertex 1: X: 4 Y: 5 Z: 6\n"
        "Face list:\nFace 0: A:0 B:0 C:0\nFace 1: A:0 B:0 C:0\n");
    EXPECT_EQ(extra.status, 0);
    EXPECT_EQ(extra.mesh->face_count(), 1);
    EXPECT_EQ(extra.mesh->vertex_count(), 2);
    // A later word beginning with the keyword is taken as the missing record.
    const Result missing = read(
        "Vertices: 2 Faces: 0 Vertex list:\nVertex 0: X: 1 Y: 2 Z: 3\nFace list:\n"
        "Vertexy 5 : X: 7 Y: 8 Z: 9\nFace list:\n");
    EXPECT_EQ(missing.status, 0);
    EXPECT_NE(missing.out.find("Vertex 5:         7        8        9\n"), std::string::npos);
}

// When a keyword is not followed by a number, the reader takes a number glued to the keyword's own
// word, or else 0, and warns on standard error. Example: "X:-10.5" gives -10.5, echoed truncated
// as -10.
TEST(Reader, MissingNumbersUseAGluedNumberOrZeroAndWarn) {
    struct Case {
        std::string text;
        std::string echo;     // a line the echo must hold
        std::string warning;  // a line standard error must hold
    };
    const Case cases[] = {
        {"Vertices:4 Faces: 0 Vertex list: Vertex 0: X: 1 Y: 1 Z: 1 Vertex 1: X: 1 Y: 1 Z: 1 "
         "Vertex 2: X: 1 Y: 1 Z: 1 Vertex 3: X: 1 Y: 1 Z: 1 Face list:\n",
         "Object has 4 vertices\n",
         "polyspin: warning: vertex count: no number for the vertex count; using 4 from \"Vertices:4\"\n"},
        {"Vertices: 1 Faces: 0 Vertex list: Vertex 0: X:-10.5 Y: 2 Z:3 Face list:\n",
         "Vertex 0:       -10        2        3\n",
         "polyspin: warning: vertex record 0: no number for x; using -10.5 from \"X:-10.5\"\n"},
        {"Vertices: 1 Faces: 0 Vertex list: Vertex 0: X: 1 Y: oops Z: 3 Face list:\n",
         "Vertex 0:         1        0        0\n",
         "polyspin: warning: vertex record 0: no number for y; using 0\n"},
        {"Vertices: 1 Faces: 1 Vertex list: Vertex 0: X: 1 Y: 1 Z: 1 Face list: Face 0: A:x B:0 C:0",
         "Face 0:         0        0        0\n",
         "polyspin: warning: face record 0: no number for corner A; using 0\n"},
    };
    for (const auto& c : cases) {
        const Result r = read(c.text);
        EXPECT_EQ(r.status, 0) << c.text;
        EXPECT_NE(r.out.find(c.echo), std::string::npos) << r.out;
        EXPECT_NE(r.err.find(c.warning), std::string::npos) << r.err;
    }
}

// Values that cannot be represented, and corner indices outside the vertex range, end the read
// with status 4 and exactly one message on standard error. The echo stops at the heading, before
// any record line. 3e9 fits a float but not 32 bits; -1e39 overflows even the float. A count of -3
// is reported as an object with no vertices.
TEST(Reader, InvalidScenesStopBeforeTheRecordsEcho) {
    struct Case {
        std::string text;
        std::string message;
        std::string last_echo;  // the echo ends with this
    };
    const std::string one = "Vertices: 1 Faces: 1 Vertex list: Vertex 0: X: 1 Y: 1 Z: 1 Face list: ";
    const Case cases[] = {
        {"Vertices: 4294967296", "polyspin: invalid scene: vertex count: the vertex count is beyond 32 bits\n",
         "Found string: Vertices:\n"},
        {"Vertices: 1 Faces: 0 Vertex list: Vertex 0: X: 3e9 Y: 1 Z: 1",
         "polyspin: invalid scene: vertex record 0: x 3e+09 does not fit in 32 bits\n", "Vertex data:\n"},
        {"Vertices: 1 Faces: 0 Vertex list: Vertex 0: X: 1 Y: 1 Z: -1e39",
         "polyspin: invalid scene: vertex record 0: z is beyond 32 bits\n", "Vertex data:\n"},
        {one + "Face 0: A:0 B:1 C:0", "polyspin: invalid scene: face record 0: corner index 1 outside 0..0\n",
         "Facial data:\n"},
        {one + "Face 0: A:-1 B:0 C:0", "polyspin: invalid scene: face record 0: corner index -1 outside 0..0\n",
         "Facial data:\n"},
        {"Vertices: -3 Faces: 1 Vertex list: Face list: Face 0: A:0 B:0 C:0",
         "polyspin: invalid scene: face record 0: corner index 0 but the object has no vertices\n",
         "Facial data:\n"},
        {one + "Face 99999999999: A:0 B:0 C:0",
         "polyspin: invalid scene: face record 0: the record number is beyond 32 bits\n", "Facial data:\n"},
    };
    for (const auto& c : cases) {
        const Result r = read(c.text);
        EXPECT_EQ(r.status, 4) << c.text;
        EXPECT_EQ(r.err, c.message) << c.text;
        ASSERT_GE(r.out.size(), c.last_echo.size());
        EXPECT_EQ(r.out.substr(r.out.size() - c.last_echo.size()), c.last_echo) << r.out;
    }
}

TEST(Reader, CoordinatesAreTruncatedAfterConversionToFloat) {
    const Result r = read(
        "Vertices: 2 Faces: 0 Vertex list:\n"
        "Vertex 0: X: -0.99 Y: -45.9 Z: 2.99999999\nVertex 1: X: -0 Y: 16777217 Z: 0.5e1\n"
        "Face list:\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Vertex 0:         0      -45        3\n"), std::string::npos);
    // 16777217 has no float; it rounds to 16777216.
    EXPECT_NE(r.out.find("Vertex 1:         0 16777216        5\n"), std::string::npos);
}

// A word of 2^20 characters must be read whole. The string is built with an explicit length of 5
// so the NUL byte really reaches the stream.
TEST(Reader, WordsOfAnyLengthAndNulBytes) {
    const std::string long_word(1 << 20, 'x');
    const Result r = read(long_word + " Vertices: 0 " + long_word + " Faces: 0 Vertex list: " +
                          std::string("Fa\0ce", 5) + " Face list:\n");
    EXPECT_EQ(r.status, 0);
    // A NUL ends a word's text: "Fa\0ce" is "Fa" to the hunt.
    EXPECT_NE(r.out.find("\nFound string: Face\n"), std::string::npos);
}

}  // namespace
