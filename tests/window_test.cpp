// The window, for real: a private X server (Xvfb), the program in it, its
// pixels read back from the server and keys sent with xdotool.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>

#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "display_harness.h"
#include "platform/backend.h"
#include "platform/machine.h"
#include "platform/view_geometry.h"
#include "png_read.h"
#include "run_program.h"

namespace {

struct WindowPixels {
    int width = 0, height = 0;
    std::vector<std::uint32_t> rgb;  // 0xRRGGBB, row-major
};

int shift_of(unsigned long mask) {
    int s = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++s;
    }
    return s;
}

class WindowTest : public testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"Xvfb", "xdotool"}) {
            if (find_program(tool).empty()) GTEST_SKIP() << tool << " is not installed";
        }
        std::string reason;
        ASSERT_TRUE(xvfb_.start(reason)) << reason;
        dir_ = make_temp_dir();
        x_ = XOpenDisplay(xvfb_.display().c_str());
        ASSERT_NE(x_, nullptr);
    }
    void TearDown() override {
        program_.reset();
        if (x_) XCloseDisplay(x_);
        if (!dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
    }

    std::string sample(const std::string& name) const { return source_dir() + "/samples/" + name; }
    std::string frames() const { return dir_ + "/frames"; }

    // Starts polyspin against the private server (and no other display).
    // The server has no desktop session bus: D-Bus is told so, instead of
    // trying to start one for it.
    void start(std::vector<std::string> args) {
        args.insert(args.begin(), polyspin_binary());
        program_ = std::make_unique<ChildProcess>(
            args,
            std::vector<std::string>{"DISPLAY=" + xvfb_.display(), "WAYLAND_DISPLAY", "SDL_VIDEODRIVER",
                                     "DBUS_SESSION_BUS_ADDRESS=disabled:"},
            "/dev/null", dir_ + "/out.txt", dir_ + "/err.txt");
    }

    std::string xdotool(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {"xdotool"};
        argv.insert(argv.end(), args.begin(), args.end());
        int status = 0;
        std::string out = run_helper(argv, {"DISPLAY=" + xvfb_.display()}, status);
        EXPECT_EQ(status, 0) << "xdotool " << args[0];
        return out;
    }

    // The program's window, once it is up and the still frame is captured.
    Window wait_for_window() {
        for (int i = 0; i < 300; ++i) {
            int status = 0;
            const std::string ids = run_helper({"xdotool", "search", "--name", "^polyspin - "},
                                               {"DISPLAY=" + xvfb_.display()}, status);
            if (status == 0 && !ids.empty() && file_exists(frames() + "/frame-0000.png")) {
                return static_cast<Window>(std::stoul(ids));
            }
            int ended = 0;
            if (program_->wait(0, ended)) {
                ADD_FAILURE() << "polyspin ended with " << ended << ": " << read_text(dir_ + "/err.txt");
                return 0;
            }
            sleep_ms(100);
        }
        ADD_FAILURE() << "no window";
        return 0;
    }

    void press(Window w, const std::string& key) {
        xdotool({"windowfocus", "--sync", std::to_string(w)});
        xdotool({"key", key});
    }

    WindowPixels grab(Window w) {
        WindowPixels p;
        XWindowAttributes a;
        if (!XGetWindowAttributes(x_, w, &a)) return p;
        XImage* image = XGetImage(x_, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
        if (!image) return p;
        p.width = a.width;
        p.height = a.height;
        const int rs = shift_of(image->red_mask), gs = shift_of(image->green_mask),
                  bs = shift_of(image->blue_mask);
        for (int y = 0; y < a.height; ++y) {
            for (int x = 0; x < a.width; ++x) {
                const unsigned long v = XGetPixel(image, x, y);
                p.rgb.push_back(static_cast<std::uint32_t>((((v & image->red_mask) >> rs) << 16) |
                                                           (((v & image->green_mask) >> gs) << 8) |
                                                           ((v & image->blue_mask) >> bs)));
            }
        }
        XDestroyImage(image);
        return p;
    }

    // Window pixels that differ from the captured frame, palette-mapped and
    // scaled into the centred picture (black around it). At the edges
    // between two source pixels a renderer may take either neighbour.
    long mismatches(const WindowPixels& w, const IndexedImage& frame, platform::PixelAspect aspect,
                    std::string& first) {
        const platform::Rect r = platform::picture_rect(w.width, w.height, aspect);
        auto colour = [&](int sx, int sy) {
            const auto& c = frame.palette[frame.pixels[sy * 320 + sx]];
            return (std::uint32_t(c[0]) << 16) | (std::uint32_t(c[1]) << 8) | c[2];
        };
        long bad = 0;
        for (int y = 0; y < w.height; ++y) {
            for (int x = 0; x < w.width; ++x) {
                const std::uint32_t got = w.rgb[static_cast<std::size_t>(y) * w.width + x];
                bool ok;
                if (x < r.x || x >= r.x + r.w || y < r.y || y >= r.y + r.h) {
                    ok = got == 0;
                } else {
                    ok = false;
                    for (int dy = -1; dy <= 1 && !ok; ++dy) {
                        for (int dx = -1; dx <= 1 && !ok; ++dx) {
                            const int px = std::clamp(x - r.x + dx, 0, r.w - 1);
                            const int py = std::clamp(y - r.y + dy, 0, r.h - 1);
                            ok = got == colour(platform::source_index(px, r.w, 320),
                                               platform::source_index(py, r.h, 200));
                        }
                    }
                }
                if (!ok && bad++ == 0) {
                    first = "pixel " + std::to_string(x) + "," + std::to_string(y);
                }
            }
        }
        return bad;
    }

    // Waits until the window shows the still frame.
    void expect_still_frame(Window w, platform::PixelAspect aspect, int width, int height) {
        IndexedImage still;
        ASSERT_TRUE(read_indexed_png(frames() + "/frame-0000.png", still));
        long bad = -1;
        std::string first;
        WindowPixels pixels;
        for (int i = 0; i < 100 && bad != 0; ++i) {
            if (i > 0) sleep_ms(100);
            pixels = grab(w);
            if (pixels.width != width || pixels.height != height) continue;
            bad = mismatches(pixels, still, aspect, first);
        }
        EXPECT_EQ(pixels.width, width);
        EXPECT_EQ(pixels.height, height);
        EXPECT_EQ(bad, 0) << "first at " << first;
        // Not a blank window that happens to match a blank frame.
        long lit = 0;
        for (const std::uint32_t c : pixels.rgb) lit += c != 0;
        EXPECT_GT(lit, width * height / 20);
    }

    int wait_for_end(int timeout_ms = 30000) {
        int status = -1;
        EXPECT_TRUE(program_->wait(timeout_ms, status)) << "polyspin did not end";
        return status;
    }

    void expect_rate_line() {
        const std::string out = read_text(dir_ + "/out.txt");
        EXPECT_TRUE(std::regex_search(out, std::regex("\n[0-9]+\\.[0-9]{6}\n$"))) << out;
        EXPECT_EQ(read_text(dir_ + "/err.txt"), "");
    }

    XvfbServer xvfb_;
    std::string dir_;
    Display* x_ = nullptr;
    std::unique_ptr<ChildProcess> program_;
};

TEST_F(WindowTest, ShowsTheStillFrameAndKeysStartAndEndTheLoop) {
    start({sample("pawn.asc"), "--display=window", "--frames=" + frames()});
    const Window w = wait_for_window();
    ASSERT_NE(w, 0u);
    EXPECT_EQ(xdotool({"getwindowname", std::to_string(w)}), "polyspin - " + sample("pawn.asc") + "\n");
    // Scale 3, 4:3: 960 x 720, each pixel 3 wide and 3.6 tall.
    expect_still_frame(w, platform::PixelAspect::monitor, 960, 720);

    // Resized, the picture stays whole, centred between black bars.
    xdotool({"windowsize", "--sync", std::to_string(w), "1000", "400"});
    expect_still_frame(w, platform::PixelAspect::monitor, 1000, 400);

    press(w, "space");  // ends the still frame
    for (int i = 0; i < 200 && count_files(frames()) < 20; ++i) sleep_ms(50);
    EXPECT_GE(count_files(frames()), 20) << "the loop runs";
    press(w, "space");  // ends the loop
    EXPECT_EQ(wait_for_end(), 0);
    expect_rate_line();
    const int shown = count_files(frames());
    EXPECT_LT(shown, 1001) << "ended by the key, not the cap";
}

TEST_F(WindowTest, ClosingTheWindowCountsAsEsc) {
    start({sample("cube.asc"), "--display=window", "--frames=" + frames(), "--quiet"});
    const Window w = wait_for_window();
    ASSERT_NE(w, 0u);
    // What a window manager sends when the user closes a window.
    const Atom protocols = XInternAtom(x_, "WM_PROTOCOLS", False);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = protocols;
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(x_, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(x_, w, False, NoEventMask, &e);
    XFlush(x_);
    // Esc for the still frame's key, and an Esc waiting at the first check
    // of the loop: no loop frame is drawn, the rate is printed.
    EXPECT_EQ(wait_for_end(), 0);
    expect_rate_line();
    EXPECT_EQ(count_files(frames()), 1);
}

TEST_F(WindowTest, ChosenByDefaultAndAnExtendedKeyEndsTheLoopAtOnce) {
    // No --display: with a display server the window is the default.
    start({sample("torus.asc"), "--frames=" + frames(), "--quiet", "--scale=1", "--aspect=square"});
    const Window w = wait_for_window();
    ASSERT_NE(w, 0u);
    // Square pixels at scale 1: the window is the surface, pixel for pixel.
    expect_still_frame(w, platform::PixelAspect::square, 320, 200);
    // An arrow key gives 0 and then 72: the 0 ends the still frame, the 72
    // waits at the first check and ends the loop before any loop frame.
    press(w, "Up");
    EXPECT_EQ(wait_for_end(), 0);
    expect_rate_line();
    EXPECT_EQ(count_files(frames()), 1);
}

// The X server killed in the middle of the loop: the run ends as after a
// window close (rate line, captures finished and whole), then says so and
// ends with status 5; none of X's own messages, no exit with status 1.
TEST_F(WindowTest, LosingTheDisplayEndsLikeAClosedWindowWithStatus5) {
    const std::string gif = dir_ + "/run.gif";
    start({sample("torus.asc"), "--display=window", "--frames=" + frames(), "--quiet",
           "--record=" + gif});
    const Window w = wait_for_window();
    ASSERT_NE(w, 0u);
    press(w, "space");  // the loop starts
    for (int i = 0; i < 200 && count_files(frames()) < 20; ++i) sleep_ms(50);
    ASSERT_GE(count_files(frames()), 20) << "the loop runs";
    XCloseDisplay(x_);  // the test's own connection would end the test
    x_ = nullptr;
    xvfb_.stop();
    EXPECT_EQ(wait_for_end(), 5);
    const std::string out = read_text(dir_ + "/out.txt");
    EXPECT_TRUE(std::regex_search(out, std::regex("\n[0-9]+\\.[0-9]{6}\n$"))) << out;
    EXPECT_EQ(read_text(dir_ + "/err.txt"), "polyspin: the display was lost\n");
    GifMovie movie;
    std::string reason;
    ASSERT_TRUE(read_gif(gif, movie, reason)) << reason;
    EXPECT_EQ(static_cast<int>(movie.images.size()), count_files(frames()));
}

TEST_F(WindowTest, AWindowThatCannotOpenEndsWithStatus5BeforeTheSceneIsRead) {
    program_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{polyspin_binary(), sample("cube.asc"), "--display=window"},
        std::vector<std::string>{"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"}, "/dev/null",
        dir_ + "/out.txt", dir_ + "/err.txt");
    EXPECT_EQ(wait_for_end(), 5);
    EXPECT_EQ(read_text(dir_ + "/out.txt"), "");
    EXPECT_EQ(read_text(dir_ + "/err.txt"),
              "polyspin: cannot open the display: window: no display server (DISPLAY and "
              "WAYLAND_DISPLAY are not set)\n");

    // A display named but not reachable (no server on that number).
    const std::string unreachable = xvfb_.display() + "99";
    program_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{polyspin_binary(), sample("cube.asc"), "--display=window"},
        std::vector<std::string>{"DISPLAY=" + unreachable, "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"},
        "/dev/null", dir_ + "/out.txt", dir_ + "/err.txt");
    EXPECT_EQ(wait_for_end(), 5);
    EXPECT_EQ(read_text(dir_ + "/out.txt"), "");
    EXPECT_EQ(read_text(dir_ + "/err.txt"),
              "polyspin: cannot open the display: window: cannot reach the display server named by "
              "DISPLAY (" + unreachable + ")\n");
}

