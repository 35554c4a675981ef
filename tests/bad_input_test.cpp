// Damaged scene files and mesh files through the whole program: each case
// gives its exact standard output, standard error and exit status. Every run is headless,
// unpaced, with standard input at its end, and bounded in time and memory.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <memory>
#include <functional>
#include <map>
#include <set>
#include <thread>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "display_harness.h"
#include "png_read.h"
#include "run_program.h"

namespace {

namespace fs = std::filesystem;
using std::string;

// The worked example, piece by piece.
const string kTitle = "Scene with one object\n";
// The counts line of the example: the echo repeats these as "Object has 4 vertices" and "Object
// has 2 faces", each after the keyword it followed.
const string kCounts = "Vertices: 4  Faces: 2\n";
const string kVertexList = "Vertex list:\n";
// Fractions, negatives and whole numbers side by side, so the echo shows every coordinate
// truncated toward zero: -120.75 becomes -120, 0.5 and -0.99 both become 0, 180.25 becomes 180 and
// -45.9 becomes -45.
const string kV[4] = {"Vertex 0:  X: -120.75  Y: 0.5  Z: 300.0\n",
                      "Vertex 1:  X: 120.0  Y: -0.99  Z: 300.0\n",
                      "Vertex 2:  X: 0.0  Y: 180.25  Z: -45.9\n", "Vertex 3:  X: 7  Y: 8  Z: 9\n"};
const string kFaceList = "Face list:\n";
// Face 0 ends with a "flags: 3" word pair and face 1 has none; the echo in kEchoF lists only the
// three corners of each, so the trailing words are passed over.
const string kF[2] = {"Face 0:  A:0 B:1 C:2  flags: 3\n", "Face 1:  A:2 B:3 C:0\n"};
// The pieces are kept apart so that each case can rebuild the scene, or the expected echo, up to
// the exact record where it goes wrong.
const string kVertices = kV[0] + kV[1] + kV[2] + kV[3];
const string kFaces = kF[0] + kF[1];
// The whole well-formed scene; most cases are this text with one piece replaced (see replaced()).
const string kExample = kTitle + kCounts + kVertexList + kVertices + kFaceList + kFaces;

// Its echo, piece by piece.
string counts_echo(const string& vertices, const string& faces) {
    // The counts are taken as text so that a case can show a negative or 32-bit-extreme count
    // exactly as the program prints it, e.g. counts_echo("-4", "2").
    return "Found string: Vertices:\nObject has " + vertices + " vertices\nFound string: Faces:\n" +
           "Object has " + faces + " faces\n";
}
const string kEchoCounts = counts_echo("4", "2");
const string kEchoVertexData = "\nVertex data:\n";
// Each coordinate echoed as an integer in right-aligned columns, truncated toward zero from the
// decimals of kV.
const string kEchoV[4] = {"Vertex 0:      -120        0      300\n",
                          "Vertex 1:       120        0      300\n",
                          "Vertex 2:         0      180      -45\n",
                          "Vertex 3:         7        8        9\n"};
// The face section's heading is found as two separate words, "Face" and then "list:", each echoed
// on its own line before the blank line and "Facial data:".
const string kEchoFaceHeadings = "\nFound string: Face\nFound string: list:\n\nFacial data:\n";
const string kEchoF[2] = {"Face 0:         0        1        2\n",
                          "Face 1:         2        3        0\n"};
// All four vertex lines together, for the many cases that fail only after the vertex list is read
// in full.
const string kEchoVertices = kEchoV[0] + kEchoV[1] + kEchoV[2] + kEchoV[3];
// Everything echoed before the first face record; a case that fails inside the face list ends its
// expected output with this, plus any face lines already read.
const string kEchoUpToFaces = kEchoCounts + kEchoVertexData + kEchoVertices + kEchoFaceHeadings;
// The complete echo of a good run, which a viewed run follows with its frame-rate line.
const string kEchoExample = kEchoUpToFaces + kEchoF[0] + kEchoF[1];

// The end-of-file reports, one per keyword being hunted when the input ran out; every case that
// expects one also expects status 2 and an empty standard error.
const string kEndVertex = "End-o-FILE and string \"Vertex\" NOT FOUND!!\n";
const string kEndFaces = "End-o-FILE and string \"Faces\" NOT FOUND!!\n";
const string kEndListColon = "End-o-FILE and string \"list:\" NOT FOUND!!\n";
// Also the report when the file ends inside a face record, as the end_before_letter cases show:
// the hunt is still named after "Face".
const string kEndFace = "End-o-FILE and string \"Face\" NOT FOUND!!\n";
// The face section's second keyword is reported as "list", not "list:" as in the vertex section
// (compare kEndListColon).
const string kEndList = "End-o-FILE and string \"list\" NOT FOUND!!\n";

// The single Ctrl-Z byte, which the reader treats as the end of the file wherever it stands.
const string kCtrlZ = "\x1a";
// 1 << 20 = 1048576 bytes of one letter, used to build single words of a megabyte.
const string kMegabyte(1 << 20, 'w');

// The example with the first occurrence of `from` (at or after `after`)
// replaced by `to`.
string replaced(const string& from, const string& to, const string& text = kExample,
                std::size_t after = 0) {
    // Works on a copy, so kExample and the other constants stay as they are for the next case.
    string s = text;
    // `after` lets a case pick a later occurrence, e.g. the "list:" of "Face list:" rather than
    // the first one in "Vertex list:".
    const std::size_t at = s.find(from, after);
    // A piece that is not in the text throws while the case list is built, rather than quietly
    // testing the unchanged example.
    if (at == string::npos) throw std::logic_error("no " + from + " in the scene");
    // std::string::replace returns the modified copy by reference; it is returned by value.
    return s.replace(at, from.size(), to);
}

// The exact standard-error line of a scene rejected with status 4.
string invalid(const string& message) { return "polyspin: invalid scene: " + message + "\n"; }
// The exact standard-error line for a value the reader replaced and went on with; such runs still
// view, with status 0.
string warning(const string& message) { return "polyspin: warning: " + message + "\n"; }

struct Case {
    const char* name;
    string scene;
    string out;       // exact standard output, before the rate line when status is 0
    string err;       // exact standard error
    // The exit status: 0 (kViewed) for a run that reached the viewer, 2 when the file ended during
    // a hunt, 4 for an invalid scene, as the cases below use them.
    int status;
};

// gtest prints a failing parameter through PrintTo; the name alone keeps megabyte scenes out of
// the failure report.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Status 0 ends the output with the frame-rate line, a number that depends
// on the machine's speed.
constexpr int kViewed = 0;

// Built once, when the suite is instantiated; each entry becomes one named test.
std::vector<Case> cases() {
    std::vector<Case> c;
    // Empty and blank files.
    c.push_back({"empty_file", "", kEndVertex, "", 2});
    // Spaces, tabs, CR, LF, vertical tab and form feed are all skipped as blanks, so the hunt for
    // the first keyword meets the end just as in an empty file.
    c.push_back({"only_whitespace", " \t\n\r\n\v\f  \n\n", kEndVertex, "", 2});

    // A Ctrl-Z is the end of the file, wherever it stands: before each
    // keyword the hunt for it meets the end.
    const std::size_t vertex_list = kExample.find(kVertexList);
    // Offsets of the two list headings, passed as `after` to aim at the "list:" of one section or
    // the other.
    const std::size_t face_list = kExample.find(kFaceList);
    // The Ctrl-Z comes before any keyword, so nothing at all is echoed.
    c.push_back({"ctrl_z_before_Vertices", replaced("Vertices:", kCtrlZ + "Vertices:"), kEndVertex, "", 2});
    // The vertex count was read and echoed; the hunt for "Faces:" meets the end.
    c.push_back({"ctrl_z_before_Faces", replaced("Faces:", kCtrlZ + "Faces:"),
                 "Found string: Vertices:\nObject has 4 vertices\n" + kEndFaces, "", 2});
    // Both counts echoed; the hunt for the word "Vertex" of the heading meets the end.
    c.push_back({"ctrl_z_before_Vertex_list", replaced("Vertex list", kCtrlZ + "Vertex list"),
                 kEchoCounts + kEndVertex, "", 2});
    // "Vertex" was found, but "Vertex data:" is echoed only once "list:" follows it, so the output
    // stops at the counts.
    c.push_back({"ctrl_z_before_list_colon", replaced("list:", kCtrlZ + "list:", kExample, vertex_list),
                 kEchoCounts + kEndListColon, "", 2});
    // A Ctrl-Z before vertex record i leaves records 0 to i-1 echoed; e.g. i = 2 gives the lines
    // of records 0 and 1, then the hunt for "Vertex" ends.
    for (int i = 0; i < 4; ++i) {
        string echo = kEchoCounts + kEchoVertexData;
        for (int k = 0; k < i; ++k) echo += kEchoV[k];
        // The names are chosen among string literals because Case::name is a plain pointer that
        // must stay valid for the whole run.
        c.push_back({i == 0 ? "ctrl_z_before_Vertex_0" : i == 1 ? "ctrl_z_before_Vertex_1"
                     : i == 2 ? "ctrl_z_before_Vertex_2" : "ctrl_z_before_Vertex_3",
                     replaced(kV[i], kCtrlZ + kV[i]), echo + kEndVertex, "", 2});
    }
    // All four records echoed; the hunt for the "Face" of the heading meets the end.
    c.push_back({"ctrl_z_before_Face_list", replaced("Face list", kCtrlZ + "Face list"),
                 kEchoCounts + kEchoVertexData + kEchoVertices + kEndFace, "", 2});
    // "Face" is found and echoed alone, and the hunt for the second word of the heading ends.
    c.push_back({"ctrl_z_before_list", replaced("list:", kCtrlZ + "list:", kExample, face_list),
                 kEchoCounts + kEchoVertexData + kEchoVertices + "\nFound string: Face\n" + kEndList,
                 "", 2});
    // The headings are echoed, but the hunt for the "Face" that starts record 0 meets the end.
    c.push_back({"ctrl_z_before_Face_0", replaced(kF[0], kCtrlZ + kF[0]), kEchoUpToFaces + kEndFace, "", 2});
    // Face 0 is echoed whole; the Ctrl-Z stands just before the "Face" of record 1.
    c.push_back({"ctrl_z_before_Face_1", replaced(kF[1], kCtrlZ + kF[1]),
                 kEchoUpToFaces + kEchoF[0] + kEndFace, "", 2});
    // A Ctrl-Z in the middle of face 1 leaves that record unechoed, and the end is still reported
    // as the hunt for "Face".
    c.push_back({"ctrl_z_before_letter_B", replaced("B:3", kCtrlZ + "B:3"),
                 kEchoUpToFaces + kEchoF[0] + kEndFace, "", 2});
    // A keyword word that runs into the end still ends the run.
    c.push_back({"ctrl_z_right_after_list", replaced("list:\n", "list:" + kCtrlZ, kExample, face_list),
                 kEchoCounts + kEchoVertexData + kEchoVertices + "\nFound string: Face\n" + kEndList,
                 "", 2});
    // The face count of 2 is reached before the Ctrl-Z, so the bytes after it, even a third face
    // record, are never read and the run views as usual.
    c.push_back({"ctrl_z_after_last_record", kExample + kCtrlZ + "Face 2: A:9 B:9 C:9\n",
                 kEchoExample, "", kViewed});

    // A NUL byte is part of a word, but its text ends there.
    c.push_back({"nul_inside_keyword", replaced("Vertices:", string("Vert\0ices:", 10)), kEndVertex, "", 2});
    // The word's text stops at the NUL, so it reads as "Vertices:" and matches; the bytes after
    // the NUL in that word are dropped with it.
    c.push_back({"nul_after_keyword", replaced("Vertices:", string("Vertices:\0garbage", 17)),
                 kEchoExample, "", kViewed});
    // The literal is split so that "\0" is not read together with the following 0 as one octal
    // escape; the piece is 9 bytes, and z reads as 30 while the "0.0" after the NUL belongs to the
    // same word and is lost.
    c.push_back({"nul_inside_number", replaced("Z: 300.0", string("Z: 30\0" "0.0", 9)),
                 kEchoCounts + kEchoVertexData + "Vertex 0:      -120        0       30\n" + kEchoV[1] +
                     kEchoV[2] + kEchoV[3] + kEchoFaceHeadings + kEchoF[0] + kEchoF[1],
                 "", kViewed});

    // Words of a megabyte: skipped, compared by their first characters only.
    c.push_back({"megabyte_word_in_header", kMegabyte + " " + kExample, kEchoExample, "", kViewed});
    // A megabyte-long word that starts with "Vertices" still counts as the keyword, and the echo
    // prints the whole word; the count after it is read as usual.
    c.push_back({"megabyte_keyword_word", replaced("Vertices:", "Vertices" + kMegabyte),
                 "Found string: Vertices" + kMegabyte + "\nObject has 4 vertices\n" +
                     "Found string: Faces:\nObject has 2 faces\n" + kEchoVertexData + kEchoVertices +
                     kEchoFaceHeadings + kEchoF[0] + kEchoF[1],
                 "", kViewed});
    // A label word of a megabyte is passed over like any label, and the 8 after it is still y.
    c.push_back({"megabyte_label", replaced("Y: 8", "Y" + kMegabyte + " 8"), kEchoExample, "", kViewed});
    // A million leading zeros do not change the count: it still reads as 4.
    c.push_back({"megabyte_of_digits_in_count", replaced("Vertices: 4", "Vertices: " + string(1 << 20, '0') + "4"),
                 kEchoExample, "", kViewed});
    // "7." followed by a megabyte of 9s is read as a float, which rounds to 8.0, and truncation
    // keeps 8: the echo shows x as 8.
    c.push_back({"megabyte_of_digits_in_coordinate",
                 replaced("X: 7 ", "X: 7." + string(1 << 20, '9') + " "),
                 kEchoCounts + kEchoVertexData + kEchoV[0] + kEchoV[1] + kEchoV[2] +
                     "Vertex 3:         8        8        9\n" + kEchoFaceHeadings + kEchoF[0] + kEchoF[1],
                 "", kViewed});

    // Counts.
    const string no_records = kTitle + "Vertices: 0  Faces: 0\n" + kVertexList + kVertices + kFaceList + kFaces;
    // With both counts 0 no record is read, although the records are still in the file; only the
    // headings are echoed, and the empty scene views.
    c.push_back({"counts_of_zero", no_records,
                 counts_echo("0", "0") + kEchoVertexData + kEchoFaceHeadings, "", kViewed});
    // No vertex record is read, and face record 0 is then rejected because corner index 0 has no
    // vertex to name.
    c.push_back({"vertex_count_zero_with_faces", replaced("Vertices: 4", "Vertices: 0"),
                 counts_echo("0", "2") + kEchoVertexData + kEchoFaceHeadings,
                 invalid("face record 0: corner index 0 but the object has no vertices"), 4});
    // A negative vertex count reads no records, as 0 does, and fails on the first face in the same
    // way.
    c.push_back({"negative_vertex_count", replaced("Vertices: 4", "Vertices: -4"),
                 counts_echo("-4", "2") + kEchoVertexData + kEchoFaceHeadings,
                 invalid("face record 0: corner index 0 but the object has no vertices"), 4});
    // A negative face count reads no face records; the four vertices alone are viewed.
    c.push_back({"negative_face_count", replaced("Faces: 2", "Faces: -2"),
                 counts_echo("4", "-2") + kEchoVertexData + kEchoVertices + kEchoFaceHeadings, "", kViewed});
    // The four records are read, then the hunt for a fifth "Vertex" passes over the whole face
    // list and meets the end.
    c.push_back({"vertex_count_int32_max", replaced("Vertices: 4", "Vertices: 2147483647"),
                 counts_echo("2147483647", "2") + kEchoVertexData + kEchoVertices + kEndVertex, "", 2});
    // Both faces are read; the hunt for a third ends the run with status 2.
    c.push_back({"face_count_int32_max", replaced("Faces: 2", "Faces: 2147483647"),
                 counts_echo("4", "2147483647") + kEchoVertexData + kEchoVertices + kEchoFaceHeadings +
                     kEchoF[0] + kEchoF[1] + kEndFace,
                 "", 2});
    // -2147483648 still fits in 32 signed bits and behaves as a count of 0.
    c.push_back({"vertex_count_int32_min", replaced("Vertices: 4", "Vertices: -2147483648"),
                 counts_echo("-2147483648", "2") + kEchoVertexData + kEchoFaceHeadings,
                 invalid("face record 0: corner index 0 but the object has no vertices"), 4});
    // 2^31 is one past the largest 32-bit signed count: rejected before "Object has" is echoed.
    c.push_back({"vertex_count_2_pow_31", replaced("Vertices: 4", "Vertices: 2147483648"),
                 "Found string: Vertices:\n", invalid("vertex count: the vertex count is beyond 32 bits"), 4});
    c.push_back({"vertex_count_below_int32_min", replaced("Vertices: 4", "Vertices: -2147483649"),
                 "Found string: Vertices:\n", invalid("vertex count: the vertex count is beyond 32 bits"), 4});
    // 2^32 is out of range as well; the vertex count before it was already echoed.
    c.push_back({"face_count_2_pow_32", replaced("Faces: 2", "Faces: 4294967296"),
                 "Found string: Vertices:\nObject has 4 vertices\nFound string: Faces:\n",
                 invalid("face count: the face count is beyond 32 bits"), 4});
    // A count far beyond 64 bits gets the same message, so the reading does not wrap around.
    c.push_back({"vertex_count_beyond_64_bits", replaced("Vertices: 4", "Vertices: 99999999999999999999999"),
                 "Found string: Vertices:\n", invalid("vertex count: the vertex count is beyond 32 bits"), 4});
    // The number in a record label is range-checked too: 2^33 stops the run at record 2, after
    // records 0 and 1 are echoed.
    c.push_back({"record_number_beyond_32_bits", replaced("Vertex 2:", "Vertex 8589934592:"),
                 kEchoCounts + kEchoVertexData + kEchoV[0] + kEchoV[1],
                 invalid("vertex record 2: the record number is beyond 32 bits"), 4});

    // Numbers: decimal only, as floats, truncated; nothing beyond 32 bits.
    const string up_to_vertex_0 = kEchoCounts + kEchoVertexData;
    // 1e39 is beyond the largest float (about 3.4e38), hence "beyond 32 bits", while 3e9 below is
    // a float that only misses the int range and gets "does not fit".
    c.push_back({"coordinate_1e39", replaced("X: -120.75", "X: 1e39"), up_to_vertex_0,
                 invalid("vertex record 0: x is beyond 32 bits"), 4});
    // The failure is in record 2, so records 0 and 1 are echoed first.
    c.push_back({"coordinate_minus_1e39", replaced("Z: -45.9", "Z: -1e39"),
                 up_to_vertex_0 + kEchoV[0] + kEchoV[1], invalid("vertex record 2: z is beyond 32 bits"), 4});
    // The value is printed in the message as the float it became, 3e+09.
    c.push_back({"coordinate_3e9", replaced("X: -120.75", "X: 3e9"), up_to_vertex_0,
                 invalid("vertex record 0: x 3e+09 does not fit in 32 bits"), 4});
    c.push_back({"coordinate_minus_3e9", replaced("Y: 0.5", "Y: -3e9"), up_to_vertex_0,
                 invalid("vertex record 0: y -3e+09 does not fit in 32 bits"), 4});
    // 2147483647 becomes the float 2^31, which does not fit.
    c.push_back({"coordinate_int32_max", replaced("X: 7", "X: 2147483647"),
                 up_to_vertex_0 + kEchoV[0] + kEchoV[1] + kEchoV[2],
                 invalid("vertex record 3: x 2.14748e+09 does not fit in 32 bits"), 4});
    // Floats between 2^30 and 2^31 are 128 apart, so 2^31 - 128 = 2147483520 is the largest float
    // below 2^31; it converts and is echoed exactly.
    c.push_back({"coordinate_largest_float_below_2_pow_31", replaced("X: 7", "X: 2147483520"),
                 up_to_vertex_0 + kEchoV[0] + kEchoV[1] + kEchoV[2] +
                     "Vertex 3:  2147483520        8        9\n" + kEchoFaceHeadings + kEchoF[0] + kEchoF[1],
                 "", kViewed});
    // -2^31 is exactly a float and the smallest 32-bit int, so it is accepted unchanged.
    c.push_back({"coordinate_int32_min", replaced("Y: 8", "Y: -2147483648"),
                 up_to_vertex_0 + kEchoV[0] + kEchoV[1] + kEchoV[2] +
                     "Vertex 3:         7 -2147483648        9\n" + kEchoFaceHeadings + kEchoF[0] + kEchoF[1],
                 "", kViewed});
    // Minus zero truncates to an integer 0 and is echoed without a sign.
    c.push_back({"coordinate_minus_zero", replaced("X: 7", "X: -0"), kEchoCounts + kEchoVertexData +
                 kEchoV[0] + kEchoV[1] + kEchoV[2] + "Vertex 3:         0        8        9\n" +
                 kEchoFaceHeadings + kEchoF[0] + kEchoF[1], "", kViewed});
    // 1e-50 is below the smallest float, and the coordinate is echoed as 0 either way.
    c.push_back({"coordinate_1e_minus_50", replaced("X: 7", "X: 1e-50"), kEchoCounts + kEchoVertexData +
                 kEchoV[0] + kEchoV[1] + kEchoV[2] + "Vertex 3:         0        8        9\n" +
                 kEchoFaceHeadings + kEchoF[0] + kEchoF[1], "", kViewed});
    // "nan" and "inf" are not numbers: x is 0 and the word stays unread, so
    // it becomes the Y label; the Y label then stands where y is read (0)
    // and the y value is read as z.
    for (const char* word : {"nan", "inf", "-inf"}) {
        // Held as a std::string so that the comparisons below compare text, not pointers.
        const string w = word;
        // The record ends all zeros: x and y defaulted with a warning each, and z took the y value
        // 0.5, truncated to 0.
        c.push_back({w == "nan" ? "coordinate_nan" : w == "inf" ? "coordinate_inf" : "coordinate_minus_inf",
                     replaced("X: -120.75", "X: " + w),
                     up_to_vertex_0 + "Vertex 0:         0        0        0\n" + kEchoV[1] + kEchoV[2] +
                         kEchoV[3] + kEchoFaceHeadings + kEchoF[0] + kEchoF[1],
                     warning("vertex record 0: no number for x; using 0") +
                         warning("vertex record 0: no number for y; using 0"),
                     kViewed});
    }

    // A scene word quoted in a warning shows its control bytes escaped.
    // (The echo shows the word as it is, as it always did.)
    c.push_back({"control_byte_in_a_quoted_word", replaced("Vertices: 4", "Vertices:\x07:4"),
                 replaced("Found string: Vertices:\n", "Found string: Vertices:\x07:4\n", kEchoExample),
                 warning("vertex count: no number for the vertex count; using 4 from \"Vertices:\\x07:4\""),
                 kViewed});

    // Face corners outside the declared vertices.
    c.push_back({"face_index_minus_1", replaced("A:0", "A:-1"), kEchoUpToFaces,
                 invalid("face record 0: corner index -1 outside 0..3"), 4});
    // C:4 in face 1 equals the vertex count, one past the last index 3; face 0 was already echoed.
    c.push_back({"face_index_vertex_count", replaced("C:0", "C:4"), kEchoUpToFaces + kEchoF[0],
                 invalid("face record 1: corner index 4 outside 0..3"), 4});
    // 2^32 is rejected as a number before any range check against the vertices.
    c.push_back({"face_index_beyond_32_bits", replaced("B:1", "B:4294967296"), kEchoUpToFaces,
                 invalid("face record 0: corner B is beyond 32 bits"), 4});

    // The file ends inside a face record.
    const string up_to_face_1 = kTitle + kCounts + kVertexList + kVertices + kFaceList + kF[0];
    // The file ends where the reader hunts for the letter A, and the report still names "Face".
    c.push_back({"end_before_letter_A", up_to_face_1 + "Face 1:  ", kEchoUpToFaces + kEchoF[0] + kEndFace, "", 2});
    // The same after A's index: the hunt for B meets the end.
    c.push_back({"end_before_letter_B", up_to_face_1 + "Face 1:  A:2 ", kEchoUpToFaces + kEchoF[0] + kEndFace, "", 2});
    // "B:3" with no space after it: the hunt for C meets the end.
    c.push_back({"end_before_letter_C", up_to_face_1 + "Face 1:  A:2 B:3", kEchoUpToFaces + kEchoF[0] + kEndFace, "", 2});
    // Lower-case letters are not corner labels: the reader passes them by and meets the end while
    // still hunting.
    c.push_back({"lower_case_letters", up_to_face_1 + "Face 1:  a:2 b:3 c:0\n", kEchoUpToFaces + kEchoF[0] + kEndFace, "", 2});
    // After the letter C the index is a number read that finds none.
    c.push_back({"end_after_letter_C", up_to_face_1 + "Face 1:  A:2 B:3 C:",
                 kEchoUpToFaces + kEchoF[0] + "Face 1:         2        3        0\n",
                 warning("face record 1: no number for corner C; using 0"), kViewed});

    // Sections out of order.
    c.push_back({"face_list_before_vertex_list", kTitle + kCounts + kFaceList + kFaces + kVertexList + kVertices,
                 kEchoCounts + kEchoVertexData + kEchoVertices + kEndFace, "", 2});
    // The hunt for "Vertices:" passes over "Faces: 2" on its way, so no "Faces:" is left after it.
    c.push_back({"faces_count_before_vertices_count", kTitle + "Faces: 2  Vertices: 4\n" + kVertexList +
                 kVertices + kFaceList + kFaces,
                 "Found string: Vertices:\nObject has 4 vertices\n" + kEndFaces, "", 2});

    // Line ends: a CR alone is dropped, so the lines run together.
    string cr_only = kExample;
    // Every LF turned into a lone CR.
    for (auto& ch : cr_only) if (ch == '\n') ch = '\r';
    // The dropped CRs join the title's last word to "Vertices:", and a word that does not begin
    // with the keyword does not match, so nothing is found.
    c.push_back({"cr_only_line_ends", cr_only, kEndVertex, "", 2});
    // Without the title the counts and the vertex heading are still found, but no vertex record
    // is.
    c.push_back({"cr_only_line_ends_from_the_counts", cr_only.substr(kTitle.size()),
                 kEchoCounts + kEchoVertexData + kEndVertex, "", 2});
    string crlf;
    // Every LF preceded by a CR; the echo is the same as for LF line ends.
    for (const char ch : kExample) crlf += ch == '\n' ? string("\r\n") : string(1, ch);
    c.push_back({"cr_lf_line_ends", crlf, kEchoExample, "", kViewed});
    // A vertex label left as "Vertex..." just before the end cannot start
    // the remaining records of a huge count.
    c.push_back({"vertex_label_at_end_of_file",
                 "Vertices: 2147483647 Faces: 0\nVertex list:\nVertex 0: X: 1 Y: 2 Vertex: 3",
                 counts_echo("2147483647", "0") + kEchoVertexData + "Vertex 0:         1        2        3\n" +
                     kEndVertex,
                 "", 2});
    // Returned by value for ValuesIn, which copies the cases into the suite.
    return c;
}

// Each case writes its file into a scratch folder of its own.
template <typename Param>
class InScratchFolder : public ::testing::TestWithParam<Param> {
protected:
    // The folder is named by process, so test programs running side by side do not share one.
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("polyspin-bad-input-" + std::to_string(::getpid()));
        // The file is written here in each test; TearDown removes it all, so each case starts in
        // an empty folder.
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

using BadInput = InScratchFolder<Case>;

TEST_P(BadInput, GivesItsExactOutputAndStatus) {
    const Case& c = GetParam();
    // Always the same name, so every message the scene causes reads the same from case to case.
    const fs::path file = dir_ / "scene.asc";
    {
        // Binary mode writes CR, NUL and Ctrl-Z bytes exactly as the case gives them.
        std::ofstream f(file, std::ios::binary);
        f.write(c.scene.data(), static_cast<std::streamsize>(c.scene.size()));
    }
    // Headless and unpaced, so a viewed run ends by itself without waiting on a display or a
    // clock.
    const auto r = run_polyspin({file.string(), "--display=none", "--unpaced"});
    ASSERT_FALSE(r.timed_out);
    // A status of 128 or more stands for a signal; a crash must not pass as an ordinary failure
    // status.
    ASSERT_LT(r.status, 128) << "ended by a signal";
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    // A viewed run's output is the expected echo followed by nothing but the rate line.
    if (c.status == kViewed) {
        ASSERT_GE(r.out.size(), c.out.size());
        EXPECT_EQ(r.out.substr(0, c.out.size()), c.out);
        const string rate = r.out.substr(c.out.size());
        // The rate line: one or more digits, a point, exactly six digits, and a newline.
        EXPECT_TRUE(std::regex_match(rate, std::regex("[0-9]+\\.[0-9]{6}\n"))) << rate;
    } else {
        // Failed runs print no rate line, so their whole output is compared.
        EXPECT_EQ(r.out, c.out);
    }
}

// Each test is named after its case; gtest allows only letters, digits and underscores there,
// hence the names' spelling.
INSTANTIATE_TEST_SUITE_P(Scenes, BadInput, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return string(info.param.name); });

// ---- Mesh files ----------------------------------------------------------------

// Little-endian bytes of 32-bit values.
string le(std::initializer_list<std::int32_t> values) {
    // Four bytes per value, least significant first: 1 gives 01 00 00 00 and -1 gives FF FF FF FF.
    string s;
    for (const std::int32_t v : values) {
        // The shifts work on the unsigned copy, so a negative value's bytes come out in two's
        // complement.
        const auto u = static_cast<std::uint32_t>(v);
        for (int k = 0; k < 4; ++k) s.push_back(static_cast<char>((u >> (8 * k)) & 0xFF));
    }
    return s;
}

// 16 characters, CR, LF and a Ctrl-Z: 19 bytes, given as a length so that the string holds all of
// them; with the two 4-byte counts the header is 27 bytes.
const string kMeshSignature("polyspin mesh v1\r\n\x1a", 19);
// Three corners, their face normal and three vertex normals; one face on
// the corners with that normal, colour 1.
const string kMeshVertexRecords = le({0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, -32767,
                                      0, 0, -32768, 0, 0, -32768, 0, 0, -32768});
// 5 values, 20 bytes: three corner indices, a normal index, then the colour 1.
string face_record(std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t normal) {
    return le({a, b, c, normal, 1});
}
// The counts are separate from the records, so a case can declare more or fewer records than the
// bytes hold.
string mesh_file(std::int32_t vertices, std::int32_t faces,
                 const string& records = kMeshVertexRecords + face_record(0, 1, 2, 3)) {
    return kMeshSignature + le({vertices, faces}) + records;
}
// 7 vertex records of 12 bytes and 1 face record of 20: 27 + 84 + 20 = 131 bytes.
const string kMesh = mesh_file(7, 1);

struct MeshCase {
    const char* name;
    // The name is relative: the file is written into, and run from, the scratch folder.
    const char* file;  // its name: a mesh file by its .msh name or by its signature
    string bytes;
    // A mesh file is read without the echo of a scene, so a good run prints only its rate line.
    string err;  // exact standard error; standard output is empty, or the rate line at status 0
    int status;
};

void PrintTo(const MeshCase& c, std::ostream* os) { *os << c.name; }

// The exact standard-error line of a rejected mesh file, naming the file as it was given.
string not_valid(const string& file, const string& reason) {
    return "polyspin: " + file + ": not a valid mesh file: " + reason + "\n";
}

std::vector<MeshCase> mesh_cases() {
    // The name most cases use, and the header message of every file shorter than 27 bytes.
    const string m = "damaged.msh";
    const string header = "the file ends inside the 27-byte header";
    std::vector<MeshCase> c;
    // The sound file itself views with status 0 and nothing on standard error.
    c.push_back({"sound", "damaged.msh", kMesh, "", kViewed});
    // Counts of 0 with no records are a valid, empty mesh.
    c.push_back({"empty_mesh", "damaged.msh", mesh_file(0, 0, ""), "", kViewed});
    // Nineteen zero bytes in place of the signature: the .msh name alone makes it a mesh file, and
    // it views.
    c.push_back({"foreign_signature", "damaged.msh", string(19, '\0') + kMesh.substr(19), "", kViewed});
    c.push_back({"empty_file", "damaged.msh", "", not_valid(m, header), 4});
    // 19 bytes, 8 short of the header.
    c.push_back({"signature_only", "damaged.msh", kMeshSignature, not_valid(m, header), 4});
    // A file named otherwise is still taken as a mesh file by its signature, and the messages name
    // it as given.
    c.push_back({"signature_only_named_otherwise", "damaged.bin", kMeshSignature,
                 not_valid("damaged.bin", header), 4});
    // One byte short of the 27-byte header.
    c.push_back({"header_cut_short", "damaged.msh", kMesh.substr(0, 26), not_valid(m, header), 4});
    // The header is whole and the counts promise 7 vertices, but no record follows.
    c.push_back({"header_only", "damaged.msh", kMesh.substr(0, 27),
                 not_valid(m, "the file ends inside vertex record 0 of 7"), 4});
    // Negative counts are rejected from the header alone, before any record is read.
    c.push_back({"negative_vertex_count", "damaged.msh", mesh_file(-1, 1),
                 not_valid(m, "negative vertex count -1"), 4});
    c.push_back({"negative_face_count", "damaged.msh", mesh_file(7, -5),
                 not_valid(m, "negative face count -5"), 4});
    c.push_back({"vertex_count_int32_min", "damaged.msh", mesh_file(INT32_MIN, 1),
                 not_valid(m, "negative vertex count -2147483648"), 4});
    // The face record is read as vertex records 7 and the start of 8.
    c.push_back({"vertex_count_int32_max", "damaged.msh", mesh_file(INT32_MAX, 1),
                 not_valid(m, "the file ends inside vertex record 8 of 2147483647"), 4});
    // Record 0 is read whole; the next 20 bytes are not there.
    c.push_back({"face_count_int32_max", "damaged.msh", mesh_file(7, INT32_MAX),
                 not_valid(m, "the file ends inside face record 1 of 2147483647"), 4});
    // Vertex record 7 takes the first 12 bytes of the face record, leaving 8 of the 20 a face
    // needs: 104 record bytes, of which 8 × 12 = 96 go to vertices.
    c.push_back({"vertex_count_beyond_the_file", "damaged.msh", mesh_file(8, 1),
                 not_valid(m, "the file ends inside face record 0 of 1"), 4});
    // One face record in the file, two declared.
    c.push_back({"face_count_beyond_the_file", "damaged.msh", mesh_file(7, 2),
                 not_valid(m, "the file ends inside face record 1 of 2"), 4});
    // 27 + 3 × 12 + 5 = 68 bytes: records 0 to 2 whole and 5 bytes of record 3.
    c.push_back({"cut_inside_a_vertex_record", "damaged.msh", kMesh.substr(0, 27 + 3 * 12 + 5),
                 not_valid(m, "the file ends inside vertex record 3 of 7"), 4});
    // One byte short of the full 131 bytes, inside the only face record.
    c.push_back({"cut_inside_the_face_record", "damaged.msh", kMesh.substr(0, kMesh.size() - 1),
                 not_valid(m, "the file ends inside face record 0 of 1"), 4});
    // -1 is given its own message, separate from indices past the end.
    c.push_back({"corner_index_minus_1", "damaged.msh",
                 mesh_file(7, 1, kMeshVertexRecords + face_record(0, -1, 2, 3)),
                 not_valid(m, "face record 0: corner b index -1 (a vertex the writer did not find "
                              "in its mesh)"),
                 4});
    c.push_back({"normal_index_minus_1", "damaged.msh",
                 mesh_file(7, 1, kMeshVertexRecords + face_record(0, 1, 2, -1)),
                 not_valid(m, "face record 0: normal index -1 (a vertex the writer did not find "
                              "in its mesh)"),
                 4});
    // 7 is the vertex count, one past the last index 6.
    c.push_back({"corner_index_of_the_vertex_count", "damaged.msh",
                 mesh_file(7, 1, kMeshVertexRecords + face_record(7, 1, 2, 3)),
                 not_valid(m, "face record 0: corner a index 7 outside 0..6"), 4});
    // The most negative index is reported with the range message, not the -1 one.
    c.push_back({"corner_index_int32_min", "damaged.msh",
                 mesh_file(7, 1, kMeshVertexRecords + face_record(0, 1, INT32_MIN, 3)),
                 not_valid(m, "face record 0: corner c index -2147483648 outside 0..6"), 4});
    // With no vertex records, any corner index is rejected with this message.
    c.push_back({"faces_without_vertices", "damaged.msh", mesh_file(0, 1, face_record(0, 0, 0, 0)),
                 not_valid(m, "face record 0: corner a index 0 but the file has no vertices"), 4});
    // Bytes after the last record only warn; the mesh still views with status 0.
    c.push_back({"trailing_bytes", "damaged.msh", kMesh + "more",
                 "polyspin: damaged.msh: data after the last face record ignored\n", kViewed});
    return c;
}

using BadMeshFile = InScratchFolder<MeshCase>;

TEST_P(BadMeshFile, GivesItsExactOutputAndStatus) {
    const MeshCase& c = GetParam();
    // The file is written under its case's name, so both the .msh name and the signature can be
    // tried.
    write_file((dir_ / c.file).string(), c.bytes);
    // Run from the scratch folder with the bare name, so the messages show that name exactly.
    const auto r = run_polyspin({c.file, "--display=none", "--unpaced"}, "/dev/null", 60, dir_.string());
    ASSERT_FALSE(r.timed_out);
    ASSERT_LT(r.status, 128) << "ended by a signal";
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    if (c.status == kViewed) {
        // No echo for a mesh file: the rate line alone.
        EXPECT_TRUE(std::regex_match(r.out, std::regex("[0-9]+\\.[0-9]{6}\n"))) << r.out;
    } else {
        // A failed mesh file prints nothing at all on standard output.
        EXPECT_EQ(r.out, "");
    }
}

// Named after each case's name field, like the scene cases.
INSTANTIATE_TEST_SUITE_P(MeshFiles, BadMeshFile, ::testing::ValuesIn(mesh_cases()),
                         [](const auto& info) { return string(info.param.name); });

// A file name that names a directory is a file that cannot be opened.
TEST(BadInputFile, DirectoryIsStatus3) {
    // The folder name includes the process ID so separate test processes do not collide.
    const fs::path dir = fs::temp_directory_path() / ("polyspin-dir-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const auto r = run_polyspin({dir.string(), "--display=none", "--unpaced"});
    // Removed before the assertions, which return on failure and would otherwise leave the folder
    // behind.
    fs::remove_all(dir);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 3);
    // The report goes to standard output, the same as for a missing file.
    EXPECT_EQ(r.out, dir.string() + " does not exist!\nUSAGE:  polyspin <filename.asc>\n");
    EXPECT_EQ(r.err, "");
}

// The same for a directory with a mesh file's name.
TEST(BadInputFile, DirectoryNamedLikeAMeshFileIsStatus3) {
    const fs::path dir = fs::temp_directory_path() / ("polyspin-msh-dir-" + std::to_string(::getpid()));
    // create_directories makes both the folder and x.msh inside it as a directory, so the input's
    // name ends in .msh.
    fs::create_directories(dir / "x.msh");
    const auto r = run_polyspin({"x.msh", "--display=none", "--unpaced"}, "/dev/null", 60, dir.string());
    fs::remove_all(dir);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "x.msh does not exist!\nUSAGE:  polyspin <filename.asc>\n");
    EXPECT_EQ(r.err, "");
}

