// Runs the built program (POLYSPIN_BIN) as a child process with bounded time
// and memory, standard input from a file, and both outputs captured.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace test_support {

// The outcome of one run: status stays -1 when a signal ended the child or the pipes could not be
// made, and out and err hold what was read before both pipes closed or the deadline passed.
struct RunResult {
    int status = -1;     // exit status, or -1 when ended by a signal
    int signal = 0;      // the signal that ended it
    bool timed_out = false;
    std::string out;
    std::string err;
};

// POLYSPIN_BIN when set, else the bare name, which execve takes as a path from the current folder
// because it does no PATH search.
inline const char* polyspin_bin() {
    const char* bin = std::getenv("POLYSPIN_BIN");
    return bin ? bin : "polyspin";
}

// Memory bound for a child: an address-space limit in a plain build; under
// AddressSanitizer (which reserves terabytes of address space) its own
// resident-size limit instead.
constexpr long kMemoryLimitMb = 1024;

// Copies this environment for the child, drops every ASAN_OPTIONS entry and adds one back with the
// resident-size limit after the last entry's options, so ASAN_OPTIONS=detect_leaks=0 becomes
// ASAN_OPTIONS=detect_leaks=0:hard_rss_limit_mb=1024; a plain build gets the entry too.
inline std::vector<std::string> child_environment() {
    std::vector<std::string> env;
    std::string asan = "ASAN_OPTIONS=";
    for (char** e = environ; *e; ++e) {
        if (std::strncmp(*e, "ASAN_OPTIONS=", 13) == 0) {
            asan = *e;
            continue;
        }
        env.emplace_back(*e);
    }
    // 13 is the length of the ASAN_OPTIONS= prefix, so a longer entry already holds options and
    // needs a colon before the new one.
    if (asan.size() > 13) asan += ':';
    asan += "hard_rss_limit_mb=" + std::to_string(kMemoryLimitMb);
    env.push_back(asan);
    return env;
}

inline bool sanitized_build() {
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

// Runs POLYSPIN_BIN with args; kills it after timeout_seconds.
inline RunResult run_polyspin(const std::vector<std::string>& args, int timeout_seconds = 60,
                              const std::string& stdin_path = "/dev/null") {
    RunResult result;
    int out_pipe[2], err_pipe[2];
    if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) return result;
    // Both arrays are built before the fork; their pointers point into env and words, which the
    // child's copy keeps alive up to execve.
    std::vector<std::string> env = child_environment();
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> words{polyspin_bin()};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const bool limit_address_space = !sanitized_build();

    const pid_t pid = ::fork();
    if (pid == 0) {
        const int in = ::open(stdin_path.c_str(), O_RDONLY);
        // A stdin file that cannot be opened ends the child with status 126, apart from 127 for a
        // failed execve.
        if (in < 0) ::_exit(126);
        ::dup2(in, 0);
        ::dup2(out_pipe[1], 1);
        ::dup2(err_pipe[1], 2);
        ::close(in);
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        ::close(out_pipe[1]);
        ::close(err_pipe[1]);
        if (limit_address_space) {
            struct rlimit limit;
            // 1024 shifted by 20 is 1073741824 bytes, set as both soft and hard limit so the child
            // cannot raise it.
            limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(kMemoryLimitMb) << 20;
            ::setrlimit(RLIMIT_AS, &limit);
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
    struct pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_pipes = 2;
    while (open_pipes > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) {
            result.timed_out = true;
            ::kill(pid, SIGKILL);
            break;
        }
        const int r = ::poll(fds, 2, static_cast<int>(left));
        // EINTR only repeats the loop; any other poll error stops reading and leaves the pipes to
        // be closed below.
        if (r < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            // POLLHUP and POLLERR are read too, so a read of zero or a failed read is what closes
            // a pipe; its fd then becomes -1, which poll skips.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[65536];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open_pipes;
            }
        }
    }
    for (auto& f : fds) {
        if (f.fd >= 0) ::close(f.fd);
    }
    // Both outputs are closed; the process may still be running.
    int wstatus = 0;
    for (;;) {
        // After a timeout the child has been killed and the wait blocks; otherwise it checks every
        // millisecond, so a child that closed both outputs but keeps running is still killed at
        // the deadline.
        const pid_t w = ::waitpid(pid, &wstatus, result.timed_out ? 0 : WNOHANG);
        if (w == pid || (w < 0 && errno != EINTR)) break;
        if (w == 0) {
            if (std::chrono::steady_clock::now() >= deadline) {
                result.timed_out = true;
                ::kill(pid, SIGKILL);
            } else {
                ::usleep(1000);
            }
        }
    }
    if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
    // A killed child leaves status at -1 and sets signal, for example 9 after a timeout's SIGKILL.
    if (WIFSIGNALED(wstatus)) result.signal = WTERMSIG(wstatus);
    return result;
}

}  // namespace test_support
