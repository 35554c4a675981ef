// Damaged scene files and mesh files through the whole program: each case
// gives its exact standard output, standard error and exit status. Every run is headless,
// unpaced, with standard input at its end, and bounded in time and memory.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <climits>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <regex>
#include <string>
#include <vector>

#include "run_program.h"

namespace {

namespace fs = std::filesystem;
using std::string;

// The worked example, piece by piece.
const string kTitle = "Scene with one object\n";
const string kCounts = "Vertices: 4  Faces: 2\n";
const string kVertexList = "Vertex list:\n";
const string kV[4] = {"Vertex 0:  X: -120.75  Y: 0.5  Z: 300.0\n",
                      "Vertex 1:  X: 120.0  Y: -0.99  Z: 300.0\n",
                      "Vertex 2:  X: 0.0  Y: 180.25  Z: -45.9\n", "Vertex 3:  X: 7  Y: 8  Z: 9\n"};
const string kFaceList = "Face list:\n";
const string kF[2] = {"Face 0:  A:0 B:1 C:2  flags: 3\n", "Face 1:  A:2 B:3 C:0\n"};
const string kVertices = kV[0] + kV[1] + kV[2] + kV[3];
const string kFaces = kF[0] + kF[1];
const string kExample = kTitle + kCounts + kVertexList + kVertices + kFaceList + kFaces;

// Its echo, piece by piece.
string counts_echo(const string& vertices, const string& faces) {
    return "Found string: Vertices:\nObject has " + vertices + " vertices\nFound string: Faces:\n" +
           "Object has " + faces + " faces\n";
}
const string kEchoCounts = counts_echo("4", "2");
const string kEchoVertexData = "\nVertex data:\n";
const string kEchoV[4] = {"Vertex 0:      -120        0      300\n",
                          "Vertex 1:       120        0      300\n",
                          "Vertex 2:         0      180      -45\n",
                          "Vertex 3:         7        8        9\n"};
const string kEchoFaceHeadings = "\nFound string: Face\nFound string: list:\n\nFacial data:\n";
const string kEchoF[2] = {"Face 0:         0        1        2\n",
                          "Face 1:         2        3        0\n"};
const string kEchoVertices = kEchoV[0] + kEchoV[1] + kEchoV[2] + kEchoV[3];
const string kEchoUpToFaces = kEchoCounts + kEchoVertexData + kEchoVertices + kEchoFaceHeadings;
const string kEchoExample = kEchoUpToFaces + kEchoF[0] + kEchoF[1];

const string kEndVertex = "End-o-FILE and string \"Vertex\" NOT FOUND!!\n";
const string kEndFaces = "End-o-FILE and string \"Faces\" NOT FOUND!!\n";
const string kEndListColon = "End-o-FILE and string \"list:\" NOT FOUND!!\n";
const string kEndFace = "End-o-FILE and string \"Face\" NOT FOUND!!\n";
const string kEndList = "End-o-FILE and string \"list\" NOT FOUND!!\n";

const string kCtrlZ = "\x1a";
const string kMegabyte(1 << 20, 'w');

// The example with the first occurrence of `from` (at or after `after`)
// replaced by `to`.
string replaced(const string& from, const string& to, const string& text = kExample,
                std::size_t after = 0) {
    string s = text;
    const std::size_t at = s.find(from, after);
    if (at == string::npos) throw std::logic_error("no " + from + " in the scene");
    return s.replace(at, from.size(), to);
}

string invalid(const string& message) { return "polyspin: invalid scene: " + message + "\n"; }
string warning(const string& message) { return "polyspin: warning: " + message + "\n"; }

struct Case {
    const char* name;
    string scene;
    string out;       // exact standard output, before the rate line when status is 0
    string err;       // exact standard error
    int status;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Status 0 ends the output with the frame-rate line, a number that depends
// on the machine's speed.
constexpr int kViewed = 0;

std::vector<Case> cases() {
    std::vector<Case> c;
    // Empty and blank files.
    c.push_back({"empty_file", "", kEndVertex, "", 2});
    c.push_back({"only_whitespace", " \t\n\r\n\v\f  \n\n", kEndVertex, "", 2});

    // A Ctrl-Z is the end of the file, wherever it stands: before each
    // keyword the hunt for it meets the end.
    const std::size_t vertex_list = kExample.find(kVertexList);
    const std::size_t face_list = kExample.find(kFaceList);
    c.push_back({"ctrl_z_before_Vertices", replaced("Vertices:", kCtrlZ + "Vertices:"), kEndVertex, "", 2});
    c.push_back({"ctrl_z_before_Faces", replaced("Faces:", kCtrlZ + "Faces:"),
                 "Found string: Vertices:\nObject has 4 vertices\n" + kEndFaces, "", 2});
    c.push_back({"ctrl_z_before_Vertex_list", replaced("Vertex list", kCtrlZ + "Vertex list"),
                 kEchoCounts + kEndVertex, "", 2});
    c.push_back({"ctrl_z_before_list_colon", replaced("list:", kCtrlZ + "list:", kExample, vertex_list),
                 kEchoCounts + kEndListColon, "", 2});
    for (int i = 0; i < 4; ++i) {
        string echo = kEchoCounts + kEchoVertexData;
        for (int k = 0; k < i; ++k) echo += kEchoV[k];
        c.push_back({i == 0 ? "ctrl_z_before_Vertex_0" : i == 1 ? "ctrl_z_before_Vertex_1"
                     : i == 2 ? "ctrl_z_before_Vertex_2" : "ctrl_z_before_Vertex_3",
                     replaced(kV[i], kCtrlZ + kV[i]), echo + kEndVertex, "", 2});
    }
    c.push_back({"ctrl_z_before_Face_list", replaced("Face list", kCtrlZ + "Face list"),
                 kEchoCounts + kEchoVertexData + kEchoVertices + kEndFace, "", 2});
    c.push_back({"ctrl_z_before_list", replaced("list:", kCtrlZ + "list:", kExample, face_list),
                 kEchoCounts + kEchoVertexData + kEchoVertices + "\nFound string: Face\n" + kEndList,
                 "", 2});
    c.push_back({"ctrl_z_before_Face_0", replaced(kF[0], kCtrlZ + kF[0]), kEchoUpToFaces + kEndFace, "", 2});
    c.push_back({"ctrl_z_before_Face_1", replaced(kF[1], kCtrlZ + kF[1]),
                 kEchoUpToFaces + kEchoF[0] + kEndFace, "", 2});
    c.push_back({"ctrl_z_before_letter_B", replaced("B:3", kCtrlZ + "B:3"),
                 kEchoUpToFaces + kEchoF[0] + kEndFace, "", 2});
    // A keyword word that runs into the end still ends the run.
    c.push_back({"ctrl_z_right_after_list", replaced("list:\n", "list:" + kCtrlZ, kExample, face_list),
                 kEchoCounts + kEchoVertexData + kEchoVertices + "\nFound string: Face\n" + kEndList,
                 "", 2});
    c.push_back({"ctrl_z_after_last_record", kExample + kCtrlZ + "Face 2: A:9 B:9 C:9\n",
                 kEchoExample, "", kViewed});

    // A NUL byte is part of a word, but its text ends there.
    c.push_back({"nul_inside_keyword", replaced("Vertices:", string("Vert\0ices:", 10)), kEndVertex, "", 2});
    c.push_back({"nul_after_keyword", replaced("Vertices:", string("Vertices:\0garbage", 17)),
                 kEchoExample, "", kViewed});
    c.push_back({"nul_inside_number", replaced("Z: 300.0", string("Z: 30\0" "0.0", 9)),
                 kEchoCounts + kEchoVertexData + "Vertex 0:      -120        0       30\n" + kEchoV[1] +
                     kEchoV[2] + kEchoV[3] + kEchoFaceHeadings + kEchoF[0] + kEchoF[1],
                 "", kViewed});

    // Words of a megabyte: skipped, compared by their first characters only.
    c.push_back({"megabyte_word_in_header", kMegabyte + " " + kExample, kEchoExample, "", kViewed});
    c.push_back({"megabyte_keyword_word", replaced("Vertices:", "Vertices" + kMegabyte),
                 "Found string: Vertices" + kMegabyte + "\nObject has 4 vertices\n" +
                     "Found string: Faces:\nObject has 2 faces\n" + kEchoVertexData + kEchoVertices +
                     kEchoFaceHeadings + kEchoF[0] + kEchoF[1],
                 "", kViewed});
    c.push_back({"megabyte_label", replaced("Y: 8", "Y" + kMegabyte + " 8"), kEchoExample, "", kViewed});
    c.push_back({"megabyte_of_digits_in_count", replaced("Vertices: 4", "Vertices: " + string(1 << 20, '0') + "4"),
                 kEchoExample, "", kViewed});
    c.push_back({"megabyte_of_digits_in_coordinate",
                 replaced("X: 7 ", "X: 7." + string(1 << 20, '9') + " "),
                 kEchoCounts + kEchoVertexData + kEchoV[0] + kEchoV[1] + kEchoV[2] +
                     "Vertex 3:         8        8        9\n" + kEchoFaceHeadings + kEchoF[0] + kEchoF[1],
                 "", kViewed});

    // Counts.
    const string no_records = kTitle + "Vertices: 0  Faces: 0\n" + kVertexList + kVertices + kFaceList + kFaces;
    c.push_back({"counts_of_zero", no_records,
                 counts_echo("0", "0") + kEchoVertexData + kEchoFaceHeadings, "", kViewed});
    c.push_back({"vertex_count_zero_with_faces", replaced("Vertices: 4", "Vertices: 0"),
                 counts_echo("0", "2") + kEchoVertexData + kEchoFaceHeadings,
                 invalid("face record 0: corner index 0 but the object has no vertices"), 4});
    c.push_back({"negative_vertex_count", replaced("Vertices: 4", "Vertices: -4"),
                 counts_echo("-4", "2") + kEchoVertexData + kEchoFaceHeadings,
                 invalid("face record 0: corner index 0 but the object has no vertices"), 4});
    c.push_back({"negative_face_count", replaced("Faces: 2", "Faces: -2"),
                 counts_echo("4", "-2") + kEchoVertexData + kEchoVertices + kEchoFaceHeadings, "", kViewed});
    c.push_back({"vertex_count_int32_max", replaced("Vertices: 4", "Vertices: 2147483647"),
                 counts_echo("2147483647", "2") + kEchoVertexData + kEchoVertices + kEndVertex, "", 2});
    c.push_back({"face_count_int32_max", replaced("Faces: 2", "Faces: 2147483647"),
                 counts_echo("4", "2147483647") + kEchoVertexData + kEchoVertices + kEchoFaceHeadings +
                     kEchoF[0] + kEchoF[1] + kEndFace,
                 "", 2});
    c.push_back({"vertex_count_int32_min", replaced("Vertices: 4", "Vertices: -2147483648"),
                 counts_echo("-2147483648", "2") + kEchoVertexData + kEchoFaceHeadings,
                 invalid("face record 0: corner index 0 but the object has no vertices"), 4});
    c.push_back({"vertex_count_2_pow_31", replaced("Vertices: 4", "Vertices: 2147483648"),
                 "Found string: Vertices:\n", invalid("vertex count: the vertex count is beyond 32 bits"), 4});
    c.push_back({"vertex_count_below_int32_min", replaced("Vertices: 4", "Vertices: -2147483649"),
                 "Found string: Vertices:\n", invalid("vertex count: the vertex count is beyond 32 bits"), 4});
    c.push_back({"face_count_2_pow_32", replaced("Faces: 2", "Faces: 4294967296"),
                 "Found string: Vertices:\nObject has 4 vertices\nFound string: Faces:\n",
                 invalid("face count: the face count is beyond 32 bits"), 4});
    c.push_back({"vertex_count_beyond_64_bits", replaced("Vertices: 4", "Vertices: 99999999999999999999999"),
                 "Found string: Vertices:\n", invalid("vertex count: the vertex count is beyond 32 bits"), 4});
    c.push_back({"record_number_beyond_32_bits", replaced("Vertex 2:", "Vertex 8589934592:"),
                 kEchoCounts + kEchoVertexData + kEchoV[0] + kEchoV[1],
                 invalid("vertex record 2: the record number is beyond 32 bits"), 4});

    // Numbers: decimal only, as floats, truncated; nothing beyond 32 bits.
    const string up_to_vertex_0 = kEchoCounts + kEchoVertexData;
    c.push_back({"coordinate_1e39", replaced("X: -120.75", "X: 1e39"), up_to_vertex_0,
                 invalid("vertex record 0: x is beyond 32 bits"), 4});
    c.push_back({"coordinate_minus_1e39", replaced("Z: -45.9", "Z: -1e39"),
                 up_to_vertex_0 + kEchoV[0] + kEchoV[1], invalid("vertex record 2: z is beyond 32 bits"), 4});
    c.push_back({"coordinate_3e9", replaced("X: -120.75", "X: 3e9"), up_to_vertex_0,
                 invalid("vertex record 0: x 3e+09 does not fit in 32 bits"), 4});
    c.push_back({"coordinate_minus_3e9", replaced("Y: 0.5", "Y: -3e9"), up_to_vertex_0,
                 invalid("vertex record 0: y -3e+09 does not fit in 32 bits"), 4});
    // 2147483647 becomes the float 2^31, which does not fit.
    c.push_back({"coordinate_int32_max", replaced("X: 7", "X: 2147483647"),
                 up_to_vertex_0 + kEchoV[0] + kEchoV[1] + kEchoV[2],
                 invalid("vertex record 3: x 2.14748e+09 does not fit in 32 bits"), 4});
    c.push_back({"coordinate_largest_float_below_2_pow_31", replaced("X: 7", "X: 2147483520"),
                 up_to_vertex_0 + kEchoV[0] + kEchoV[1] + kEchoV[2] +
                     "Vertex 3:  2147483520        8        9\n" + kEchoFaceHeadings + kEchoF[0] + kEchoF[1],
                 "", kViewed});
    c.push_back({"coordinate_int32_min", replaced("Y: 8", "Y: -2147483648"),
                 up_to_vertex_0 + kEchoV[0] + kEchoV[1] + kEchoV[2] +
                     "Vertex 3:         7 -2147483648        9\n" + kEchoFaceHeadings + kEchoF[0] + kEchoF[1],
                 "", kViewed});
    c.push_back({"coordinate_minus_zero", replaced("X: 7", "X: -0"), kEchoCounts + kEchoVertexData +
                 kEchoV[0] + kEchoV[1] + kEchoV[2] + "Vertex 3:         0        8        9\n" +
                 kEchoFaceHeadings + kEchoF[0] + kEchoF[1], "", kViewed});
    c.push_back({"coordinate_1e_minus_50", replaced("X: 7", "X: 1e-50"), kEchoCounts + kEchoVertexData +
                 kEchoV[0] + kEchoV[1] + kEchoV[2] + "Vertex 3:         0        8        9\n" +
                 kEchoFaceHeadings + kEchoF[0] + kEchoF[1], "", kViewed});
    // "nan" and "inf" are not numbers: x is 0 and the word stays unread, so
    // it becomes the Y label; the Y label then stands where y is read (0)
    // and the y value is read as z.
    for (const char* word : {"nan", "inf", "-inf"}) {
        const string w = word;
        c.push_back({w == "nan" ? "coordinate_nan" : w == "inf" ? "coordinate_inf" : "coordinate_minus_inf",
                     replaced("X: -120.75", "X: " + w),
                     up_to_vertex_0 + "Vertex 0:         0        0        0\n" + kEchoV[1] + kEchoV[2] +
                         kEchoV[3] + kEchoFaceHeadings + kEchoF[0] + kEchoF[1],
                     warning("vertex record 0: no number for x; using 0") +
                         warning("vertex record 0: no number for y; using 0"),
                     kViewed});
    }

    // Face corners outside the declared vertices.
    c.push_back({"face_index_minus_1", replaced("A:0", "A:-1"), kEchoUpToFaces,
                 invalid("face record 0: corner index -1 outside 0..3"), 4});
    c.push_back({"face_index_vertex_count", replaced("C:0", "C:4"), kEchoUpToFaces + kEchoF[0],
                 invalid("face record 1: corner index 4 outside 0..3"), 4});
    c.push_back({"face_index_beyond_32_bits", replaced("B:1", "B:4294967296"), kEchoUpToFaces,
                 invalid("face record 0: corner B is beyond 32 bits"), 4});

    // The file ends inside a face record.
    const string up_to_face_1 = kTitle + kCounts + kVertexList + kVertices + kFaceList + kF[0];
    c.push_back({"end_before_letter_A", up_to_face_1 + "Face 1:  ", kEchoUpToFaces + kEchoF[0] + kEndFace, "", 2});
    c.push_back({"end_before_letter_B", up_to_face_1 + "Face 1:  A:2 ", kEchoUpToFaces + kEchoF[0] + kEndFace, "", 2});
    c.push_back({"end_before_letter_C", up_to_face_1 + "Face 1:  A:2 B:3", kEchoUpToFaces + kEchoF[0] + kEndFace, "", 2});
    c.push_back({"lower_case_letters", up_to_face_1 + "Face 1:  a:2 b:3 c:0\n", kEchoUpToFaces + kEchoF[0] + kEndFace, "", 2});
    // After the letter C the index is a number read that finds none.
    c.push_back({"end_after_letter_C", up_to_face_1 + "Face 1:  A:2 B:3 C:",
                 kEchoUpToFaces + kEchoF[0] + "Face 1:         2        3        0\n",
                 warning("face record 1: no number for corner C; using 0"), kViewed});

    // Sections out of order.
    c.push_back({"face_list_before_vertex_list", kTitle + kCounts + kFaceList + kFaces + kVertexList + kVertices,
                 kEchoCounts + kEchoVertexData + kEchoVertices + kEndFace, "", 2});
    c.push_back({"faces_count_before_vertices_count", kTitle + "Faces: 2  Vertices: 4\n" + kVertexList +
                 kVertices + kFaceList + kFaces,
                 "Found string: Vertices:\nObject has 4 vertices\n" + kEndFaces, "", 2});

    // Line ends: a CR alone is dropped, so the lines run together.
    string cr_only = kExample;
    for (auto& ch : cr_only) if (ch == '\n') ch = '\r';
    c.push_back({"cr_only_line_ends", cr_only, kEndVertex, "", 2});
    c.push_back({"cr_only_line_ends_from_the_counts", cr_only.substr(kTitle.size()),
                 kEchoCounts + kEchoVertexData + kEndVertex, "", 2});
    string crlf;
    for (const char ch : kExample) crlf += ch == '\n' ? string("\r\n") : string(1, ch);
    c.push_back({"cr_lf_line_ends", crlf, kEchoExample, "", kViewed});
    // A vertex label left as "Vertex..." just before the end cannot start
    // the remaining records of a huge count.
    c.push_back({"vertex_label_at_end_of_file",
                 "Vertices: 2147483647 Faces: 0\nVertex list:\nVertex 0: X: 1 Y: 2 Vertex: 3",
                 counts_echo("2147483647", "0") + kEchoVertexData + "Vertex 0:         1        2        3\n" +
                     kEndVertex,
                 "", 2});
    return c;
}

// Each case writes its file into a scratch folder of its own.
template <typename Param>
class InScratchFolder : public ::testing::TestWithParam<Param> {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("polyspin-bad-input-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

using BadInput = InScratchFolder<Case>;

TEST_P(BadInput, GivesItsExactOutputAndStatus) {
    const Case& c = GetParam();
    const fs::path file = dir_ / "scene.asc";
    {
        std::ofstream f(file, std::ios::binary);
        f.write(c.scene.data(), static_cast<std::streamsize>(c.scene.size()));
    }
    const auto r = run_polyspin({file.string(), "--display=none", "--unpaced"});
    ASSERT_FALSE(r.timed_out);
    ASSERT_LT(r.status, 128) << "ended by a signal";
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    if (c.status == kViewed) {
        ASSERT_GE(r.out.size(), c.out.size());
        EXPECT_EQ(r.out.substr(0, c.out.size()), c.out);
        const string rate = r.out.substr(c.out.size());
        EXPECT_TRUE(std::regex_match(rate, std::regex("[0-9]+\\.[0-9]{6}\n"))) << rate;
    } else {
        EXPECT_EQ(r.out, c.out);
    }
}

INSTANTIATE_TEST_SUITE_P(Scenes, BadInput, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return string(info.param.name); });

// ---- Mesh files ----------------------------------------------------------------

// Little-endian bytes of 32-bit values.
string le(std::initializer_list<std::int32_t> values) {
    string s;
    for (const std::int32_t v : values) {
        const auto u = static_cast<std::uint32_t>(v);
        for (int k = 0; k < 4; ++k) s.push_back(static_cast<char>((u >> (8 * k)) & 0xFF));
    }
    return s;
}

const string kMeshSignature("polyspin mesh v1\r\n\x1a", 19);
// Three corners, their face normal and three vertex normals; one face on
// the corners with that normal, colour 1.
const string kMeshVertexRecords = le({0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, -32767,
                                      0, 0, -32768, 0, 0, -32768, 0, 0, -32768});
string face_record(std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t normal) {
    return le({a, b, c, normal, 1});
}
string mesh_file(std::int32_t vertices, std::int32_t faces,
                 const string& records = kMeshVertexRecords + face_record(0, 1, 2, 3)) {
    return kMeshSignature + le({vertices, faces}) + records;
}
const string kMesh = mesh_file(7, 1);

struct MeshCase {
    const char* name;
    const char* file;  // its name: a mesh file by its .msh name or by its signature
    string bytes;
    string err;  // exact standard error; standard output is empty, or the rate line at status 0
    int status;
};

void PrintTo(const MeshCase& c, std::ostream* os) { *os << c.name; }

string not_valid(const string& file, const string& reason) {
    return "polyspin: " + file + ": not a valid mesh file: " + reason + "\n";
}

std::vector<MeshCase> mesh_cases() {
    const string m = "damaged.msh";
    const string header = "the file ends inside the 27-byte header";
    std::vector<MeshCase> c;
    c.push_back({"sound", "damaged.msh", kMesh, "", kViewed});
    c.push_back({"empty_mesh", "damaged.msh", mesh_file(0, 0, ""), "", kViewed});
    c.push_back({"foreign_signature", "damaged.msh", string(19, '\0') + kMesh.substr(19), "", kViewed});
    c.push_back({"empty_file", "damaged.msh", "", not_valid(m, header), 4});
    c.push_back({"signature_only", "damaged.msh", kMeshSignature, not_valid(m, header), 4});
    c.push_back({"signature_only_named_otherwise", "damaged.bin", kMeshSignature,
                 not_valid("damaged.bin", header), 4});
    c.push_back({"header_cut_short", "damaged.msh", kMesh.substr(0, 26), not_valid(m, header), 4});
    c.push_back({"header_only", "damaged.msh", kMesh.substr(0, 27),
                 not_valid(m, "the file ends inside vertex record 0 of 7"), 4});
    c.push_back({"negative_vertex_count", "damaged.msh", mesh_file(-1, 1),
                 not_valid(m, "negative vertex count -1"), 4});
    c.push_back({"negative_face_count", "damaged.msh", mesh_file(7, -5),
                 not_valid(m, "negative face count -5"), 4});
    c.push_back({"vertex_count_int32_min", "damaged.msh", mesh_file(INT32_MIN, 1),
                 not_valid(m, "negative vertex count -2147483648"), 4});
    // The face record is read as vertex records 7 and the start of 8.
    c.push_back({"vertex_count_int32_max", "damaged.msh", mesh_file(INT32_MAX, 1),
                 not_valid(m, "the file ends inside vertex record 8 of 2147483647"), 4});
    c.push_back({"face_count_int32_max", "damaged.msh", mesh_file(7, INT32_MAX),
                 not_valid(m, "the file ends inside face record 1 of 2147483647"), 4});
    c.push_back({"vertex_count_beyond_the_file", "damaged.msh", mesh_file(8, 1),
                 not_valid(m, "the file ends inside face record 0 of 1"), 4});
    c.push_back({"face_count_beyond_the_file", "damaged.msh", mesh_file(7, 2),
                 not_valid(m, "the file ends inside face record 1 of 2"), 4});
    c.push_back({"cut_inside_a_vertex_record", "damaged.msh", kMesh.substr(0, 27 + 3 * 12 + 5),
                 not_valid(m, "the file ends inside vertex record 3 of 7"), 4});
    c.push_back({"cut_inside_the_face_record", "damaged.msh", kMesh.substr(0, kMesh.size() - 1),
                 not_valid(m, "the file ends inside face record 0 of 1"), 4});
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
    c.push_back({"corner_index_of_the_vertex_count", "damaged.msh",
                 mesh_file(7, 1, kMeshVertexRecords + face_record(7, 1, 2, 3)),
                 not_valid(m, "face record 0: corner a index 7 outside 0..6"), 4});
    c.push_back({"corner_index_int32_min", "damaged.msh",
                 mesh_file(7, 1, kMeshVertexRecords + face_record(0, 1, INT32_MIN, 3)),
                 not_valid(m, "face record 0: corner c index -2147483648 outside 0..6"), 4});
    c.push_back({"faces_without_vertices", "damaged.msh", mesh_file(0, 1, face_record(0, 0, 0, 0)),
                 not_valid(m, "face record 0: corner a index 0 but the file has no vertices"), 4});
    c.push_back({"trailing_bytes", "damaged.msh", kMesh + "more",
                 "polyspin: damaged.msh: data after the last face record ignored\n", kViewed});
    return c;
}

using BadMeshFile = InScratchFolder<MeshCase>;

TEST_P(BadMeshFile, GivesItsExactOutputAndStatus) {
    const MeshCase& c = GetParam();
    write_file((dir_ / c.file).string(), c.bytes);
    const auto r = run_polyspin({c.file, "--display=none", "--unpaced"}, "/dev/null", 60, dir_.string());
    ASSERT_FALSE(r.timed_out);
    ASSERT_LT(r.status, 128) << "ended by a signal";
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    if (c.status == kViewed) {
        // No echo for a mesh file: the rate line alone.
        EXPECT_TRUE(std::regex_match(r.out, std::regex("[0-9]+\\.[0-9]{6}\n"))) << r.out;
    } else {
        EXPECT_EQ(r.out, "");
    }
}

INSTANTIATE_TEST_SUITE_P(MeshFiles, BadMeshFile, ::testing::ValuesIn(mesh_cases()),
                         [](const auto& info) { return string(info.param.name); });

// A file name that names a directory is a file that cannot be opened.
TEST(BadInputFile, DirectoryIsStatus3) {
    const fs::path dir = fs::temp_directory_path() / ("polyspin-dir-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const auto r = run_polyspin({dir.string(), "--display=none", "--unpaced"});
    fs::remove_all(dir);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, dir.string() + " does not exist!\nUSAGE:  polyspin <filename.asc>\n");
    EXPECT_EQ(r.err, "");
}

// The same for a directory with a mesh file's name.
TEST(BadInputFile, DirectoryNamedLikeAMeshFileIsStatus3) {
    const fs::path dir = fs::temp_directory_path() / ("polyspin-msh-dir-" + std::to_string(::getpid()));
    fs::create_directories(dir / "x.msh");
    const auto r = run_polyspin({"x.msh", "--display=none", "--unpaced"}, "/dev/null", 60, dir.string());
    fs::remove_all(dir);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "x.msh does not exist!\nUSAGE:  polyspin <filename.asc>\n");
    EXPECT_EQ(r.err, "");
}

TEST(BadInputFile, MissingFileIsStatus3) {
    const auto r = run_polyspin({"no/such/scene.asc", "--display=none", "--unpaced"});
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "no/such/scene.asc does not exist!\nUSAGE:  polyspin <filename.asc>\n");
    EXPECT_EQ(r.err, "");
}

}  // namespace
