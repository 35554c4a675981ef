// The mesh file on the command line: telling a mesh file from a scene,
// loading it for the viewer, and --save-mesh.
#pragma once

#include <array>
#include <iosfwd>
#include <memory>
#include <streambuf>
#include <string>
#include <string_view>
#include <utility>

#include "platform/output/output_file.h"
#include "scene/mesh.h"

namespace app {

// A read-only stream buffer over another one that first takes up to n
// bytes from it (prefix() shows them, to tell the kind of file) and then
// delivers them again ahead of the rest. Works on pipes as well as on
// files: nothing is ever rewound.
class SniffingBuffer final : public std::streambuf {
public:
    SniffingBuffer(std::streambuf& source, std::size_t n);
    std::string_view prefix() const { return prefix_; }

protected:
    int_type underflow() override;
    // What the get area still holds, then the rest straight from the source
    // into s (a large read, such as a scene's block, is not copied twice).
    std::streamsize xsgetn(char* s, std::streamsize n) override;

private:
    std::streambuf& source_;
    std::string prefix_;
    std::array<char, 1 << 16> chunk_{};
};

// A file is read as a mesh file when its first bytes are our mesh
// signature or its name ends in ".msh" (in any case); otherwise as a scene.
bool is_mesh_input(const std::string& file_name, std::string_view first_bytes);

// Loads a mesh file into mesh. A file that is not a sound mesh file: a
// one-line message on err and ExitRequest with the invalid-input status
// (4); the mesh is left as it was. Bytes after the last face record are
// ignored with a warning.
void read_mesh_file(std::istream& in, scene::Mesh& mesh, const std::string& file_name,
                    std::ostream& err);

// The file that --save-mesh writes, whole or not at all. prepare() opens
// its temporary before the input is read (so that a name that cannot be
// written is reported first, and an existing file keeps its contents);
// write() fills it with the mesh and puts it in place. A target destroyed
// before write() leaves no file behind.
class MeshSaveTarget {
public:
    explicit MeshSaveTarget(std::string path) : path_(std::move(path)) {}

    // False, with a one-line reason in error, when the file cannot be
    // written.
    bool prepare(std::string& error);
    bool write(const scene::Mesh& mesh, std::string& error);

private:
    std::string path_;
    std::unique_ptr<platform::OutputFile> file_;
};

}  // namespace app
