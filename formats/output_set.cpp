#include "formats/output_set.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace formats {

// One file of the set: a temporary beside the target, named after it.
struct OutputSet::File {
    std::string target;
    std::string temporary;
    int fd = -1;
    int error = 0;  // the first write's errno, 0 while all went well
    bool renamed = false;

    ~File() {
        if (fd >= 0) ::close(fd);
        if (!renamed && !temporary.empty()) ::unlink(temporary.c_str());
    }
};

OutputSet::OutputSet() = default;
OutputSet::~OutputSet() = default;

int OutputSet::open(const std::string& target, std::string& error) {
    auto file = std::make_unique<File>();
    file->target = target;
    const auto slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string name = dir + "." + base + ".polyspin-XXXXXX";
    file->fd = ::mkstemp(name.data());
    if (file->fd < 0) {
        error = "cannot write " + target + ": " + std::strerror(errno);
        return -1;
    }
    file->temporary = name;
    // A new file gets 0666 less the umask; an existing target keeps its bits.
    struct stat st;
    mode_t mode = 0;
    if (::stat(target.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    ::fchmod(file->fd, mode);
    files_.push_back(std::move(file));
    targets_.push_back(target);
    return static_cast<int>(files_.size()) - 1;
}

bool OutputSet::write(int index, const void* data, std::size_t size) {
    File& f = *files_.at(static_cast<std::size_t>(index));
    const auto* p = static_cast<const char*>(data);
    while (size > 0 && f.error == 0) {
        const ssize_t n = ::write(f.fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            f.error = errno;
            break;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return f.error == 0;
}

bool OutputSet::commit(const std::string& last_target, std::string& error) {
    for (auto& f : files_) {
        if (f->error == 0 && ::fsync(f->fd) != 0 && errno != EINVAL) f->error = errno;
        if (::close(f->fd) != 0 && f->error == 0) f->error = errno;
        f->fd = -1;
        if (f->error != 0) {
            error = "cannot write " + f->target + ": " + std::strerror(f->error);
            return false;
        }
    }
    // Companions first: the output never names a companion that is not there.
    for (int pass = 0; pass < 2; ++pass) {
        for (auto& f : files_) {
            if ((f->target == last_target) != (pass == 1)) continue;
            if (::rename(f->temporary.c_str(), f->target.c_str()) != 0) {
                error = "cannot write " + f->target + ": " + std::strerror(errno);
                return false;
            }
            f->renamed = true;
        }
    }
    return true;
}

}  // namespace formats
