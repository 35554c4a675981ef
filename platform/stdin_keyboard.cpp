#include "platform/stdin_keyboard.h"

#include <cerrno>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "platform/tty_guard.h"

namespace platform {

StdinKeyboard::~StdinKeyboard() {
    if (raw_) tty_restore();
}

void StdinKeyboard::prepare() {
    if (prepared_) return;
    prepared_ = true;
    if (!tty_save(fd_)) return;
    struct termios mode;
    if (::tcgetattr(fd_, &mode) != 0) return;
    // Characters arrive one at a time without echo; Ctrl-C still raises
    // SIGINT so that it ends the run.
    mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    raw_ = ::tcsetattr(fd_, TCSANOW, &mode) == 0;
}

// Reads what is available (waiting up to timeout_ms, -1 for ever) into
// pending_. Returns true when at least one byte is pending.
bool StdinKeyboard::fill(int timeout_ms) {
    while (pending_.empty() && !ended_) {
        struct pollfd p{fd_, POLLIN, 0};
        const int r = ::poll(&p, 1, timeout_ms);
        if (r < 0) {
            if (errno == EINTR) continue;
            ended_ = true;
            break;
        }
        if (r == 0) break;  // nothing yet
        unsigned char buffer[64];
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ended_ = true;
            break;
        }
        pending_.insert(pending_.end(), buffer, buffer + n);
    }
    return !pending_.empty();
}

bool StdinKeyboard::key_waiting() {
    prepare();
    return fill(0);
}

int StdinKeyboard::read_key() {
    prepare();
    if (!fill(-1)) return -1;
    const int c = pending_.front();
    pending_.pop_front();
    return c;
}

}  // namespace platform
