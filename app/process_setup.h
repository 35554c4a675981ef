// What the process puts in place before anything else runs.
#pragma once

namespace app {

// Reopens a closed descriptor 0, 1 or 2 on /dev/null (so that the next
// file opened cannot become standard output and receive the echo), ignores
// SIGXFSZ (a file-size limit then fails the write with EFBIG instead of
// killing the run), and readies the process for running out of address
// space: the stack is grown to its working depth and an exception is
// thrown once, so that neither a deeper stack nor the unwinder's first use
// (lazy symbol binding) needs memory that may no longer be there when
// std::bad_alloc is thrown for real.
void prepare_process();

}  // namespace app
