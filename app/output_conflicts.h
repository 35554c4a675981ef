// Two outputs of one run naming the same file, or an output naming the
// input: refused before anything is written.
#pragma once

#include <string>
#include <vector>

namespace app {

struct NamedPath {
    std::string option;  // "--record", or "the input" for the scene file
    std::string path;
};

// The first pair of outputs (or an output and the input, given first) that
// name the same file, as a one-line message; empty when there is none.
// Files that exist are compared by device and inode, others by their
// absolute path with symbolic links followed. Character devices
// (/dev/null) are shared freely.
std::string find_output_conflict(const NamedPath& input, const std::vector<NamedPath>& outputs);

}  // namespace app
