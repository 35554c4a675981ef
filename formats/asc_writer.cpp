#include "formats/asc_writer.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>

namespace formats {
namespace {

#if defined(_LIBCPP_VERSION) && _LIBCPP_VERSION < 14000
// The browser build's C++ library has no float to_chars: the fewest %g
// digits that read back to the same float.
void put_number(std::string& out, float v) {
    char text[32];
    for (int digits = 1; digits <= 9; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(v));
        if (std::strtof(text, nullptr) == v) break;
    }
    out += text;
}
#else
// The shortest text that reads back to the same float.
void put_number(std::string& out, float v) {
    char text[32];
    const auto r = std::to_chars(text, text + sizeof text, v);
    out.append(text, r.ptr);
}
#endif

std::string object_name(const MeshObject& o, std::size_t number) {
    if (o.name.empty()) {
        char text[32];
        std::snprintf(text, sizeof text, "Object%02zu", number + 1);
        return text;
    }
    std::string name = o.name;
    for (char& c : name) {
        // A quotation mark would end the name early; a blank would let a
        // word of the name start a keyword the reader hunts for.
        if (c == '"') c = '\'';
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f') c = '_';
    }
    return name;
}

}  // namespace

std::string asc_text(const Model& model) {
    std::string out;
    for (std::size_t i = 0; i < model.objects.size(); ++i) {
        const MeshObject& o = model.objects[i];
        if (i > 0) out += "\r\n";
        out += "Named object: \"" + object_name(o, i) + "\"\r\n";
        out += "Tri-mesh, Vertices: " + std::to_string(o.points.size()) +
               "     Faces: " + std::to_string(o.faces.size()) + "\r\n";
        out += "Vertex list:\r\n";
        for (std::size_t v = 0; v < o.points.size(); ++v) {
            out += "Vertex " + std::to_string(v) + ":  X: ";
            put_number(out, o.points[v][0]);
            out += "     Y: ";
            put_number(out, o.points[v][1]);
            out += "     Z: ";
            put_number(out, o.points[v][2]);
            out += "\r\n";
        }
        out += "Face list:\r\n";
        for (std::size_t f = 0; f < o.faces.size(); ++f) {
            const Triangle& t = o.faces[f];
            out += "Face " + std::to_string(f) + ":    A:" + std::to_string(t[0]) +
                   " B:" + std::to_string(t[1]) + " C:" + std::to_string(t[2]) +
                   " AB:1 BC:1 CA:1\r\n";
        }
    }
    return out;
}

}  // namespace formats