// Interactive: paused, a drag and a wheel turn change the picture exactly
// as the keys do (a cube is convex, so its faces' painter's order cannot
// change a pixel), and q ends the run with status 0.
TEST_F(WindowTest, InteractiveDragAndWheelActAsTheKeysAndQQuits) {
    start({sample("cube.asc"), "-i", "--display=window", "--frames=" + frames(), "--quiet", "--scale=1",
           "--aspect=square"});
    const Window w = wait_for_window();
    ASSERT_NE(w, 0u);
    // Frames are files; the pane of time after an action is over once no
    // new frame comes for a while. Returns the newest frame.
    auto settle = [&] {
        int count = count_files(frames());
        for (int still = 0; still < 4;) {
            sleep_ms(100);
            const int now = count_files(frames());
            still = now == count ? still + 1 : 0;
            count = now;
        }
        IndexedImage frame;
        char name[32];
        std::snprintf(name, sizeof name, "/frame-%04d.png", count - 1);
        EXPECT_TRUE(read_indexed_png(frames() + name, frame)) << name;
        return frame.pixels;
    };
    press(w, "space");  // pause
    const auto paused = settle();
    press(w, "Right");
    const auto right = settle();
    EXPECT_NE(right, paused);
    press(w, "Left");
    EXPECT_EQ(settle(), paused);
    // Drag 10 pixels right with the left button: 5 degrees, as Right.
    xdotool({"mousemove", "--window", std::to_string(w), "100", "100"});
    xdotool({"mousedown", "1"});
    xdotool({"mousemove", "--window", std::to_string(w), "105", "100"});
    xdotool({"mousemove", "--window", std::to_string(w), "110", "100"});
    xdotool({"mouseup", "1"});
    EXPECT_EQ(settle(), right);
    xdotool({"click", "4"});  // wheel away from the user: nearer
    const auto nearer = settle();
    EXPECT_NE(nearer, right);
    press(w, "minus");
    EXPECT_EQ(settle(), right);
    press(w, "plus");
    EXPECT_EQ(settle(), nearer);
    EXPECT_NE(xdotool({"getwindowname", std::to_string(w)}).find(" - q quits, h help"), std::string::npos);
    press(w, "q");
    EXPECT_EQ(wait_for_end(), 0);
    expect_rate_line();
}

