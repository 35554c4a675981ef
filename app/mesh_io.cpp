#include "app/mesh_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <istream>
#include <ostream>

#include "app/exit_request.h"
#include "scene/mesh_file.h"

namespace app {

SniffingBuffer::SniffingBuffer(std::streambuf& source, std::size_t n) : source_(source) {
    prefix_.resize(n);
    const std::streamsize got = source_.sgetn(prefix_.data(), static_cast<std::streamsize>(n));
    prefix_.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    setg(prefix_.data(), prefix_.data(), prefix_.data() + prefix_.size());
}

SniffingBuffer::int_type SniffingBuffer::underflow() {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    const std::streamsize got = source_.sgetn(chunk_.data(), chunk_.size());
    if (got <= 0) return traits_type::eof();
    setg(chunk_.data(), chunk_.data(), chunk_.data() + got);
    return traits_type::to_int_type(*gptr());
}

bool is_mesh_input(const std::string& file_name, std::string_view first_bytes) {
    if (scene::has_mesh_signature(first_bytes)) return true;
    constexpr std::string_view kExtension = ".msh";
    if (file_name.size() < kExtension.size()) return false;
    const std::string_view tail =
        std::string_view(file_name).substr(file_name.size() - kExtension.size());
    return std::equal(tail.begin(), tail.end(), kExtension.begin(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == b;
    });
}

void read_mesh_file(std::istream& in, scene::Mesh& mesh, const std::string& file_name,
                    std::ostream& err) {
    std::string error;
    if (!mesh.load(in, error)) {
        err << "polyspin: " << file_name << ": not a valid mesh file: " << error << '\n';
        throw ExitRequest{kStatusInvalidScene};
    }
    if (in.peek() != std::char_traits<char>::eof()) {
        err << "polyspin: " << file_name << ": data after the last face record ignored\n";
    }
}

MeshSaveTarget::~MeshSaveTarget() {
    if (created_ && !written_) std::remove(path_.c_str());
}

bool MeshSaveTarget::prepare(std::string& error) {
    // Create the file only if it is missing, so that an existing one keeps
    // its contents until the mesh is actually written.
    int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd >= 0) {
        created_ = true;
    } else if (errno == EEXIST) {
        fd = ::open(path_.c_str(), O_WRONLY);
    }
    if (fd < 0) {
        error = "cannot write mesh file " + path_ + ": " + std::strerror(errno);
        return false;
    }
    ::close(fd);
    return true;
}

bool MeshSaveTarget::write(const scene::Mesh& mesh, std::string& error) {
    written_ = true;
    errno = 0;
    std::ofstream out(path_, std::ios::out | std::ios::binary | std::ios::trunc);
    bool ok = out.is_open() && mesh.save(out);
    if (out.is_open()) {
        out.close();
        ok = ok && !out.fail();
    }
    if (!ok) {
        const int cause = errno;
        error = "cannot write mesh file " + path_;
        if (cause != 0) error += std::string(": ") + std::strerror(cause);
        return false;
    }
    return true;
}

}  // namespace app
