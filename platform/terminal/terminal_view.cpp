#include "platform/terminal/terminal_view.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/terminal/half_block.h"
#include "platform/terminal/key_decoder.h"
#include "platform/tty_guard.h"

namespace platform {
namespace {

// Terminals take far fewer pictures a second than a window: at most one
// every second retrace.
constexpr double kMinPaintInterval = 2.0 / kRefreshHz;
// How long after an ESC byte the next byte of a sequence may come.
constexpr double kEscapeWait = 0.03;
// While waiting for a key, the terminal's size is looked at this often.
constexpr int kWaitPollMs = 50;

// Alternate screen, cursor hidden, no automatic wrap at the right margin
// (so that the last cell never scrolls the screen), screen cleared.
constexpr char kEnterView[] = "\x1b[?1049h\x1b[?25l\x1b[?7l\x1b[0m\x1b[2J";
// Everything put back: attributes, wrap, cursor, the normal screen.
constexpr char kLeaveView[] = "\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l";

void write_all(int fd, const std::string& text) {
    const char* p = text.data();
    std::size_t n = text.size();
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && errno == EAGAIN) {
            struct pollfd pf{fd, POLLOUT, 0};
            ::poll(&pf, 1, 100);
            continue;
        }
        if (w <= 0) return;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
}

class TerminalView final : public Backend, public Keyboard, public Presenter {
public:
    TerminalView(bool truecolor, PixelAspect aspect) : painter_(truecolor, aspect) {}

    ~TerminalView() override {
        leave();
        if (raw_) tty_restore();
    }

    void open() {
        // Keys one at a time, unechoed, Enter as CR, Ctrl-S/Ctrl-Q as keys;
        // Ctrl-C still raises SIGINT so that it ends the run.
        if (!tty_save(STDIN_FILENO)) return;
        struct termios mode;
        if (::tcgetattr(STDIN_FILENO, &mode) != 0) return;
        mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        mode.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IXON);
        mode.c_cc[VMIN] = 1;
        mode.c_cc[VTIME] = 0;
        raw_ = ::tcsetattr(STDIN_FILENO, TCSANOW, &mode) == 0;
    }

    Keyboard& keyboard() override { return *this; }
    Presenter* presenter() override { return this; }
    DisplayKind kind() const override { return DisplayKind::terminal; }

    bool input_ended() override { return ended_ && !decoder_.has_codes() && !decoder_.partial(); }

    void set_status(const std::string& text) override {
        if (text == status_ && has_status_) return;
        status_ = text;
        has_status_ = true;
        status_dirty_ = true;
        paint_if_due();
    }

    bool key_waiting() override {
        read_input(0);
        paint_if_due();
        // Bytes of a key have come even if the sequence is not complete.
        return decoder_.has_codes() || decoder_.partial();
    }

    int read_key() override {
        for (;;) {
            if (decoder_.has_codes()) return decoder_.pop();
            if (decoder_.partial()) {
                const double left = escape_start_ + kEscapeWait - now_seconds();
                if (ended_ || left <= 0.0 || !read_input(static_cast<int>(left * 1000.0) + 1)) {
                    if (!decoder_.partial()) continue;
                    decoder_.flush();
                }
                continue;
            }
            if (ended_) return -1;
            paint_if_due();
            int wait = kWaitPollMs;
            if (dirty_) wait = 1 + static_cast<int>(kMinPaintInterval * 1000.0);
            read_input(wait);
        }
    }

    void mode_changed(int mode) override {
        if (mode == kModeGraphics) {
            enter();
        } else {
            leave();
        }
    }

    void refresh(const std::uint8_t* pixels, const Palette& palette, int mode) override {
        pixels_ = pixels;
        palette_ = &palette;
        if (mode != kModeGraphics) return;
        dirty_ = true;
        paint_if_due();
    }

private:
    void enter() {
        if (active_) return;
        active_ = true;
        tty_set_restore_text(kLeaveView);
        tty_set_resume_text(kEnterView);
        write_all(STDOUT_FILENO, kEnterView);
        painter_.invalidate();
        dirty_ = pixels_ != nullptr;
    }

    void leave() {
        if (!active_) return;
        active_ = false;
        write_all(STDOUT_FILENO, kLeaveView);
        tty_set_restore_text("");
        tty_set_resume_text("");
        dirty_ = false;
    }

