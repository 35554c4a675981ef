#include "platform/tty_guard.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <termios.h>
#include <unistd.h>

#include "platform/output/output_file.h"

namespace platform {
namespace {

// Plain storage that a signal handler may read.
struct termios saved_mode;
int saved_fd = -1;
char restore_text[64];
std::size_t restore_length = 0;
char resume_text[64];
std::size_t resume_length = 0;
volatile std::sig_atomic_t restoring = 0;
volatile std::sig_atomic_t pipe_deferred = 0;
volatile std::sig_atomic_t pipe_seen = 0;
volatile std::sig_atomic_t resumed = 0;

void write_all(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w <= 0) return;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
}

extern "C" void on_exit_signal(int sig) {
    if (sig == SIGPIPE && pipe_deferred) {
        pipe_seen = 1;
        return;
    }
    OutputFile::remove_temporaries_on_signal();
    tty_restore();
    ::_exit(128 + sig);
}

// Ctrl-Z: the terminal as the shell expects it, then the stop itself (the
// default action, raised again with this handler out of the way); on
// continuing, the program's own mode and screen again.
extern "C" void on_stop_signal(int sig) {
    const int saved_errno = errno;
    struct termios current;
    const bool have_current = saved_fd >= 0 && ::tcgetattr(saved_fd, &current) == 0;
    if (restore_length > 0) write_all(STDOUT_FILENO, restore_text, restore_length);
    if (saved_fd >= 0) ::tcsetattr(saved_fd, TCSANOW, &saved_mode);

    struct sigaction stop;
    std::memset(&stop, 0, sizeof stop);
    stop.sa_handler = SIG_DFL;
    sigemptyset(&stop.sa_mask);
    struct sigaction mine;
    sigaction(sig, &stop, &mine);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, sig);
    ::raise(sig);
    sigprocmask(SIG_UNBLOCK, &unblock, nullptr);  // stops here until SIGCONT
    sigprocmask(SIG_BLOCK, &unblock, nullptr);
    sigaction(sig, &mine, nullptr);

    if (have_current) ::tcsetattr(saved_fd, TCSANOW, &current);
    if (resume_length > 0) write_all(STDOUT_FILENO, resume_text, resume_length);
    resumed = 1;
    errno = saved_errno;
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

void defer_broken_pipe() { pipe_deferred = 1; }

bool broken_pipe_seen() { return pipe_seen != 0; }

bool tty_save(int fd) {
    if (!::isatty(fd)) return false;
    if (saved_fd < 0) {
        if (::tcgetattr(fd, &saved_mode) != 0) return false;
        saved_fd = fd;
        // A shell that started us with Ctrl-Z ignored keeps it ignored.
        struct sigaction old;
        if (sigaction(SIGTSTP, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) {
            struct sigaction sa;
            std::memset(&sa, 0, sizeof sa);
            sa.sa_handler = on_stop_signal;
            sigemptyset(&sa.sa_mask);
            sa.sa_flags = SA_RESTART;
            sigaction(SIGTSTP, &sa, nullptr);
        }
    }
    install_exit_signals();
    return true;
}

void tty_set_restore_text(const std::string& text) {
    const std::size_t n = text.size() < sizeof restore_text ? text.size() : sizeof restore_text;
    std::memcpy(restore_text, text.data(), n);
    restore_length = n;
}

void tty_set_resume_text(const std::string& text) {
    const std::size_t n = text.size() < sizeof resume_text ? text.size() : sizeof resume_text;
    std::memcpy(resume_text, text.data(), n);
    resume_length = n;
}

bool tty_take_resumed() {
    if (!resumed) return false;
    resumed = 0;
    return true;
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
