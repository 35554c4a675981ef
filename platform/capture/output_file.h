// Checks made on a capture file's name before a run starts, so that a name
// that cannot be written is reported before the scene is read.
#pragma once

#include <string>

namespace platform {

// True when path names a file that can be created or overwritten. A file
// that did not exist is not left behind. On failure sets error to a
// one-line reason.
bool prepare_output_file(const std::string& path, std::string& error);

}  // namespace platform
