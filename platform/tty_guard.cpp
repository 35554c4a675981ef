#include "platform/tty_guard.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <termios.h>
#include <unistd.h>

namespace platform {
namespace {

// Plain storage that a signal handler may read.
struct termios saved_mode;
int saved_fd = -1;
char restore_text[64];
std::size_t restore_length = 0;
volatile std::sig_atomic_t restoring = 0;

void write_all(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w <= 0) return;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
}

extern "C" void on_exit_signal(int sig) {
    tty_restore();
    ::_exit(128 + sig);
}

void restore_at_exit() { tty_restore(); }

}  // namespace

void install_exit_signals() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    std::atexit(restore_at_exit);
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_exit_signal;
    sigemptyset(&sa.sa_mask);
    // Ctrl-\ (SIGQUIT) and a reader that went away (SIGPIPE on the rate
    // line) end the run as well; each would otherwise leave the terminal
    // in raw mode.
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) sigaction(sig, &sa, nullptr);
}

bool tty_save(int fd) {
    if (!::isatty(fd)) return false;
    if (saved_fd < 0) {
        if (::tcgetattr(fd, &saved_mode) != 0) return false;
        saved_fd = fd;
    }
    install_exit_signals();
    return true;
}

void tty_set_restore_text(const std::string& text) {
    const std::size_t n = text.size() < sizeof restore_text ? text.size() : sizeof restore_text;
    std::memcpy(restore_text, text.data(), n);
    restore_length = n;
}

void tty_restore() {
    if (restoring) return;
    restoring = 1;
    if (restore_length > 0) {
        write_all(STDOUT_FILENO, restore_text, restore_length);
        restore_length = 0;
    }
    if (saved_fd >= 0) ::tcsetattr(saved_fd, TCSANOW, &saved_mode);
    restoring = 0;
}

}  // namespace platform
