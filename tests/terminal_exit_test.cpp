// Every way a run can end while its keys come from a terminal leaves that
// terminal in the mode it had, with a defined exit status: the normal end,
// scene errors, Ctrl-C and Ctrl-\ typed at the terminal, SIGTERM, SIGHUP,
// and a reader of standard output that went away; a recording made
// meanwhile is left as it was, or whole when the loop had ended. The
// terminal is a pseudo-terminal that the program gets as its controlling
// terminal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "run_program.h"

namespace {

using namespace std::chrono_literals;

bool same_mode(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME];
}

// The program on a pseudo-terminal: standard input is the terminal,
// standard output and error are pipes.
class TerminalRun {
public:
    explicit TerminalRun(const std::vector<std::string>& args) {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
        slave_name_ = ::ptsname(master_);
        slave_ = ::open(slave_name_.c_str(), O_RDWR | O_NOCTTY);
        if (slave_ < 0 || ::tcgetattr(slave_, &initial_) != 0) return;
        int out[2];
        if (::pipe(out) != 0) return;
        std::vector<std::string> words{polyspin_binary()};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setsid();
            const int tty = ::open(slave_name_.c_str(), O_RDWR);
            if (tty < 0 || ::ioctl(tty, TIOCSCTTY, 0) != 0) ::_exit(126);
            ::dup2(tty, 0);
            ::dup2(out[1], 1);
            ::dup2(out[1], 2);
            ::close(out[0]);
            ::close(out[1]);
            ::close(tty);
            ::close(master_);
            ::close(slave_);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        out_ = out[0];
    }

    ~TerminalRun() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        for (int fd : {master_, slave_, out_}) {
            if (fd >= 0) ::close(fd);
        }
    }

    bool have_terminal() const { return slave_ >= 0; }
    bool started() const { return pid_ > 0; }
    const termios& initial() const { return initial_; }
    termios mode() const {
        termios t{};
        ::tcgetattr(slave_, &t);
        return t;
    }
    // Waits until the program has put the terminal into its key mode (no
    // line editing): it is then at the still frame, waiting for a key.
    bool wait_for_key_mode(std::chrono::seconds limit = 30s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            drain();
            if (!(mode().c_lflag & ICANON)) return true;
            std::this_thread::sleep_for(2ms);
        }
        return false;
    }
    void type(const std::string& keys) {
        [[maybe_unused]] const ssize_t n = ::write(master_, keys.data(), keys.size());
    }
    void signal(int sig) { ::kill(pid_, sig); }
    void close_output() {
        drain();
        ::close(out_);
        out_ = -1;
    }
    // Waits for the end; returns the exit status, or 1000 + the signal that
    // killed it, or -1 on timeout.
    int wait(std::chrono::seconds limit = 60s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            drain();
            int status = 0;
            const pid_t w = ::waitpid(pid_, &status, WNOHANG);
            if (w == pid_) {
                reaped_ = true;
                drain();
                if (WIFEXITED(status)) return WEXITSTATUS(status);
                return 1000 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(2ms);
        }
        return -1;
    }
    const std::string& output() const { return output_; }

private:
    void drain() {
        if (out_ < 0) return;
        for (;;) {
            struct pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, 0) <= 0) return;
            char buffer[4096];
            const ssize_t n = ::read(out_, buffer, sizeof buffer);
            if (n <= 0) return;
            output_.append(buffer, static_cast<std::size_t>(n));
        }
    }

    int master_ = -1, slave_ = -1, out_ = -1;
    std::string slave_name_;
    termios initial_{};
    pid_t pid_ = -1;
    bool reaped_ = false;
    std::string output_;
};

std::string cube() {
    return source_dir() + "/samples/cube.asc";
}

enum class Ending { keys, sigterm, sighup, sigint, ctrl_c, ctrl_backslash, sigterm_in_loop, lost_reader };

struct Case {
    const char* name;
    Ending ending;
    std::vector<std::string> options;
    int status;
    // A capture file that exists before the run: its bytes afterwards, or
    // empty when the run's own file must have replaced them.
    std::string capture = {};
    bool capture_kept = true;
};

// A capture target in the temporary folder, named per test process.
std::string capture_path(const char* name) {
    return (std::filesystem::temp_directory_path() /
            ("polyspin-tty-" + std::to_string(::getpid()) + "-" + name))
        .string();
}
const std::string kOldCapture = "the user's old file";

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class TerminalExit : public ::testing::TestWithParam<Case> {};

