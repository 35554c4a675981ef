// Process signals in the browser build: a page gets none, so there is
// nothing to install and no broken pipe to defer.
#include "platform/tty_guard.h"

namespace platform {

void install_exit_signals() {}
void defer_broken_pipe() {}
bool broken_pipe_seen() { return false; }

}  // namespace platform
