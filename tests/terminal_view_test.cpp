// The terminal view, for real: the program in a tmux pane, the pane read
// back, keys and signals sent to it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "display_harness.h"
#include "platform/machine.h"
#include "platform/view_geometry.h"
#include "run_program.h"

namespace {

const std::string kUpperHalf = "\xe2\x96\x80";

int count_of(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class TerminalViewTest : public testing::Test {
protected:
    void SetUp() override {
        if (find_program("tmux").empty()) GTEST_SKIP() << "tmux is not installed";
        dir_ = make_temp_dir();
        socket_ = dir_ + "/tmux.socket";
    }
    void TearDown() override {
        if (started_) tmux({"kill-server"});
        if (!dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
    }

    std::string frames() const { return dir_ + "/frames"; }

    std::string tmux(const std::vector<std::string>& args, int* status_out = nullptr) {
        std::vector<std::string> argv = {"tmux", "-S", socket_, "-f", "/dev/null"};
        argv.insert(argv.end(), args.begin(), args.end());
        int status = 0;
        const std::string out = run_helper(argv, {"TMUX"}, status);
        if (status_out) *status_out = status;
        return out;
    }

    // Runs polyspin in a 100 x 40 pane. The shell around it ignores the
    // interrupt (polyspin sets its own handler) and keeps the status.
    // With job_control the shell runs polyspin as a job of its own, as an
    // interactive shell does: Ctrl-Z stops it (its status so far goes to the
    // file "stopped") and the shell brings it back at once with fg.
    void start(const std::string& scene, const std::vector<std::string>& options,
               const std::string& environment, bool job_control = false) {
        std::string command = "trap '' INT; cd '" + dir_ + "' && env " + environment + " '" +
                              polyspin_binary() + "' '" + source_dir() + "/samples/" + scene + "'";
        for (const auto& o : options) command += " '" + o + "'";
        if (job_control) command = "set -m; " + command + "; echo $? > stopped; fg";
        // The pane stays open afterwards, as a user's terminal would.
        command += "; echo $? > status; exec sleep 600";
        int status = 0;
        tmux({"new-session", "-d", "-s", "view", "-x", "100", "-y", "40", command}, &status);
        ASSERT_EQ(status, 0);
        started_ = true;
    }

    // What the pane shows (and, without colours, what scrolled off it).
    std::string pane(bool with_colours) {
        std::vector<std::string> args = {"capture-pane", "-p", "-t", "view"};
        if (!with_colours) args.insert(args.end(), {"-S", "-"});
        if (with_colours) args.push_back("-e");
        return tmux(args);
    }
    std::string pane_format(const std::string& format) {
        std::string v = tmux({"display-message", "-p", "-t", "view", format});
        while (!v.empty() && v.back() == '\n') v.pop_back();
        return v;
    }

    // Waits until the whole picture is in the 100 x 40 pane (every cell of
    // the centred 4:3 picture painted); returns the pane with colours.
    std::string wait_for_picture() {
        const platform::Rect r = platform::picture_rect(100, 80, platform::PixelAspect::monitor);
        int rows = 0;
        for (int row = 0; row < 40; ++row) {
            rows += (2 * row + 1 >= r.y && 2 * row < r.y + r.h) ? 1 : 0;
        }
        std::string text;
        for (int i = 0; i < 200; ++i) {
            text = pane(true);
            const int cells = count_of(text, kUpperHalf) + count_of(text, "\xe2\x96\x84");
            if (cells == rows * r.w && file_exists(frames() + "/frame-0000.png")) return text;
            sleep_ms(50);
        }
        ADD_FAILURE() << "no picture in the pane:\n" << text;
        return text;
    }

    // The program's status once it has ended, -1 if it has not in time.
    int wait_for_end() {
        for (int i = 0; i < 400; ++i) {
            const std::string s = read_text(dir_ + "/status");
            if (!s.empty() && s.back() == '\n') return std::stoi(s);
            sleep_ms(50);
        }
        ADD_FAILURE() << "polyspin did not end";
        return -1;
    }

    // polyspin itself: the child of the pane's shell.
    pid_t program_pid() {
        const std::string shell = pane_format("#{pane_pid}");
        const std::string children = read_text("/proc/" + shell + "/task/" + shell + "/children");
        return children.empty() ? -1 : static_cast<pid_t>(std::stol(children));
    }

    // The terminal is back to normal: normal screen with the echo, cursor
    // shown.
    void expect_restored(const std::string& text) {
        EXPECT_EQ(pane_format("#{alternate_on}"), "0");
        EXPECT_EQ(pane_format("#{cursor_flag}"), "1");
        EXPECT_NE(text.find("Object has 8 vertices\n"), std::string::npos) << text;
        EXPECT_NE(text.find("\nFacial data:\n"), std::string::npos) << text;
        EXPECT_EQ(text.find(kUpperHalf), std::string::npos) << text;
    }

    std::string dir_, socket_;
    bool started_ = false;
};

TEST_F(TerminalViewTest, ShowsThePictureAndAKeyEndsTheRunWithTheEchoBack) {
    start("cube.asc", {"--display=terminal", "--frames=" + frames()}, "COLORTERM=truecolor");
    const std::string picture = wait_for_picture();
    EXPECT_EQ(pane_format("#{alternate_on}"), "1");
    EXPECT_EQ(picture.find("Object has"), std::string::npos) << "the echo waits on the normal screen";
    // 24-bit colour, in the palette ramp's entries 1..17 (and black).
    std::set<std::string> allowed = {"0;0;0"};
    for (int k = 1; k <= 17; ++k) {
        allowed.insert(std::to_string(platform::widen_level(20 + k)) + ";" +
                       std::to_string(platform::widen_level(10 + k)) + ";" +
                       std::to_string(platform::widen_level(20 + k)));
    }
    const std::regex colour("\x1b\\[[34]8;2;([0-9]+;[0-9]+;[0-9]+)m");
    int ramp_colours = 0;
    for (std::sregex_iterator it(picture.begin(), picture.end(), colour), end; it != end; ++it) {
        EXPECT_TRUE(allowed.count((*it)[1])) << (*it)[1];
        ramp_colours += (*it)[1] != "0;0;0";
    }
    EXPECT_GT(ramp_colours, 0);

    tmux({"send-keys", "-t", "view", "Space"});  // the still frame's key
    for (int i = 0; i < 200 && count_files(frames()) < 10; ++i) sleep_ms(50);
    EXPECT_GE(count_files(frames()), 10) << "the loop runs";

    // It follows a resize: the 4:3 picture in 60 x 20 cells (60 x 40 half
    // cells) is 53 cells wide, centred.
    tmux({"resize-window", "-t", "view", "-x", "60", "-y", "20"});
    const platform::Rect r = platform::picture_rect(60, 40, platform::PixelAspect::monitor);
    bool resized = false;
    for (int i = 0; i < 100 && !resized; ++i) {
        sleep_ms(50);
        const std::string text = pane(false);
        std::size_t widest = 0;
        bool centred = true;
        std::stringstream lines(text);
        std::string line;
        while (std::getline(lines, line)) {
            const std::size_t first = line.find(kUpperHalf);
            if (first == std::string::npos) continue;
            // Byte offset: the cells before the picture are spaces.
            centred = centred && first == static_cast<std::size_t>(r.x);
            widest = std::max<std::size_t>(widest, count_of(line, kUpperHalf));
        }
        resized = centred && widest == static_cast<std::size_t>(r.w);
    }
    EXPECT_TRUE(resized) << pane(false);

    tmux({"send-keys", "-t", "view", "Space"});  // ends the loop
    EXPECT_EQ(wait_for_end(), 0);
    const std::string after = pane(false);
    expect_restored(after);
    EXPECT_TRUE(std::regex_search(after, std::regex("\n[0-9]+\\.[0-9]{6}\n"))) << after;
}

// Interactive in the terminal: the display goes to the status line below
// the picture; arrows, 2, space and q act, and the terminal is restored.
TEST_F(TerminalViewTest, InteractiveKeysActAndTheStatusLineShowsTheDisplay) {
    start("cube.asc", {"1", "-i", "--display=terminal", "--frames=" + frames()}, "COLORTERM=truecolor");
    wait_for_picture();
    auto status_line = [&] {
        const std::string text = pane(false);
        std::stringstream lines(text);
        std::string line, last;
        while (std::getline(lines, line)) {
            if (!line.empty()) last = line;
        }
        return last;
    };
    auto wait_status = [&](const std::string& part) {
        std::string last;
        for (int i = 0; i < 100; ++i) {
            last = status_line();
            if (last.find(part) != std::string::npos) return last;
            sleep_ms(50);
        }
        ADD_FAILURE() << "no '" << part << "' in the status line: " << last;
        return last;
    };
    wait_status("q quits, h help");
    tmux({"send-keys", "-t", "view", "Space"});  // pause
    tmux({"send-keys", "-t", "view", "Tab"});    // the display, on the status line
    const std::string before = wait_status("paused");
    EXPECT_NE(before.find("shading lambert"), std::string::npos) << before;
    const std::regex angles("angles x (-?[0-9]+) y (-?[0-9]+) z (-?[0-9]+)");
    std::smatch a;
    ASSERT_TRUE(std::regex_search(before, a, angles)) << before;
    const int frames_paused = count_files(frames());
    tmux({"send-keys", "-t", "view", "Up"});
    tmux({"send-keys", "-t", "view", "Left"});
    tmux({"send-keys", "-t", "view", "2"});
    const std::string after = wait_status("shading gouraud");
    std::smatch b;
    ASSERT_TRUE(std::regex_search(after, b, angles)) << after;
    EXPECT_EQ(std::stoi(b[1]), (std::stoi(a[1]) + 5) % 360) << after;
    EXPECT_EQ(std::stoi(b[2]), (std::stoi(a[2]) + 5) % 360) << after;
    EXPECT_EQ(b[3], a[3]) << after;
    EXPECT_GE(count_files(frames()), frames_paused + 1);
    // A save is said on the status line, and again on standard error once
    // the terminal is back.
    tmux({"send-keys", "-t", "view", "s"});
    wait_status("saved polyspin-0001.png");
    EXPECT_TRUE(file_exists(dir_ + "/polyspin-0001.png"));
    tmux({"send-keys", "-t", "view", "q"});
    EXPECT_EQ(wait_for_end(), 0);
    const std::string end = pane(false);
    expect_restored(end);
    EXPECT_NE(end.find("polyspin: saved polyspin-0001.png\n"), std::string::npos) << end;
    EXPECT_TRUE(std::regex_search(end, std::regex("\n[0-9]+\\.[0-9]{6}\n"))) << end;
}

TEST_F(TerminalViewTest, Without24BitColourAnExtendedKeyEndsTheLoopAtOnce) {
    start("cube.asc", {"--display=terminal", "--frames=" + frames()}, "COLORTERM=");
    const std::string picture = wait_for_picture();
    EXPECT_EQ(picture.find("8;2;"), std::string::npos);
    EXPECT_NE(picture.find("8;5;"), std::string::npos);
    tmux({"send-keys", "-t", "view", "Up"});
    EXPECT_EQ(wait_for_end(), 0);
    EXPECT_EQ(count_files(frames()), 1) << "0 ends the still frame, 72 the loop";
    expect_restored(pane(false));
}

TEST_F(TerminalViewTest, ChosenByDefaultOnATerminal) {
    start("cube.asc", {"--frames=" + frames()}, "DISPLAY= WAYLAND_DISPLAY=");
    wait_for_picture();
    tmux({"send-keys", "-t", "view", "Escape"});
    tmux({"send-keys", "-t", "view", "Escape"});
    EXPECT_EQ(wait_for_end(), 0);
    expect_restored(pane(false));
}

TEST_F(TerminalViewTest, SignalsRestoreTheTerminalAndEndWith128PlusTheSignal) {
    struct Case {
        const char* name;
        int signal;
        bool from_keyboard;
    };
    for (const Case c : {Case{"Ctrl-C", SIGINT, true}, Case{"SIGTERM", SIGTERM, false},
                         Case{"SIGHUP", SIGHUP, false}}) {
        SCOPED_TRACE(c.name);
        if (started_) {
            tmux({"kill-server"});
            started_ = false;
            std::remove((dir_ + "/status").c_str());
            std::system(("rm -rf '" + frames() + "'").c_str());
        }
        start("cube.asc", {"--display=terminal", "--frames=" + frames()}, "COLORTERM=truecolor");
        wait_for_picture();
        if (c.from_keyboard) {
            tmux({"send-keys", "-t", "view", "C-c"});
        } else {
            const pid_t pid = program_pid();
            ASSERT_GT(pid, 0);
            kill(pid, c.signal);
        }
        EXPECT_EQ(wait_for_end(), 128 + c.signal);
        const std::string after = pane(false);
        expect_restored(after);
        EXPECT_FALSE(std::regex_search(after, std::regex("[0-9]\\.[0-9]{6}\n"))) << "no rate line";
    }
}

// The pane's terminal is in line mode (as the shell wants it).
bool line_mode(const std::string& tty) {
    const int fd = ::open(tty.c_str(), O_RDONLY | O_NOCTTY);
    struct termios mode {};
    const bool ok = fd >= 0 && ::tcgetattr(fd, &mode) == 0;
    if (fd >= 0) ::close(fd);
    return ok && (mode.c_lflag & ICANON) && (mode.c_lflag & ECHO);
}

// Ctrl-Z gives the shell its terminal back (normal screen with the echo,
// cursor, line mode); fg brings the picture back, and one key at a time
// works again.
TEST_F(TerminalViewTest, CtrlZRestoresTheTerminalAndFgRedraws) {
    start("cube.asc", {"--display=terminal", "--frames=" + frames()}, "COLORTERM=truecolor", true);
    wait_for_picture();
    const std::string tty = pane_format("#{pane_tty}");
    EXPECT_FALSE(line_mode(tty));
    // The shell finds the job stopped, notes it and continues it. Between
    // the two the pane shows the normal screen: seen through the status
    // file, written while the job is stopped.
    tmux({"send-keys", "-t", "view", "C-z"});
    std::string stopped;
    for (int i = 0; i < 200 && stopped.empty(); ++i) {
        stopped = read_text(dir_ + "/stopped");
        if (stopped.empty()) sleep_ms(20);
    }
    EXPECT_EQ(stopped, std::to_string(128 + SIGTSTP) + "\n");
    // Back in the foreground: the whole picture again, raw keys again.
    wait_for_picture();
    EXPECT_EQ(pane_format("#{alternate_on}"), "1");
    EXPECT_FALSE(line_mode(tty));
    tmux({"send-keys", "-t", "view", "a"});  // the still frame's key, alone
    for (int i = 0; i < 200 && count_files(frames()) < 10; ++i) sleep_ms(50);
    EXPECT_GE(count_files(frames()), 10) << "the loop runs";
    tmux({"send-keys", "-t", "view", "b"});
    EXPECT_EQ(wait_for_end(), 0);
    EXPECT_LT(count_files(frames()), 1001) << "ended by the key, not the cap";
    expect_restored(pane(false));
    EXPECT_TRUE(line_mode(tty));
}

TEST_F(TerminalViewTest, ATerminalViewWithoutATerminalEndsWithStatus5) {
    const auto r = run_polyspin({source_dir() + "/samples/cube.asc", "--display=terminal"});
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "polyspin: cannot open the display: terminal: standard output is not a terminal\n");
}

}  // namespace
