// Fuzz target: the scene reader with its echo, on arbitrary file bytes.
//
// The reader must end in one of three ways: it returns (the scene was read),
// or it asks for status 2 (the file ended during a hunt; the message is the
// last echo line) or status 4 (invalid scene; one "polyspin: invalid scene"
// line). Every echo line of a record corresponds to a record the mesh got,
// every face refers to corners the reader added, and every standard-error
// line is a single "polyspin: " line. The same bytes read one at a time
// (every record then word by word) give the same echo, messages, status
// and mesh.
#include <cstdint>
#include <sstream>
#include <streambuf>
#include <string>
#include <string_view>

#include "app/asc_reader.h"
#include "app/exit_request.h"
#include "fuzz/fuzz_support.h"
#include "scene/mesh.h"

namespace {

bool starts_with(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

// "Vertex N:  " / "Face N:  " with a decimal N.
bool is_record_line(std::string_view line, std::string_view word) {
    if (!starts_with(line, word)) return false;
    std::size_t i = word.size();
    if (i < line.size() && line[i] == '-') ++i;
    const std::size_t digits = i;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
    return i > digits && line.substr(i, 3) == ":  ";
}

constexpr std::string_view kEndMessages[] = {
    "End-o-FILE and string \"Vertex\" NOT FOUND!!", "End-o-FILE and string \"Faces\" NOT FOUND!!",
    "End-o-FILE and string \"list:\" NOT FOUND!!", "End-o-FILE and string \"Face\" NOT FOUND!!",
    "End-o-FILE and string \"list\" NOT FOUND!!"};

// A source that hands out one byte per request: the stream's block then
// never holds a whole word or record, and the reader takes every record
// word by word.
class ByteByByte final : public std::streambuf {
public:
    explicit ByteByByte(std::string_view bytes) : bytes_(bytes) {}

protected:
    std::streamsize xsgetn(char* s, std::streamsize n) override {
        if (n <= 0 || at_ == bytes_.size()) return 0;
        *s = bytes_[at_++];
        return 1;
    }

private:
    std::string_view bytes_;
    std::size_t at_ = 0;
};

struct Reading {
    int status = 0;
    std::string out, err, mesh_bytes;
};

Reading read(std::streambuf& source, scene::Mesh& mesh) {
    app::SceneStream stream(source);
    std::string header_token;
    std::ostringstream out, err, saved;
    Reading r;
    try {
        app::read_asc_scene(stream, mesh, header_token, app::ReaderOutput{out, err, false});
    } catch (const app::ExitRequest& e) {
        r.status = e.status;
    }
    mesh.save(saved);
    r.out = out.str();
    r.err = err.str();
    r.mesh_bytes = saved.str();
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::stringbuf source(bytes, std::ios::in);
    scene::Mesh mesh(0, 0, 4096);
    const Reading whole = read(source, mesh);
    const int status = whole.status;
    // Records taken from the block in their common shape give what the
    // word-by-word reading gives, byte for byte.
    {
        ByteByByte trickle(bytes);
        scene::Mesh again(0, 0, 4096);
        const Reading by_byte = read(trickle, again);
        if (by_byte.status != status || by_byte.out != whole.out || by_byte.err != whole.err ||
            by_byte.mesh_bytes != whole.mesh_bytes) {
            fuzz::fail("the reading from whole blocks and byte by byte differ");
        }
    }
    if (status != 0 && status != app::kStatusSceneEnded && status != app::kStatusInvalidScene)
        fuzz::fail("unexpected status");

    const std::string& echo = whole.out;
    std::size_t vertex_lines = 0, face_lines = 0;
    std::string_view last_line;
    {
        std::string_view rest = echo;
        while (!rest.empty()) {
            const std::size_t end = rest.find('\n');
            if (end == std::string_view::npos) fuzz::fail("echo does not end with a line feed");
            const std::string_view line = rest.substr(0, end);
            if (is_record_line(line, "Vertex ")) ++vertex_lines;
            if (is_record_line(line, "Face ")) ++face_lines;
            last_line = line;
            rest.remove_prefix(end + 1);
        }
    }
    if (status == app::kStatusSceneEnded) {
        bool known = false;
        for (const auto m : kEndMessages) known = known || last_line == m;
        if (!known) fuzz::fail("status 2 without its message as the last echo line");
    }

    const std::string& warnings = whole.err;
    {
        std::string_view rest = warnings;
        std::string_view last;
        while (!rest.empty()) {
            const std::size_t end = rest.find('\n');
            if (end == std::string_view::npos) fuzz::fail("stderr does not end with a line feed");
            const std::string_view line = rest.substr(0, end);
            if (!starts_with(line, "polyspin: ")) fuzz::fail("stderr line without the prefix");
            last = line;
            rest.remove_prefix(end + 1);
        }
        if ((status == app::kStatusInvalidScene) != starts_with(last, "polyspin: invalid scene: "))
            fuzz::fail("status 4 and its message disagree");
    }

    // The mesh got one vertex per vertex echo line, then one face (and its
    // normal vertex) per face echo line; corners are among the first ones.
    const std::size_t faces = mesh.faces.size();
    if (face_lines != faces) fuzz::fail("face echo lines and faces differ");
    if (mesh.vertices.size() != vertex_lines + faces) fuzz::fail("vertex echo lines and vertices differ");
    const auto first = mesh.vertices.begin();
    const auto corners_end = first + static_cast<std::ptrdiff_t>(vertex_lines);
    for (const auto& f : mesh.faces) {
        for (const geom::Vertex* corner : {f->corner_a, f->corner_b, f->corner_c}) {
            if (std::find(first, corners_end, corner) == corners_end)
                fuzz::fail("face corner is not a vertex record");
        }
    }
    return 0;
}