// A path whose folders do not exist at all.
TEST(BadInputFile, MissingFileIsStatus3) {
    const auto r = run_polyspin({"no/such/scene.asc", "--display=none", "--unpaced"});
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "no/such/scene.asc does not exist!\nUSAGE:  polyspin <filename.asc>\n");
    EXPECT_EQ(r.err, "");
}

// ---- Outputs under hostile conditions -------------------------------------------
//
// Each case runs the program in a scratch folder holding earlier outputs
// ("OLD name"), with a setup that makes writing fail or ends the run early,
// and checks the status, the standard error, each file afterwards, and that
// the folder holds exactly the expected names (no temporary left over).

// When the test steps in during the run.
enum class When {
    // The run goes on untouched until it ends by itself.
    never,
    loop_running,     // keys from a FIFO: the first one has been read (the loop runs)
    reading,          // the scene comes through a FIFO: the first half has been read
    reader_gone,      // standard output's reader goes away before the echo is written
    reader_gone_after // ... after the echo, and the second key ends the loop
};

// What a file must be afterwards.
enum class After { old, absent, png, gif, mesh, folder, empty_folder, link, fifo };

struct OutputCase {
    const char* name;
    std::vector<string> args;  // after the scene name
    // Prepares the scratch folder (old files, links, FIFOs) before the run.
    std::function<void(const fs::path&)> setup;
    // Checked both ways: each file listed must be as stated, and nothing else may be in the
    // folder.
    std::map<string, After> files;  // exactly the names in the folder afterwards
    int status;
    string err;                      // exact
    long file_size_limit = 0;        // RLIMIT_FSIZE in bytes (0: none)
    When when = When::never;
    // 0 for none; kill() is only called when it is set.
    int signal = 0;                  // sent at `when` (loop_running, reading)
    // Copied into the folder, so its name is always one of the names expected there.
    string scene = "cube.asc";       // copied from samples/ into the folder
    // Standard output's target when it is not a pipe; one case uses /dev/full so that every write
    // to it fails.
    string stdout_path = "/dev/null";
};

