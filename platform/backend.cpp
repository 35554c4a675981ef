/*
 * Picks and opens the display backend the options name, with a headless fallback that reads keys
 * from standard input and shows the picture nowhere. Automatic mode tries a window, then a
 * terminal view, then headless, and throws away the reasons the first two failed. Exit signals are
 * installed before any display is opened.
 */
#include "platform/backend.h"

#include <unistd.h>

#include <cstdlib>

#include "platform/sdl/sdl_window.h"
#include "platform/stdin_keyboard.h"
#include "platform/terminal/terminal_view.h"
#include "platform/tty_guard.h"

namespace platform {
namespace {

class HeadlessBackend final : public Backend {
public:
    Keyboard& keyboard() override { return keyboard_; }
    DisplayKind kind() const override { return DisplayKind::none; }

private:
    StdinKeyboard keyboard_;
};

// True only when the variable exists and is not empty, so DISPLAY set to "" counts as unset.
bool set(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0';
}

}  // namespace

bool display_server_named() { return set("DISPLAY") || set("WAYLAND_DISPLAY"); }

std::unique_ptr<Backend> open_backend(const BackendOptions& options, std::string& error) {
    // Ctrl-C, SIGTERM and SIGHUP end every run the same way: terminal
    // restored, status 128 + signal, no rate line.
    install_exit_signals();
    switch (options.kind) {
        case DisplayKind::none:
            return std::make_unique<HeadlessBackend>();
        case DisplayKind::window:
            return open_sdl_window(options, error);
        case DisplayKind::terminal:
            return open_terminal_view(options, error);
        case DisplayKind::automatic: {
            // Collects the failure reasons of the displays tried; automatic never reports them,
            // and error is left untouched when it ends headless.
            std::string ignored;
            if (display_server_named()) {
                if (auto window = open_sdl_window(options, ignored)) return window;
            }
            // A terminal view is tried only when standard output is a terminal, so output piped to
            // a file falls through to headless.
            if (::isatty(STDOUT_FILENO)) {
                if (auto view = open_terminal_view(options, ignored)) return view;
            }
            return std::make_unique<HeadlessBackend>();
        }
    }
    // Reached only for a kind value outside the four enumerators, such as one cast from an
    // integer.
    error = "no such display";
    return nullptr;
}

}  // namespace platform
