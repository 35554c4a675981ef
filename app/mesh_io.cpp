/*
 * Reads and writes the mesh files named on the command line. SniffingBuffer pulls a prefix from a
 * source buffer when it is constructed and serves that prefix first. After the prefix it refills
 * from a fixed chunk, or reads straight from the source, so the caller can inspect the first bytes
 * without rewinding. read_mesh_file turns a failed load into one message and an ExitRequest.
 * MeshSaveTarget opens an OutputFile in prepare(), and write() streams the mesh into it through a
 * local FileBuffer, commits it and releases it.
 */
#include "app/mesh_io.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <istream>
#include <ostream>

#include "app/exit_request.h"
#include "scene/mesh_file.h"

namespace app {

SniffingBuffer::SniffingBuffer(std::streambuf& source, std::size_t n) : source_(source) {
    prefix_.resize(n);
    const std::streamsize got = source_.sgetn(prefix_.data(), static_cast<std::streamsize>(n));
    // sgetn may return fewer than n bytes, for a short file or a pipe, or a non-positive count, so
    // the prefix shrinks to what actually arrived and prefix() never shows unfilled bytes.
    prefix_.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    // The get area starts as the prefix, so the first reads return those bytes before underflow
    // goes to the source.
    setg(prefix_.data(), prefix_.data(), prefix_.data() + prefix_.size());
}

SniffingBuffer::int_type SniffingBuffer::underflow() {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    // Once the prefix or the previous chunk is used up, the get area is refilled with up to 65536
    // bytes from the source.
    const std::streamsize got = source_.sgetn(chunk_.data(), chunk_.size());
    if (got <= 0) return traits_type::eof();
    setg(chunk_.data(), chunk_.data(), chunk_.data() + got);
    return traits_type::to_int_type(*gptr());
}

std::streamsize SniffingBuffer::xsgetn(char* s, std::streamsize n) {
    const std::streamsize held = std::min(n, static_cast<std::streamsize>(egptr() - gptr()));
    std::copy(gptr(), gptr() + held, s);
    // Advancing past the copied bytes keeps a later underflow or xsgetn from delivering them
    // again.
    setg(eback(), gptr() + held, egptr());
    if (held == n) return n;
    // Only what the get area lacked is read from the source, directly into s: n = 100 with 30 held
    // copies 30 and asks the source for 70.
    const std::streamsize more = source_.sgetn(s + held, n - held);
    return held + (more > 0 ? more : 0);
}

bool is_mesh_input(const std::string& file_name, std::string_view first_bytes) {
    if (scene::has_mesh_signature(first_bytes)) return true;
    constexpr std::string_view kExtension = ".msh";
    if (file_name.size() < kExtension.size()) return false;
    const std::string_view tail =
        std::string_view(file_name).substr(file_name.size() - kExtension.size());
    // Each file-name character is lowered and compared with the lower-case extension, so
    // "MODEL.MSH" matches.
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
    // Bytes left after a successful load only draw a warning, and the loaded mesh is kept.
    if (in.peek() != std::char_traits<char>::eof()) {
        err << "polyspin: " << file_name << ": data after the last face record ignored\n";
    }
}

namespace {

// An output stream buffer over an OutputFile's stdio stream (which keeps the
// reason of a failed write).
class FileBuffer final : public std::streambuf {
public:
    explicit FileBuffer(std::FILE* file) : file_(file) {}

protected:
    int_type overflow(int_type c) override {
        // overflow(eof) asks for nothing to be written; not_eof reports success.
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        return std::fputc(c, file_) == EOF ? traits_type::eof() : c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        return static_cast<std::streamsize>(std::fwrite(s, 1, static_cast<std::size_t>(n), file_));
    }

private:
    std::FILE* file_;
};

}  // namespace

bool MeshSaveTarget::prepare(std::string& error) {
    std::string reason;
    file_ = platform::OutputFile::create(path_, &reason);
    if (!file_) {
        error = "cannot write mesh file " + path_ + ": " + reason;
        return false;
    }
    return true;
}

bool MeshSaveTarget::write(const scene::Mesh& mesh, std::string& error) {
    if (!file_ && !prepare(error)) return false;
    FileBuffer buffer(file_->stream());
    std::ostream out(&buffer);
    const bool saved = mesh.save(out);
    std::string reason;
    // commit is tried only when save succeeded, so after a failed save the reason stays empty and
    // the errno path below supplies one.
    const bool ok = saved && file_->commit(&reason);
    if (!ok) {
        if (reason.empty()) {
            // Without a reason from commit, the errno recorded for the stream explains the
            // failure; zero gives a generic message.
            const int cause = file_->write_errno();
            reason = cause != 0 ? std::strerror(cause) : "write failed";
        }
        error = "cannot write mesh file " + path_ + ": " + reason;
    }
    // With file_ null again, a later write() calls prepare() for a fresh file.
    file_.reset();
    return ok;
}

}  // namespace app
