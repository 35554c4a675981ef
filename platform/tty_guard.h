// Keeps a terminal's settings safe while the program changes them.
//
// The first save() records the terminal's mode; restore() puts it back and
// runs at normal exit (atexit) and when SIGINT, SIGTERM, SIGHUP, SIGQUIT or
// SIGPIPE end the run, which then exits with 128 plus the signal number.
// Extra restore text (such as leaving an alternate screen) can be registered
// by a terminal view.
#pragma once

#include <string>

namespace platform {

// Records the settings of terminal fd (once) and installs the exit and
// signal handlers. Returns false when fd is not a terminal.
bool tty_save(int fd);
// Puts the recorded settings back and writes the registered restore text.
// Safe to call more than once and from a signal handler.
void tty_restore();
// Text written to the terminal by tty_restore() (for example "\x1b[?1049l"
// to leave an alternate screen). Empty to clear.
void tty_set_restore_text(const std::string& text);
// Installs those signal handlers without touching any terminal.
void install_exit_signals();

}  // namespace platform
