// What the process puts in place before anything else runs.
#pragma once

#include <array>
#include <iosfwd>
#include <streambuf>
#include <string>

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

// Standard output's buffer: like the library's, but it keeps the reason of
// the first failed write, for the report of a lost echo or rate line.
class StdoutBuffer final : public std::streambuf {
public:
    StdoutBuffer() { setp(buffer_.data(), buffer_.data() + buffer_.size()); }
    ~StdoutBuffer() override { sync(); }
    int error() const { return error_; }

protected:
    int_type overflow(int_type c) override;
    int sync() override;

private:
    bool drain();
    std::array<char, 1 << 16> buffer_{};
    int error_ = 0;
};

// Why writes to out failed: the kept reason when out writes through a
// StdoutBuffer, else a generic one.
std::string write_failure_reason(std::ostream& out);

}  // namespace app