    void paint_if_due() {
        if (!active_ || pixels_ == nullptr) return;
        if (tty_take_resumed()) {
            // Back from Ctrl-Z on a cleared alternate screen: all of it anew.
            painter_.invalidate();
            cols_ = rows_ = 0;
        }
        struct winsize ws{};
        int cols = 80, rows = 24;
        if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
            cols = ws.ws_col;
            rows = ws.ws_row;
        }
        const bool resized = cols != cols_ || rows != rows_;
        const double t = now_seconds();
        if (!resized && !status_dirty_ && !(dirty_ && t - last_paint_ >= kMinPaintInterval)) return;
        cols_ = cols;
        rows_ = rows;
        // A status line takes the bottom row; the picture keeps the rest.
        const int picture_rows = has_status_ && rows > 1 ? rows - 1 : rows;
        std::string text = painter_.paint(pixels_, *palette_, cols, picture_rows);
        if (has_status_ && rows > 1) text += status_line(cols, rows);
        write_all(STDOUT_FILENO, text);
        last_paint_ = t;
        dirty_ = false;
        status_dirty_ = false;
    }

    // The status text on the bottom row in the terminal's own colours,
    // cut to the width (ASCII only) and the rest of the row cleared.
    std::string status_line(int cols, int rows) const {
        std::string line = status_.substr(0, static_cast<std::size_t>(cols));
        for (char& c : line) {
            if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126) c = '?';
        }
        return "\x1b[" + std::to_string(rows) + ";1H\x1b[0m" + line + "\x1b[K";
    }

    // Takes what standard input has, waiting up to timeout_ms (0: not at
    // all). False when nothing came.
    bool read_input(int timeout_ms) {
        if (ended_) return false;
        struct pollfd p{STDIN_FILENO, POLLIN, 0};
        int r;
        do {
            r = ::poll(&p, 1, timeout_ms);
        } while (r < 0 && errno == EINTR);
        if (r <= 0) {
            if (r < 0) ended_ = true;
            return false;
        }
        unsigned char buffer[256];
        ssize_t n;
        do {
            n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        } while (n < 0 && errno == EINTR);
        if (n <= 0) {
            ended_ = true;
            decoder_.flush();
            return false;
        }
        for (ssize_t i = 0; i < n; ++i) {
            const bool was_partial = decoder_.partial();
            decoder_.feed(buffer[i]);
            if (!was_partial && decoder_.partial()) escape_start_ = now_seconds();
        }
        return true;
    }

    HalfBlockPainter painter_;
    TerminalKeyDecoder decoder_;
    bool raw_ = false;
    bool ended_ = false;
    double escape_start_ = 0.0;

    bool active_ = false;
    // The machine's video memory and palette as last handed over (they live
    // as long as the machine, which ends before this backend).
    const std::uint8_t* pixels_ = nullptr;
    const Palette* palette_ = nullptr;
    bool dirty_ = false;
    double last_paint_ = 0.0;
    std::string status_;
    bool has_status_ = false;
    bool status_dirty_ = false;
    int cols_ = 0, rows_ = 0;
};

}  // namespace

bool terminal_truecolor() {
    const char* v = std::getenv("COLORTERM");
    if (v != nullptr && (std::strcmp(v, "truecolor") == 0 || std::strcmp(v, "24bit") == 0)) return true;
    // Terminal types that declare 24-bit colour: xterm-direct, *truecolor*.
    const std::string term = std::getenv("TERM") != nullptr ? std::getenv("TERM") : "";
    const std::string direct = "-direct";
    return term.find("truecolor") != std::string::npos ||
           (term.size() >= direct.size() && term.compare(term.size() - direct.size(), direct.size(), direct) == 0);
}

std::unique_ptr<Backend> open_terminal_view(const BackendOptions& options, std::string& error) {
    if (!::isatty(STDOUT_FILENO)) {
        error = "terminal: standard output is not a terminal";
        return nullptr;
    }
    const bool truecolor = options.colours == TerminalColours::automatic
                               ? terminal_truecolor()
                               : options.colours == TerminalColours::truecolor;
    auto view = std::make_unique<TerminalView>(truecolor, options.aspect);
    view->open();
    return view;
}

}  // namespace platform