TEST_P(TerminalExit, RestoresTheTerminalMode) {
    const Case& c = GetParam();
    std::vector<std::string> args{cube(), "--display=none", "--quiet"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const std::string capture = c.capture.empty() ? "" : capture_path(c.capture.c_str());
    if (!capture.empty()) {
        std::ofstream(capture) << kOldCapture;
        args.push_back("--record=" + capture);
    }
    TerminalRun run(args);
    if (!run.have_terminal()) GTEST_SKIP() << "no pseudo-terminal available";
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.initial().c_lflag & ICANON);
    ASSERT_TRUE(run.wait_for_key_mode()) << run.output();
    switch (c.ending) {
        case Ending::keys: run.type("ab"); break;
        case Ending::sigterm: run.signal(SIGTERM); break;
        case Ending::sighup: run.signal(SIGHUP); break;
        case Ending::sigint: run.signal(SIGINT); break;
        case Ending::ctrl_c: run.type("\x03"); break;
        case Ending::ctrl_backslash: run.type("\x1c"); break;
        case Ending::sigterm_in_loop:
            run.type("a");
            std::this_thread::sleep_for(300ms);
            run.signal(SIGTERM);
            break;
        case Ending::lost_reader:
            run.close_output();
            run.type("ab");
            break;
    }
    EXPECT_EQ(run.wait(), c.status) << run.output();
    EXPECT_TRUE(same_mode(run.mode(), run.initial()));
    if (!capture.empty()) {
        std::ifstream in(capture, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (c.capture_kept) {
            EXPECT_EQ(bytes, kOldCapture) << "a run ended early changes no file";
        } else {
            EXPECT_EQ(bytes.substr(0, 6), "GIF89a");
            EXPECT_EQ(bytes.back(), ';') << "the GIF is whole, trailer included";
        }
        // Nothing beside it: no temporary left.
        const std::filesystem::path folder = std::filesystem::path(capture).parent_path();
        for (const auto& e : std::filesystem::directory_iterator(folder)) {
            const std::string name = e.path().filename().string();
            EXPECT_EQ(name.find(".polyspin-tty-" + std::to_string(::getpid())), std::string::npos) << name;
        }
        std::filesystem::remove(capture);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Endings, TerminalExit,
    ::testing::Values(Case{"two_keys", Ending::keys, {"--unpaced"}, 0},
                      Case{"sigterm_at_still_frame", Ending::sigterm, {}, 128 + SIGTERM},
                      Case{"sighup_at_still_frame", Ending::sighup, {}, 128 + SIGHUP},
                      Case{"sigint_at_still_frame", Ending::sigint, {}, 128 + SIGINT},
                      Case{"ctrl_c_typed", Ending::ctrl_c, {}, 128 + SIGINT},
                      Case{"ctrl_backslash_typed", Ending::ctrl_backslash, {}, 128 + SIGQUIT},
                      Case{"sigterm_while_spinning", Ending::sigterm_in_loop, {}, 128 + SIGTERM},
                      Case{"reader_of_output_gone", Ending::lost_reader, {"--unpaced"}, 128 + SIGPIPE},
                      // The recording of a run a signal ends is discarded;
                      // one whose loop ended is finished work and is kept
                      // even when the rate line cannot be written.
                      Case{"sigterm_while_recording", Ending::sigterm_in_loop, {}, 128 + SIGTERM, "term.gif"},
                      Case{"ctrl_c_while_recording", Ending::ctrl_c, {}, 128 + SIGINT, "int.gif"},
                      Case{"reader_gone_while_recording", Ending::lost_reader, {"--unpaced"}, 128 + SIGPIPE,
                           "pipe.gif", false}),
    [](const auto& info) { return std::string(info.param.name); });

// A scene error ends the run before the keyboard is used: the terminal is
// never changed.
TEST(TerminalExitOnError, SceneErrorsLeaveTheTerminalAlone) {
    const auto file = std::filesystem::temp_directory_path() /
                      ("polyspin-tty-" + std::to_string(::getpid()) + ".asc");
    for (const auto& [scene, status] :
         {std::pair<std::string, int>{"Vertices: 1 Faces: 0\n", 2},
          {"Vertices: 0 Faces: 1 Vertex list: Face list: Face 0: A:0 B:1 C:2\n", 4}}) {
        std::ofstream(file) << scene;
        TerminalRun run({file.string(), "--display=none"});
        if (!run.have_terminal()) {
            std::filesystem::remove(file);
            GTEST_SKIP() << "no pseudo-terminal available";
        }
        ASSERT_TRUE(run.started());
        EXPECT_EQ(run.wait(), status) << run.output();
        EXPECT_TRUE(same_mode(run.mode(), run.initial()));
    }
    std::filesystem::remove(file);
}

}  // namespace
