/*
 * Runs the program under test as a child and collects its output. The binary and source paths come
 * from environment variables or build-time macros. run_polyspin forks, prepares the child (folder,
 * no display variables, memory limit, stdin, pipes) and execs it; the parent then polls both pipes
 * until they close or the deadline passes, kills the child at the deadline, and waits for it. The
 * file helpers give tests a scratch folder and whole-file reads and writes.
 */
#include "run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

std::string polyspin_binary() {
    const char* p = std::getenv("POLYSPIN_BIN");
    return p ? p : POLYSPIN_BIN_PATH;
}

std::string source_dir() {
    const char* p = std::getenv("POLYSPIN_SOURCE");
    return p ? p : POLYSPIN_SOURCE_DIR;
}

namespace {

// Memory bound for a child: an address-space limit in a plain build; under
// AddressSanitizer (which reserves terabytes of address space) its own
// resident-size limit instead.
constexpr long kMemoryLimitMb = 1024;

bool sanitized_build() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

// Runs in the child between fork and execv. Under ASan it appends hard_rss_limit_mb=1024 to
// ASAN_OPTIONS through setenv, which execv passes on; an unset or empty value gets no leading
// colon.
void limit_memory() {
    if (sanitized_build()) {
        const char* old = std::getenv("ASAN_OPTIONS");
        std::string options = old && *old ? std::string(old) + ":" : std::string();
        options += "hard_rss_limit_mb=" + std::to_string(kMemoryLimitMb);
        setenv("ASAN_OPTIONS", options.c_str(), 1);
    } else {
        struct rlimit limit;
        limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(kMemoryLimitMb) << 20;
        setrlimit(RLIMIT_AS, &limit);
    }
}

}  // namespace

ProgramResult run_polyspin(const std::vector<std::string>& args, const std::string& stdin_path,
                           int timeout_seconds, const std::string& cwd) {
    int out_pipe[2], err_pipe[2];
    // Throws instead of returning a result; no child has been started yet.
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) throw std::runtime_error("pipe");
    const std::string binary = polyspin_binary();
    const pid_t pid = fork();
    if (pid == 0) {
        // Once chdir succeeds, a relative binary path is taken from this folder; a failed chdir
        // gives status 126.
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        // Headless unless a test asks for a display: no window pops up on a
        // developer's desktop.
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        limit_memory();
        const int in = open(stdin_path.c_str(), O_RDONLY);
        // When the file cannot be opened the child keeps the inherited stdin.
        if (in >= 0) dup2(in, 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        close(out_pipe[0]);
        close(err_pipe[0]);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(binary.c_str()));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // execv passes on the environment as changed above; a failed exec gives status 127.
        execv(binary.c_str(), argv.data());
        _exit(127);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    ProgramResult r;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
    struct pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&r.out, &r.err};
    int open_count = 2;
    while (open_count > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            r.timed_out = true;
            kill(pid, SIGKILL);
            break;
        }
        // A poll timeout or error only repeats the loop, and the deadline check above ends it.
        if (poll(fds, 2, static_cast<int>(left)) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
            char buffer[65536];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
            } else {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            }
        }
    }
    for (auto& f : fds) {
        if (f.fd >= 0) close(f.fd);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A signal gives 128 plus its number, so a run killed by SIGKILL after its deadline has status
    // 137.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

std::string make_temp_dir() {
    std::string pattern = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                          "/polyspin-test-XXXXXX";
    // mkdtemp replaces the XXXXXX in place and creates the folder, so the returned path already
    // exists.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    return pattern;
}

void write_file(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary);
    f << text;
}

// A file that cannot be opened inserts no characters, which gives an empty string.
std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}
