// Fuzz target: the scene reader with its echo, on arbitrary file bytes.
//
// The reader must end in one of three ways: it returns (the scene was read),
// or it asks for status 2 (the file ended during a hunt; the message is the
// last echo line) or status 4 (invalid scene; one "polyspin: invalid scene"
// line). Every echo line of a record corresponds to a record the mesh got,
// every face refers to corners the reader added, and every standard-error
// line is a single "polyspin: " line.
#include <cstdint>
#include <sstream>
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::stringbuf source(std::string(reinterpret_cast<const char*>(data), size), std::ios::in);
    app::SceneStream stream(source);
    scene::Mesh mesh(0, 0, 4096);
    std::string header_token;
    std::ostringstream out;
    std::ostringstream err;
    int status = 0;
    try {
        app::read_asc_scene(stream, mesh, header_token, app::ReaderOutput{out, err, false});
    } catch (const app::ExitRequest& e) {
        status = e.status;
    }
    if (status != 0 && status != app::kStatusSceneEnded && status != app::kStatusInvalidScene)
        fuzz::fail("unexpected status");

    const std::string echo = out.str();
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

    const std::string warnings = err.str();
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
