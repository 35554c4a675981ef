// The screen in a desktop window (SDL2).
//
// The window shows the 320x200 surface through the current palette, scaled
// with sharp pixels, centred and letterboxed in whatever size the window
// has. Keys typed into it reach the program as the DOS keyboard delivers
// them; closing it counts as an Esc that stays waiting, so a run ends
// through its normal path. The mouse driver's cursor is the system cursor.
#pragma once

#include <memory>
#include <string>

#include "platform/backend.h"

namespace platform {

// Opens the window (shown at once, black). On failure returns null and sets
// error to a one-line reason.
std::unique_ptr<Backend> open_sdl_window(const BackendOptions& options, std::string& error);

}  // namespace platform
