// Runs the built polyspin binary as a user would: arguments, standard input
// from a file, standard output and error captured apart, a time limit.
#pragma once

#include <string>
#include <vector>

struct ProgramResult {
    int status = -1;      // exit status, or 128 + signal
    bool timed_out = false;
    std::string out, err;
};

// Path of the binary under test (the build's, or env POLYSPIN_BIN).
std::string polyspin_binary();
// Path of the source tree (the build's, or env POLYSPIN_SOURCE).
std::string source_dir();

// cwd: the folder the program runs in (empty: the test's own). The
// program sees no display server (DISPLAY and WAYLAND_DISPLAY are unset)
// and may use at most 1 GB of memory.
ProgramResult run_polyspin(const std::vector<std::string>& args,
                           const std::string& stdin_path = "/dev/null", int timeout_seconds = 60,
                           const std::string& cwd = "");

// A fresh empty folder under the system's temporary folder.
std::string make_temp_dir();
// Writes text to a file; reads a whole file (empty if it cannot).
void write_file(const std::string& path, const std::string& text);
std::string read_file(const std::string& path);
