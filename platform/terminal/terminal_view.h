// The screen drawn in the terminal on standard output.
//
// In mode 13h the view switches the terminal to its alternate screen and
// paints the picture there in Unicode half blocks, in 24-bit colour where
// the terminal announces it (COLORTERM=truecolor or 24bit, a TERM ending in
// -direct or holding truecolor) or --colors asks for it, and in its 256
// colours otherwise (see xterm_entries), scaled to the terminal's size and
// following resizes. The bottom row is a status line below the picture. Text mode returns to the normal screen, where the
// reader's echo still stands. Keys are read raw from standard input; the
// terminal is restored on every way out (see tty_guard).
#pragma once

#include <memory>
#include <string>

#include "platform/backend.h"

namespace platform {

// Fails (null, error set) when standard output is not a terminal.
std::unique_ptr<Backend> open_terminal_view(const BackendOptions& options, std::string& error);

// Whether the environment announces 24-bit colour (COLORTERM, TERM).
bool terminal_truecolor();

}  // namespace platform
