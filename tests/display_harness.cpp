/*
 * Runs programs beside a test and reads back what they leave. Each child gets the test's
 * environment with "NAME=value" and "NAME" changes applied, and has its standard streams pointed
 * at files, a pipe or /dev/null before execve replaces it. ChildProcess owns one child until wait
 * reaps it or the destructor kills and reaps it. run_helper forks, collects standard output
 * through a pipe until end of file or the deadline, then reaps. XvfbServer learns its display
 * number through a pipe passed to -displayfd, and read_gif decodes a whole GIF into a GifMovie.
 */
#include "display_harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <gif_lib.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

// The process environment that merged_environment copies as its base.
extern char** environ;

namespace {

// Changes are applied in order: every entry whose name matches the text before '=' is dropped, and
// the change is appended only if it holds '='. So {"A=1","A"} leaves no A, and {"A=1","A=2"}
// leaves a single A=2. Matching on the name plus '=' keeps "AB=x" when "A" is removed.
std::vector<std::string> merged_environment(const std::vector<std::string>& changes) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    for (const std::string& change : changes) {
        const auto eq = change.find('=');
        const std::string name = change.substr(0, eq);
        std::erase_if(env, [&](const std::string& v) { return v.compare(0, name.size() + 1, name + "=") == 0; });
        if (eq != std::string::npos) env.push_back(change);
    }
    return env;
}

// The pointer arrays refer into the caller's strings, which stay alive until execve replaces the
// image. execve does not search PATH, so argv[0] must already be a path. If it fails, the child
// leaves with 127 through _exit, which skips the atexit handlers and stdio buffers it inherited
// from the parent.
[[noreturn]] void exec_child(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    std::vector<char*> args, vars;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& v : env) vars.push_back(const_cast<char*>(v.c_str()));
    vars.push_back(nullptr);
    execve(args[0], args.data(), vars.data());
    _exit(127);
}

// When open fails, fd keeps whatever the child inherited. Closing f after dup2 leaves only the
// target descriptor open.
void redirect(const std::string& path, int fd, int flags) {
    const int f = open(path.c_str(), flags, 0644);
    if (f >= 0) {
        dup2(f, fd);
        close(f);
    }
}

// Gives a shell-style number: the exit code, or 128 plus the signal. For example, a child killed
// by SIGKILL (9) gives 137.
int decode_status(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                           const std::string& stdin_path, const std::string& stdout_path,
                           const std::string& stderr_path) {
    // Merging happens before fork, so the child only has to redirect and exec.
    const std::vector<std::string> vars = merged_environment(env);
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
        setpgid(0, 0);  // its own group: the test's terminal signals stay away
        // Redirections are made in the child alone, so the test's own descriptors stay as they
        // were; the stdout and stderr files are truncated.
        redirect(stdin_path, 0, O_RDONLY);
        redirect(stdout_path, 1, O_WRONLY | O_CREAT | O_TRUNC);
        redirect(stderr_path, 2, O_WRONLY | O_CREAT | O_TRUNC);
        exec_child(argv, vars);
    }
}

ChildProcess::~ChildProcess() {
    // Only a child that is still unreaped is killed. The blocking waitpid after SIGKILL keeps it
    // from lingering as a zombie.
    if (pid_ > 0 && !reaped_) {
        kill(pid_, SIGKILL);
        int status;
        waitpid(pid_, &status, 0);
    }
}

// Polls waitpid with WNOHANG every 20 ms until the child ends or the deadline passes; a timeout of
// 0 still checks once. After a successful wait, later calls return false because the child is
// already reaped.
bool ChildProcess::wait(int timeout_ms, int& status) {
    if (reaped_) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        int raw = 0;
        const pid_t r = waitpid(pid_, &raw, WNOHANG);
        if (r == pid_) {
            reaped_ = true;
            status = decode_status(raw);
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
        sleep_ms(20);
    }
}

void ChildProcess::signal(int sig) {
    // Once the child is reaped its pid may belong to another process, so no signal is sent.
    if (!reaped_) kill(pid_, sig);
}

// Tries each PATH directory in order and returns the first executable match; when PATH is unset it
// uses "/usr/bin:/bin". An empty PATH entry gives "/name".
std::string find_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const std::string full = dir + "/" + name;
        if (access(full.c_str(), X_OK) == 0) return full;
    }
    return {};
}

std::string run_helper(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                       int& status, int timeout_ms) {
    std::vector<std::string> full = argv;
    // A bare name is resolved here because execve needs a path. If the name is not found, full[0]
    // becomes empty, the exec fails and the status is 127.
    if (!full.empty() && full[0].find('/') == std::string::npos) full[0] = find_program(full[0]);
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    const std::vector<std::string> vars = merged_environment(env);
    const pid_t pid = fork();
    if (pid == 0) {
        // Both original pipe ends are closed in the child, so after exec its fd 1 is the only
        // write end it holds.
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        redirect("/dev/null", 0, O_RDONLY);
        exec_child(full, vars);
    }
    // The parent must drop its own write end; otherwise read would never see end of file after the
    // child exits.
    close(out[1]);
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    struct pollfd p{out[0], POLLIN, 0};
    for (;;) {
        // The time left is recomputed on every pass so that poll never waits past the deadline. On
        // timeout the child is killed and reading stops, so the returned text may be partial.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            kill(pid, SIGKILL);
            break;
        }
        // A poll timeout or error goes back to the deadline check instead of reading.
        if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        char buffer[4096];
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        // A read of 0 means every write end is closed, normally because the child exited.
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    close(out[0]);
    int raw = 0;
    // This blocking wait comes after the pipe is drained or the child is killed.
    waitpid(pid, &raw, 0);
    status = decode_status(raw);
    return text;
}

