// Helpers for the tests that show the program to a person: child processes
// with their own environment, a private X server (Xvfb), tmux, GIF decoding.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// A program running beside the test. Killed and reaped when destroyed.
class ChildProcess {
public:
    // env: "NAME=value" entries set, "NAME" entries removed, the rest of the
    // test's environment kept. Standard streams from and to files.
    ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                 const std::string& stdin_path, const std::string& stdout_path,
                 const std::string& stderr_path);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Waits up to timeout_ms for the end; true with status set (exit status,
    // or 128 + signal) when it ended.
    bool wait(int timeout_ms, int& status);
    void signal(int sig);
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
};

// Full path of a program on PATH; empty when there is none.
std::string find_program(const std::string& name);

// Runs a helper program to its end (at most timeout_ms); its standard output
// is returned and its status stored.
std::string run_helper(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                       int& status, int timeout_ms = 20000);

std::string read_text(const std::string& path);
bool file_exists(const std::string& path);
// Number of files in a folder.
int count_files(const std::string& dir);
void sleep_ms(int ms);

// A private X server on a free display number, for one test.
class XvfbServer {
public:
    XvfbServer() = default;
    ~XvfbServer();
    // False (with a reason) when Xvfb is missing or does not start.
    bool start(std::string& reason);
    // Kills the server now (its clients lose their connection).
    void stop();
    const std::string& display() const { return display_; }  // ":N"

private:
    pid_t pid_ = -1;
    std::string display_;
};

// A decoded animated GIF.
struct GifImage {
    std::vector<std::uint8_t> pixels;                   // palette indices
    std::vector<std::array<std::uint8_t, 3>> palette;   // the colours in force for it
    int delay = -1;                                     // hundredths, -1 without a control block
    bool local_palette = false;
};
struct GifMovie {
    int width = 0, height = 0;
    std::vector<std::array<std::uint8_t, 3>> global_palette;
    std::vector<GifImage> images;
    bool loops = false;  // NETSCAPE2.0 extension present
    int loop_count = -1;
};
// False when the file is not a readable GIF.
bool read_gif(const std::string& path, GifMovie& movie, std::string& reason);
