// The whole run in outline: command line, storage, the scene, the viewer,
// clean-up. Returns the exit status.
#pragma once

#include <iosfwd>

namespace app {

int run_program(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace app