// A missing file gives an empty string.
std::string read_text(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

bool file_exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

int count_files(const std::string& dir) {
    DIR* d = opendir(dir.c_str());
    if (!d) return 0;
    int n = 0;
    while (dirent* e = readdir(d)) {
        // Skips names that start with '.', which drops ".", ".." and hidden files. A missing
        // folder counts as 0.
        if (e->d_name[0] != '.') ++n;
    }
    closedir(d);
    return n;
}

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

XvfbServer::~XvfbServer() { stop(); }

// Resetting pid_ makes a second stop, and the destructor after stop, do nothing.
void XvfbServer::stop() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }
}

bool XvfbServer::start(std::string& reason) {
    const std::string xvfb = find_program("Xvfb");
    if (xvfb.empty()) {
        reason = "Xvfb is not installed";
        return false;
    }
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
        // The read end is closed here. The write end stays open across exec and its number is
        // given to -displayfd, so the server writes the display number straight into the pipe.
        close(fds[0]);
        redirect("/dev/null", 0, O_RDONLY);
        redirect("/dev/null", 1, O_WRONLY);
        redirect("/dev/null", 2, O_WRONLY);
        const std::string fd = std::to_string(fds[1]);
        // -displayfd: the server takes a free display number and writes it.
        exec_child({xvfb, "-displayfd", fd, "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                    "-noreset"},
                   merged_environment({}));
    }
    // Without this close, an Xvfb that exits before writing would never produce end of file, and
    // the loop would run until the deadline.
    close(fds[1]);
    std::string number;
    struct pollfd p{fds[0], POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Reads until a newline arrives, end of file, or 20 seconds pass, polling in 200 ms slices.
    while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        if (poll(&p, 1, 200) <= 0) continue;
        char buffer[32];
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        number.append(buffer, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    if (number.find('\n') == std::string::npos) {
        reason = "Xvfb did not start";
        return false;
    }
    char name[16];
    // atoi stops at the newline, so "5\n" gives ":5".
    std::snprintf(name, sizeof name, ":%d", std::atoi(number.c_str()));
    display_ = name;
    return true;
}

bool read_gif(const std::string& path, GifMovie& movie, std::string& reason) {
    int error = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
    if (!gif) {
        reason = GifErrorString(error);
        return false;
    }
    // DGifSlurp loads every image and extension block into memory; the loops below read only from
    // SavedImages.
    if (DGifSlurp(gif) != GIF_OK) {
        reason = GifErrorString(gif->Error);
        DGifCloseFile(gif, &error);
        return false;
    }
    auto colours = [](const ColorMapObject* map) {
        std::vector<std::array<std::uint8_t, 3>> out;
        if (!map) return out;
        for (int i = 0; i < map->ColorCount; ++i) {
            out.push_back({map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue});
        }
        return out;
    };
    movie.width = gif->SWidth;
    movie.height = gif->SHeight;
    movie.global_palette = colours(gif->SColorMap);
    movie.images.clear();
    for (int i = 0; i < gif->ImageCount; ++i) {
        const SavedImage& saved = gif->SavedImages[i];
        GifImage image;
        const int w = saved.ImageDesc.Width, h = saved.ImageDesc.Height;
        // Each image holds Width×Height palette indices. An image without its own colour map gets
        // a copy of the global palette.
        image.pixels.assign(saved.RasterBits, saved.RasterBits + w * h);
        image.local_palette = saved.ImageDesc.ColorMap != nullptr;
        image.palette = image.local_palette ? colours(saved.ImageDesc.ColorMap) : movie.global_palette;
        GraphicsControlBlock gcb;
        // The delay is set only when image i has a Graphics Control Extension; otherwise it stays
        // -1.
        if (DGifSavedExtensionToGCB(gif, i, &gcb) == GIF_OK) image.delay = gcb.DelayTime;
        movie.images.push_back(std::move(image));
    }
    // The looping extension stands before the first image.
    if (gif->ImageCount > 0) {
        const SavedImage& first = gif->SavedImages[0];
        // The loop count is read from the block after the NETSCAPE2.0 header, so k stops one short
        // of the last block. Bytes 1 and 2 form a little-endian count: bytes {1, 3, 0} give 3.
        for (int k = 0; k + 1 < first.ExtensionBlockCount; ++k) {
            const ExtensionBlock& b = first.ExtensionBlocks[k];
            if (b.Function == APPLICATION_EXT_FUNC_CODE && b.ByteCount == 11 &&
                std::memcmp(b.Bytes, "NETSCAPE2.0", 11) == 0) {
                const ExtensionBlock& data = first.ExtensionBlocks[k + 1];
                movie.loops = true;
                if (data.ByteCount >= 3) movie.loop_count = data.Bytes[1] | (data.Bytes[2] << 8);
            }
        }
    }
    DGifCloseFile(gif, &error);
    return true;
}
