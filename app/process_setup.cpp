/*
 * Sets up the process for a hard run and gives standard output a buffer that keeps the reason its
 * writes failed. prepare_process is meant to run before anything else. It fills closed standard
 * descriptors, ignores SIGXFSZ, and pre-uses stack and unwinder. StdoutBuffer flushes through
 * drain(), which overflow() and sync() both call. write_failure_reason reads the error that
 * drain() kept.
 */
#include "app/process_setup.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <new>
#include <ostream>

namespace app {
namespace {

// Deeper than any path of the program (the deepest, sorting and unwinding,
// stay within a few tens of kilobytes).
constexpr std::size_t kStackReserve = 512 * 1024;

[[gnu::noinline]] char grow_stack() {
    // Every page of the 512 KiB frame is touched, one byte per 4096 and the last byte, so the
    // whole depth is mapped now; volatile keeps the writes.
    volatile char pages[kStackReserve];
    for (std::size_t i = 0; i < kStackReserve; i += 4096) pages[i] = 0;
    pages[kStackReserve - 1] = 0;
    return pages[0];
}

[[gnu::noinline]] void throw_once() {
    try {
        throw std::bad_alloc();
    } catch (const std::bad_alloc&) {
    }
}

}  // namespace

void prepare_process() {
    for (int fd = 0; fd <= 2; ++fd) {
        // fcntl fails only on a closed descriptor; the loop's order means every lower one is
        // already open.
        if (::fcntl(fd, F_GETFD) == -1) {
            // open() returns the lowest free descriptor: this one.
            const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
            if (opened >= 0 && opened != fd) ::close(opened);
        }
    }
    std::signal(SIGXFSZ, SIG_IGN);
    static_cast<void>(grow_stack());
    throw_once();
}

bool StdoutBuffer::drain() {
    const char* p = pbase();
    const char* const end = pptr();
    // EINTR retries the write; a zero-byte write counts as EIO. Once error_ is set it stays, and
    // later drains write nothing.
    while (p < end && error_ == 0) {
        const ssize_t n = ::write(STDOUT_FILENO, p, static_cast<std::size_t>(end - p));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) error_ = n < 0 ? errno : EIO;
        else p += n;
    }
    // The put area is emptied even on failure, so any unwritten bytes are dropped.
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    return error_ == 0;
}

StdoutBuffer::int_type StdoutBuffer::overflow(int_type c) {
    if (!drain()) return traits_type::eof();
    // An EOF argument only asks for a flush, so nothing is stored.
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
}

int StdoutBuffer::sync() { return drain() ? 0 : -1; }

std::string write_failure_reason(std::ostream& out) {
    // Any other buffer, or one without a kept error, gives the generic text.
    const auto* buffer = dynamic_cast<const StdoutBuffer*>(out.rdbuf());
    if (buffer && buffer->error() != 0) return std::strerror(buffer->error());
    return "write failed";
}

}  // namespace app
