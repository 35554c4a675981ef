// The choice of where the screen goes and where the keys come from.
//
// A backend is a Keyboard plus, for a visible display, a Presenter. The
// window backend lives in platform/sdl/, the terminal view in
// platform/terminal/; nothing outside those folders sees their libraries.
#pragma once

#include <memory>
#include <string>

#include "platform/machine.h"

namespace platform {

enum class DisplayKind {
    automatic,  // the window if a display server takes it, else the terminal
                // view if standard output is a terminal, else none
    none,       // headless: keys from standard input, picture nowhere
    window,     // a window on the desktop (SDL2)
    terminal,   // half-block picture on standard output's terminal
};

// How the 320x200 picture is shaped on a visible display.
enum class PixelAspect {
    monitor,  // 4:3 picture: each pixel 1.2 times as tall as wide
    square,   // 16:10 picture: square pixels
};

struct BackendOptions {
    DisplayKind kind = DisplayKind::automatic;
    std::string title;  // window title
    int scale = 3;      // initial window size: 320 * scale wide
    PixelAspect aspect = PixelAspect::monitor;
};

// A keyboard and, for a visible display, a presenter. Owns both. Must
// outlive the machine it serves.
class Backend {
public:
    virtual ~Backend() = default;
    virtual Keyboard& keyboard() = 0;
    virtual Presenter* presenter() { return nullptr; }
    // The display actually opened (never automatic).
    virtual DisplayKind kind() const = 0;
    // True once the display went away during the run (the X server ended):
    // the keyboard then reports Esc, as for a closed window.
    virtual bool display_lost() const { return false; }
};

// Opens the requested display; automatic tries them in order and falls
// back silently. On failure returns null and sets error to a one-line
// reason.
std::unique_ptr<Backend> open_backend(const BackendOptions& options, std::string& error);

// Whether the environment names a display server (DISPLAY or
// WAYLAND_DISPLAY is set and not empty).
bool display_server_named();

}  // namespace platform
