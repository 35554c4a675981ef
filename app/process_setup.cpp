#include "app/process_setup.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <new>

namespace app {
namespace {

// Deeper than any path of the program (the deepest, sorting and unwinding,
// stay within a few tens of kilobytes).
constexpr std::size_t kStackReserve = 512 * 1024;

[[gnu::noinline]] char grow_stack() {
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

}  // namespace app