// The cursor the server shows at the pointer has no visible pixel.
bool cursor_hidden(Display* x) {
    XFixesCursorImage* c = XFixesGetCursorImage(x);
    if (!c) return false;
    bool hidden = true;
    for (int i = 0; i < c->width * c->height; ++i) hidden = hidden && (c->pixels[i] >> 24) == 0;
    XFree(c);
    return hidden;
}

TEST_F(WindowTest, MouseDriverFunctionsHideAndShowTheSystemCursor) {
    int event_base = 0, error_base = 0;
    if (!XFixesQueryExtension(x_, &event_base, &error_base)) GTEST_SKIP() << "no XFIXES";
    // The window backend in this process, on the private server.
    struct Environment {
        std::vector<std::pair<std::string, std::string>> saved;
        void set(const char* name, const char* value) {
            const char* old = getenv(name);
            saved.emplace_back(name, old ? std::string("=") + old : "");
            if (value) setenv(name, value, 1);
            else unsetenv(name);
        }
        ~Environment() {
            for (const auto& [name, value] : saved) {
                if (value.empty()) unsetenv(name.c_str());
                else setenv(name.c_str(), value.c_str() + 1, 1);
            }
        }
    } environment;
    environment.set("DISPLAY", xvfb_.display().c_str());
    environment.set("WAYLAND_DISPLAY", nullptr);
    environment.set("SDL_VIDEODRIVER", nullptr);
    environment.set("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    platform::BackendOptions options;
    options.kind = platform::DisplayKind::window;
    options.title = "polyspin - mouse";
    options.scale = 1;
    std::string error;
    const auto backend = platform::open_backend(options, error);
    ASSERT_TRUE(backend) << error;
    platform::ManualClock clock;
    platform::Machine machine(clock, backend->keyboard(), false);
    machine.set_presenter(backend->presenter());

    int status = 0;
    const std::string id = run_helper({"xdotool", "search", "--sync", "--name", "^polyspin - mouse$"},
                                      {"DISPLAY=" + xvfb_.display()}, status, 10000);
    ASSERT_EQ(status, 0);
    const Window w = static_cast<Window>(std::stoul(id));
    XWarpPointer(x_, None, w, 0, 0, 0, 0, 100, 100);
    XSync(x_, False);
    // The cursor as the server shows it once the window's requests have
    // reached it (they travel on the window's own connection).
    auto settles_to = [&](bool hidden) {
        for (int i = 0; i < 50; ++i) {
            backend->keyboard().key_waiting();  // lets the window handle its events
            XSync(x_, False);
            if (cursor_hidden(x_) == hidden) return true;
            sleep_ms(20);
        }
        return false;
    };
    EXPECT_TRUE(settles_to(false)) << "the system cursor shows at first";
    machine.mouse(0);
    EXPECT_TRUE(settles_to(true)) << "a reset hides it, as a fresh mouse driver does";
    machine.mouse(1);
    EXPECT_TRUE(settles_to(false)) << "show";
    machine.mouse(2);
    EXPECT_TRUE(settles_to(true)) << "hide";
    machine.mouse(1);
    EXPECT_TRUE(settles_to(false)) << "show again";
}

}  // namespace
