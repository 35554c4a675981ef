// Keeps a terminal's settings safe while the program changes them.
//
// The first save() records the terminal's mode; restore() puts it back and
// runs at normal exit (atexit) and when SIGINT, SIGTERM, SIGHUP, SIGQUIT or
// SIGPIPE end the run, which then exits with 128 plus the signal number
// after removing the temporaries of unfinished output files (OutputFile).
// Extra restore text (such as leaving an alternate screen) can be registered
// by a terminal view. Ctrl-Z (SIGTSTP) puts the terminal back as well
// before the process stops; when it continues, the mode it had and the
// resume text are restored and a redraw is requested.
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
// Text written to the terminal when the process continues after Ctrl-Z
// (for example entering the alternate screen again). Empty to clear.
void tty_set_resume_text(const std::string& text);
// True once after the process continued from a Ctrl-Z stop: the picture
// must be drawn again in full.
bool tty_take_resumed();
// Installs those signal handlers without touching any terminal.
void install_exit_signals();
// From now on SIGPIPE does not end the run: the write fails (EPIPE) and
// broken_pipe_seen() tells. For the end of a run, when the work is done and
// only its report is left to write.
void defer_broken_pipe();
bool broken_pipe_seen();

}  // namespace platform