void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }

// The content that marks a file as untouched by the run.
string old_text(const string& name) { return "OLD " + name; }

// Bytes waiting in a pipe (either end).
int pipe_bytes(int fd) {
    // FIONREAD gives the bytes not yet read from the pipe or FIFO; the result is -1 when the ioctl
    // fails.
    int n = 0;
    return ::ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
}

// Waits until the child has taken everything written to fd.
bool wait_drained(int fd, pid_t child) {
    // Polls every 10 ms up to 3000 times, about 30 seconds, before giving up.
    for (int i = 0; i < 3000; ++i) {
        if (pipe_bytes(fd) == 0) return true;
        int status;
        // A child that has ended (or a failed waitpid) cannot drain the pipe any more, so waiting
        // stops.
        if (::waitpid(child, &status, WNOHANG) != 0) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

struct Finished {
    // -1 is what run_case returns when it cannot set up its output pipe.
    int status = -1;
    string err;
};

// Starts polyspin in `dir`, intervenes as c.when says, waits for it, and returns its status and
// standard error.
Finished run_case(const OutputCase& c, const fs::path& dir, const fs::path& side) {
    const string binary = polyspin_binary();
    // The FIFOs and the error file live in the side folder, because the scratch folder must end up
    // holding exactly the expected names.
    const fs::path keys = side / "keys", scene_fifo = side / "scene";
    // Keys come from a FIFO only when the test must know the loop has started or must end it with
    // a second key.
    const bool key_fifo = c.when == When::loop_running || c.when == When::reader_gone_after;
    if (key_fifo) ::mkfifo(keys.c_str(), 0600);
    // Read here for the `reading` case, which feeds this text through a FIFO.
    const string scene_text = read_file(source_dir() + "/samples/" + c.scene);
    string scene_arg = c.scene;
    // The scene is then named by the FIFO's path, so the program reads it from there.
    if (c.when == When::reading) {
        ::mkfifo(scene_fifo.c_str(), 0600);
        scene_arg = scene_fifo.string();
    }
    // Both ends stay -1 unless standard output goes to a pipe the test controls.
    int out_pipe[2] = {-1, -1};
    // Only the reader_gone cases pipe standard output back to the test.
    const bool out_piped = c.when == When::reader_gone || c.when == When::reader_gone_after;
    if (out_piped && ::pipe(out_pipe) != 0) return {};
    // Standard error goes to a file so the exact text can be read after the run.
    const string err_path = (side / "err.txt").string();
    // Every run is headless; the case's own options follow the scene name.
    std::vector<string> args = {binary, scene_arg, "--display=none"};
    // Runs fed keys from the FIFO are started without --unpaced.
    if (!key_fifo) args.push_back("--unpaced");
    args.insert(args.end(), c.args.begin(), c.args.end());

    // After fork the child only sets up descriptors and limits and then execs.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The relative output names resolve in the scratch folder; 126 marks a folder that could
        // not be entered.
        if (::chdir(dir.c_str()) != 0) ::_exit(126);
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        // Soft limit only, hard limit unlimited; writes that would go past it fail, giving the
        // EFBIG errors the cases expect.
        if (c.file_size_limit > 0) {
            // rlimit holds the soft limit first, then the hard one.
            struct rlimit limit = {static_cast<rlim_t>(c.file_size_limit), RLIM_INFINITY};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        // Opening a FIFO for reading waits until a writer opens it, so the child waits here for
        // the parent's open below.
        const int in = ::open(key_fifo ? keys.c_str() : "/dev/null", O_RDONLY);
        ::dup2(in, 0);
        // The child keeps only the write end as descriptor 1; both original descriptors are closed
        // after the dup2.
        if (out_piped) {
            ::dup2(out_pipe[1], 1);
            ::close(out_pipe[0]);
            ::close(out_pipe[1]);
        } else {
            ::dup2(::open(c.stdout_path.c_str(), O_WRONLY), 1);
        }
        ::dup2(::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
        ::signal(SIGPIPE, SIG_DFL);
        // execv needs a null-terminated array of mutable pointers; the strings in args outlive the
        // call.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(binary.c_str(), argv.data());
        ::_exit(127);
    }
    // The parent drops its write end, so the child holds the only one.
    if (out_piped) ::close(out_pipe[1]);
    // With the reader closed before anything is written, the child's first write of the echo
    // raises SIGPIPE.
    if (c.when == When::reader_gone) ::close(out_pipe[0]);
    int keys_fd = -1;
    if (key_fifo) {
        // Waits until the child has opened the FIFO for reading.
        keys_fd = ::open(keys.c_str(), O_WRONLY);  // waits for the child to open it
        EXPECT_EQ(::write(keys_fd, "x", 1), 1);
        // Once the key is read, the loop is running; this is the moment the loop_running signal is
        // sent.
        EXPECT_TRUE(wait_drained(keys_fd, pid)) << "the still frame's key was not read";
        // Reads what the child has written so far, so the echo goes out before the reader
        // disappears.
        if (c.when == When::reader_gone_after) {
            char buffer[65536];
            while (pipe_bytes(out_pipe[0]) > 0) {
                if (::read(out_pipe[0], buffer, sizeof buffer) <= 0) break;
            }
            ::close(out_pipe[0]);
            // The second key ends the loop; the rate line after it goes to a pipe with no reader.
            EXPECT_EQ(::write(keys_fd, "y", 1), 1);  // ends the loop
        }
    }
    // Half the scene through the FIFO; once the child has read it, it is signalled mid-read.
    if (c.when == When::reading) {
        // Waits until the child opens the FIFO, as its reading end blocks in the same way.
        const int fd = ::open(scene_fifo.c_str(), O_WRONLY);
        const string half = scene_text.substr(0, scene_text.size() / 2);
        EXPECT_EQ(::write(fd, half.data(), half.size()), static_cast<ssize_t>(half.size()));
        // Waiting for the drain makes sure the child is in the middle of the scene when the signal
        // comes.
        EXPECT_TRUE(wait_drained(fd, pid)) << "the scene's first half was not read";
        ::kill(pid, c.signal);
        ::close(fd);
    } else if (c.signal != 0) {
        ::kill(pid, c.signal);
    }
    // The signal is sent before the FIFO is closed, so the child does not meet the end of the
    // scene first and stop on its own.
    Finished f;
    int status = 0;
    // Polls every 10 ms up to 6000 times, about 60 seconds; a child still running then is killed
    // and reported.
    for (int i = 0; i < 6000; ++i) {
        if (::waitpid(pid, &status, WNOHANG) == pid) break;
        if (i == 5999) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            ADD_FAILURE() << "polyspin did not end";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Closed only after the child has ended, so it never sees the key FIFO's end early.
    if (keys_fd >= 0) ::close(keys_fd);
    // 128 + signal number for a child ended by a signal, as a shell reports it.
    f.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // The whole standard error, for exact comparison.
    f.err = read_file(err_path);
    return f;
}

// Checks one name in the folder against what it must be after the run.
void expect_file(const fs::path& dir, const string& name, After after) {
    const fs::path path = dir / name;
    SCOPED_TRACE(name);
    switch (after) {
        case After::old:
            EXPECT_EQ(read_file(path.string()), old_text(name));
            break;
        case After::absent:
            // symlink_status looks at the name itself, so a dangling link still counts as present.
            EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
            break;
        case After::png: {
            IndexedImage image;
            // A new screenshot must be a readable indexed PNG.
            EXPECT_TRUE(read_indexed_png(path.string(), image));
            break;
        }
        case After::gif: {
            GifMovie movie;
            string reason;
            // A new recording must read as a GIF; the reader's reason is shown on failure.
            EXPECT_TRUE(read_gif(path.string(), movie, reason)) << reason;
            break;
        }
        case After::mesh:
            // A written mesh starts with the 16 text bytes of the mesh signature.
            EXPECT_EQ(read_file(path.string()).substr(0, 16), "polyspin mesh v1");
            break;
        case After::folder:
            EXPECT_TRUE(fs::is_directory(path));
            break;
        case After::empty_folder:
            // A folder left empty proves no partial frame was left behind.
            EXPECT_TRUE(fs::is_directory(path) && fs::is_empty(path));
            break;
        case After::link:
            EXPECT_TRUE(fs::is_symlink(path));
            break;
        case After::fifo:
            EXPECT_TRUE(fs::is_fifo(path));
            break;
    }
}

// Each entry names the options, the folder set-up, the expected files, the status and the exact
// error.
std::vector<OutputCase> output_cases() {
    using A = After;
    // For cases whose folder starts empty.
    auto none = [](const fs::path&) {};
    // Returns a set-up that writes "OLD name" into each named file; the names are copied into the
    // closure because the initializer list does not outlive this call.
    auto olds = [](std::initializer_list<const char*> names) {
        const std::vector<string> list(names.begin(), names.end());
        return [list](const fs::path& dir) {
            for (const string& n : list) write_file((dir / n).string(), old_text(n));
        };
    };
    // The platform's own wording for EFBIG, so the expected messages match it.
    const string too_large = std::strerror(EFBIG);
    std::vector<OutputCase> c;
    // A full disk (a file-size limit: the write fails with EFBIG).
    c.push_back({"full_disk_keeps_the_old_mesh_file", {"--quiet", "--save-mesh=good.msh"}, olds({"good.msh"}),
                 {{"good.msh", A::old}, {"torus.asc", A::old}}, 5,
                 "polyspin: cannot write mesh file good.msh: " + too_large + "\n", 3000, When::never, 0,
                 "torus.asc"});
    c.push_back({"full_disk_keeps_the_old_screenshot", {"--screenshot=shot.png"}, olds({"shot.png"}),
                 {{"shot.png", A::old}}, 5, "polyspin: cannot write shot.png: " + too_large + "\n", 3000});
    c.push_back({"full_disk_keeps_the_old_recording", {"--record=rec.gif"}, olds({"rec.gif"}),
                 {{"rec.gif", A::old}}, 5, "polyspin: cannot write rec.gif: " + too_large + "\n", 3000});
    c.push_back({"full_disk_names_every_failed_capture", {"--record=rec.gif", "--screenshot=shot.png"},
                 olds({"rec.gif", "shot.png"}), {{"rec.gif", A::old}, {"shot.png", A::old}}, 5,
                 "polyspin: cannot write rec.gif: " + too_large + "\npolyspin: cannot write shot.png: " +
                     too_large + "\n",
                 3000});
    // A 500-byte limit stops the first frame's write; the folder stays but holds no frame at all.
    c.push_back({"full_disk_leaves_no_empty_frame", {"--frames=fr"}, none, {{"fr", A::empty_folder}}, 5,
                 "polyspin: cannot write fr/frame-0000.png: " + too_large + "\n", 500});
    // /dev/full fails every write with ENOSPC; nothing is added to the folder.
    c.push_back({"dev_full_as_the_recording", {"--record=/dev/full"}, none, {}, 5,
                 "polyspin: cannot write /dev/full: " + string(std::strerror(ENOSPC)) + "\n"});
    // The echo is lost: the run fails before the viewer, captures unwritten.
    c.push_back({"dev_full_as_standard_output", {"--screenshot=shot.png"}, olds({"shot.png"}),
                 {{"shot.png", A::old}}, 5,
                 "polyspin: cannot write standard output: " + string(std::strerror(ENOSPC)) + "\n", 0,
                 When::never, 0, "cube.asc", "/dev/full"});
    // Special files and links.
    c.push_back({"fifo_as_an_output", {"--record=pipe.gif"},
                 [](const fs::path& d) { ::mkfifo((d / "pipe.gif").c_str(), 0600); },
                 {{"pipe.gif", A::fifo}}, 5, "polyspin: cannot write pipe.gif: it is a FIFO (named pipe)\n"});
    // A folder in place of a file is refused and left as it was, empty.
    c.push_back({"folder_as_an_output", {"--screenshot=shots"},
                 [](const fs::path& d) { fs::create_directory(d / "shots"); }, {{"shots", A::empty_folder}}, 5,
                 "polyspin: cannot write shots: it is a folder\n"});
    // Written through the link: the link stays a link and its target becomes a real PNG.
    c.push_back({"link_stays_a_link", {"--screenshot=link.png"},
                 [](const fs::path& d) {
                     write_file((d / "real.png").string(), old_text("real.png"));
                     fs::create_symlink("real.png", d / "link.png");
                 },
                 {{"link.png", A::link}, {"real.png", A::png}}, 0, ""});
    // A link to a name that does not exist yet: the mesh file is created at its target.
    c.push_back({"dangling_link_is_written_through", {"--save-mesh=link.msh"},
                 [](const fs::path& d) { fs::create_symlink("new.msh", d / "link.msh"); },
                 {{"link.msh", A::link}, {"new.msh", A::mesh}}, 0, ""});
    // Two outputs on /dev/null do not count as naming the same file.
    c.push_back({"two_outputs_on_dev_null", {"--record=/dev/null", "--screenshot=/dev/null"}, none, {}, 0, ""});
    // Conflicting outputs: refused like a malformed option.
    c.push_back({"record_and_screenshot_on_one_file", {"--record=x", "--screenshot=x"}, none, {}, 1,
                 "polyspin: --record and --screenshot name the same file: x\n"});
    // The link l resolves to x.msh, so the two options name one file; the link itself is left.
    c.push_back({"save_mesh_and_record_through_a_link", {"--save-mesh=x.msh", "--record=l"},
                 [](const fs::path& d) { fs::create_symlink("x.msh", d / "l"); }, {{"l", A::link}}, 1,
                 "polyspin: --save-mesh and --record name the same file: l\n"});
    // An output that would overwrite the input is refused, status 1.
    c.push_back({"recording_over_the_scene", {"--record=cube.asc"}, none, {}, 1,
                 "polyspin: --record names the input file: cube.asc\n"});
    // --frames: a missing or empty folder only.
    c.push_back({"frames_into_a_used_folder", {"--frames=fr"},
                 [](const fs::path& d) {
                     // A hidden file is enough to make the folder non-empty.
                     fs::create_directory(d / "fr");
                     write_file((d / "fr" / ".polyspin-write-test").string(), "mine");
                 },
                 {{"fr", A::folder}}, 5, "polyspin: frame folder fr is not empty\n"});
    // Signals before the loop has ended: every capture discarded.
    for (const auto& [name, sig] : {std::pair{"sigterm", SIGTERM}, std::pair{"sigint", SIGINT},
                                    std::pair{"sighup", SIGHUP}, std::pair{"sigquit", SIGQUIT}}) {
        // The names live in a static list of separately allocated strings, so each c_str() pointer
        // stays valid after the loop and as the list grows.
        static std::vector<std::unique_ptr<string>> names;
        names.push_back(std::make_unique<string>(string(name) + "_in_the_loop_keeps_the_old_captures"));
        c.push_back({names.back()->c_str(), {"--record=rec.gif", "--screenshot=shot.png"},
                     olds({"rec.gif", "shot.png"}), {{"rec.gif", A::old}, {"shot.png", A::old}}, 128 + sig, "", 0,
                     When::loop_running, sig});
    }
    // No old file is there, and none may be created.
    c.push_back({"sigterm_while_reading_leaves_no_mesh_file", {"--save-mesh=new.msh"}, none, {}, 128 + SIGTERM,
                 "", 0, When::reading, SIGTERM});
    // The old mesh file must survive the interrupted run.
    c.push_back({"sigint_while_reading_keeps_the_old_mesh_file", {"--save-mesh=good.msh"}, olds({"good.msh"}),
                 {{"good.msh", A::old}}, 128 + SIGINT, "", 0, When::reading, SIGINT});
    // A reader that goes away: before the echo the captures are discarded;
    // at the rate line they are finished work and are put in place.
    c.push_back({"reader_gone_before_the_echo", {"--record=rec.gif"}, olds({"rec.gif"}), {{"rec.gif", A::old}},
                 128 + SIGPIPE, "", 0, When::reader_gone});
    // rec.gif replaced by a new GIF, and shot.png created, although the program then ends by
    // SIGPIPE.
    c.push_back({"reader_gone_at_the_rate_line", {"--record=rec.gif", "--screenshot=shot.png"},
                 olds({"rec.gif"}), {{"rec.gif", A::gif}, {"shot.png", A::png}}, 128 + SIGPIPE, "", 0,
                 When::reader_gone_after});
    return c;
}

class HostileOutput : public ::testing::TestWithParam<OutputCase> {
protected:
    // Any folder left by an earlier run of the same process ID is removed first.
    void SetUp() override {
        const string id = std::to_string(::getpid());
        dir_ = fs::temp_directory_path() / ("polyspin-outputs-" + id);
        side_ = fs::temp_directory_path() / ("polyspin-outputs-side-" + id);
        fs::remove_all(dir_);
        fs::remove_all(side_);
        fs::create_directories(dir_);
        fs::create_directories(side_);
    }
    void TearDown() override {
        fs::remove_all(dir_);
        fs::remove_all(side_);
    }
    // dir_ is the program's working folder; side_ holds the test's own FIFOs and files.
    fs::path dir_, side_;
};

TEST_P(HostileOutput, LeavesEveryFileWholeOrAsItWas) {
    const OutputCase& c = GetParam();
    // The set-up runs before the scene is copied in.
    c.setup(dir_);
    write_file((dir_ / c.scene).string(), read_file(source_dir() + "/samples/" + c.scene));
    const Finished f = run_case(c, dir_, side_);
    EXPECT_EQ(f.status, c.status);
    EXPECT_EQ(f.err, c.err);
    // The scene is always present; each other name is added unless it must be absent.
    std::set<string> expected = {c.scene};
    for (const auto& [name, after] : c.files) {
        if (after != After::absent) expected.insert(name);
        // The scene is compared with its sample below instead.
        if (name != c.scene) expect_file(dir_, name, after);
    }
    EXPECT_EQ(read_file((dir_ / c.scene).string()), read_file(source_dir() + "/samples/" + c.scene))
        << "the scene itself";
    std::set<string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.insert(e.path().filename().string());
    // An extra name, such as a temporary left behind, or a missing one fails here.
    EXPECT_EQ(names, expected) << "a temporary left over, or a file missing";
    // Every file written into a frame folder must have content.
    if (c.files.count("fr")) {
        for (const auto& e : fs::directory_iterator(dir_ / "fr")) {
            EXPECT_GT(fs::file_size(e.path()), 0u) << e.path();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Outputs, HostileOutput, ::testing::ValuesIn(output_cases()),
                         [](const auto& info) { return string(info.param.name); });

// --frames creates the folder it names, with its missing parents; when the
// input then fails, the folders it created go again.
TEST(HostileOutputFrames, FoldersCreatedForAFailedInputAreRemoved) {
    // A scene with the vertex list but no face list, so reading fails with status 2 after --frames
    // has made its folders.
    const fs::path dir = fs::temp_directory_path() / ("polyspin-frames-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    write_file((dir / "bad.asc").string(), kTitle + kCounts + kVertexList + kVertices);
    const auto r = run_polyspin({"bad.asc", "--display=none", "--unpaced", "--frames=a/b/c"}, "/dev/null", 60,
                                dir.string());
    EXPECT_EQ(r.status, 2);
    // a, a/b and a/b/c were all created for the run, so all three must be gone.
    EXPECT_FALSE(fs::exists(dir / "a"));
    fs::remove_all(dir);
}

// Standard output closed at start: the next file opened must not become
// descriptor 1 and receive the echo. Here that file would be the mesh
// file's temporary; it must hold the mesh alone.
TEST(HostileOutputDescriptors, ClosedStandardOutputIsNotReused) {
    const fs::path dir = fs::temp_directory_path() / ("polyspin-fd-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const string binary = polyspin_binary(), scene = source_dir() + "/samples/cube.asc";
    const char* const names[] = {"m0.msh", "m1.msh", "m2.msh"};
    // Each of standard input, output and error closed in turn, each with its own mesh file.
    for (int closed : {0, 1, 2}) {
        SCOPED_TRACE(names[closed]);
        const string mesh = (dir / names[closed]).string();
        const string save = "--save-mesh=" + mesh;
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(::open("/dev/null", O_RDWR), 0);
            ::dup2(::open("/dev/null", O_RDWR), 1);
            ::close(closed);
            // --quiet so a stray echo could only reach the mesh file through a reused descriptor.
            const char* argv[] = {binary.c_str(), scene.c_str(), "--display=none", "--unpaced", "--quiet",
                                  save.c_str(), nullptr};
            ::execv(binary.c_str(), const_cast<char* const*>(argv));
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        // The run must succeed with any one of the three descriptors closed.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        // 8 corners and 12 face normals, 12 faces: nothing else.
        EXPECT_EQ(read_file(mesh).size(), 27u + 12 * 20 + 20 * 12);
    }
    fs::remove_all(dir);
}

// A missing input is reported before conflicting outputs.
TEST(HostileOutputOrder, MissingInputComesBeforeConflicts) {
    // The missing input and the conflicting outputs come in one run; only the missing input is
    // reported.
    const auto r = run_polyspin({"no/such.asc", "--display=none", "--record=x", "--screenshot=x"});
    EXPECT_EQ(r.status, 3);
    // The missing input's report goes to standard output, so standard error stays empty.
    EXPECT_EQ(r.err, "");
}

// ---- Running out of memory ------------------------------------------------------
//
// The program under an address-space limit, from the smallest at which
// `polyspin --version` runs, in steps of 4 MB up to the first limit at which
// the whole run completes: every run ends with status 4 and "polyspin: out
// of memory" (the echo so far flushed) or completes with status 0; none
// aborts or crashes. Optimized builds only: AddressSanitizer reserves
// terabytes of address space and its allocator dies instead of throwing.

constexpr bool kSweepable =
#if defined(__SANITIZE_ADDRESS__) || !defined(__OPTIMIZE__)
    false;
#else
    // The memory sweep runs only in optimized builds without AddressSanitizer.
    true;
#endif

// A strip of faces: 2k + 2 vertices, 2k faces.
string strip_scene(int k) {
    // For k = 30000: 60002 vertices and 60000 faces.
    std::ostringstream s;
    s << "Named object: \"Strip\"\nTri-mesh, Vertices: " << 2 * k + 2 << "     Faces: " << 2 * k
      << "\nVertex list:\n";
    for (int i = 0; i <= k; ++i) {
        // x cycles through -100..99 and z through 0..96 or 0..88, so the strip folds back on
        // itself within a small box.
        s << "Vertex " << 2 * i << ":  X: " << i % 200 - 100 << " Y: -50 Z: " << i % 97 << '\n';
        s << "Vertex " << 2 * i + 1 << ":  X: " << i % 200 - 100 << " Y: 50 Z: " << i % 89 << '\n';
    }
    s << "Face list:\n";
    for (int i = 0; i < k; ++i) {
        // Two triangles per step join vertices 2i, 2i+1 and the next pair; every index stays below
        // 2k + 2.
        s << "Face " << 2 * i << ":  A:" << 2 * i << " B:" << 2 * i + 1 << " C:" << 2 * i + 2 << '\n';
        s << "Face " << 2 * i + 1 << ":  A:" << 2 * i + 1 << " B:" << 2 * i + 3 << " C:" << 2 * i + 2 << '\n';
    }
    return s.str();
}

// Runs polyspin under an address-space limit of limit_kb; standard output
// to out_path. Returns the status (128 + n for signal n).
int run_limited(const std::vector<string>& args, long limit_kb, const string& out_path,
                const string& err_path) {
    // The child applies the limit to itself and then execs, so the limit covers the program's
    // whole run.
    const string binary = polyspin_binary();
    const pid_t pid = ::fork();
    if (pid == 0) {
        struct rlimit limit;
        // KB to bytes: 1024 KB << 10 is 1 MiB; soft and hard limits alike, so the program cannot
        // raise its own.
        limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(limit_kb) << 10;
        ::setrlimit(RLIMIT_AS, &limit);
        ::dup2(::open("/dev/null", O_RDONLY), 0);
        ::dup2(::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
        ::dup2(::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        std::vector<char*> argv = {const_cast<char*>(binary.c_str())};
        for (const string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(binary.c_str(), argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // 128 + signal number for a child ended by a signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A failure must be a clean status 4; any other status, a signal above all, stops the sweep.
TEST(MemoryExhaustion, EveryLimitEndsWithStatus4OrCompletes) {
    if (!kSweepable) GTEST_SKIP() << "optimized builds without sanitizers only";
    const fs::path dir = fs::temp_directory_path() / ("polyspin-memory-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const string scene = (dir / "strip.asc").string();
    // A large scene so that memory runs out at many points of the run.
    write_file(scene, strip_scene(30000));  // 60000 faces
    const string out = (dir / "out.txt").string(), err = (dir / "err.txt").string();

    // The smallest limit (to 64 KB) at which the program starts at all.
    long low = 1024, high = 1 << 20;  // KB
    // 1 GB (1 << 20 KB) must run --version, or the search below has no working upper end.
    ASSERT_EQ(run_limited({"--version"}, high, out, err), 0);
    // Keeps `high` a limit at which --version succeeds and narrows the range to 64 KB: about 14
    // runs from 1 MB to 1 GB.
    while (high - low > 64) {
        const long mid = (low + high) / 2;
        (run_limited({"--version"}, mid, out, err) == 0 ? high : low) = mid;
    }

    struct Failure {
        long limit_kb;
        string out;
    };
    std::vector<Failure> failures;
    string full;
    // From that smallest limit up to 4 GB (4L << 20 KB) in 4 MB steps, stopping at the first full
    // run.
    for (long limit = high; limit < (4L << 20); limit += 4096) {
        SCOPED_TRACE("limit " + std::to_string(limit) + " KB");
        const int status = run_limited({scene, "--display=none", "--unpaced"}, limit, out, err);
        // Any status but 0 or 4 stops the sweep, with that run's standard error shown.
        ASSERT_TRUE(status == 0 || status == 4) << "status " << status << ": " << read_file(err);
        if (status == 0) {
            // A completed run writes nothing to standard error; its output becomes the reference.
            EXPECT_EQ(read_file(err), "");
            full = read_file(out);
            break;
        }
        // Each failed run reports only this line and keeps what it echoed, for the check below.
        EXPECT_EQ(read_file(err), "polyspin: out of memory\n");
        failures.push_back({limit, read_file(out)});
    }
    ASSERT_FALSE(full.empty()) << "the run never completed";
    // Fewer than 5 failing limits would mean the run fits almost from the start, and the sweep
    // tests little.
    EXPECT_GE(failures.size(), 5u) << "the sweep covers too little";
    // What was echoed before memory ran out is all there, as in a whole run.
    for (const Failure& f : failures) {
        // Each partial echo must be a prefix of the full run's output: nothing lost and nothing
        // garbled before the failure.
        EXPECT_EQ(full.compare(0, f.out.size(), f.out), 0) << "limit " << f.limit_kb << " KB";
    }
    fs::remove_all(dir);
}

}  // namespace
