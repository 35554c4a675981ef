#include "platform/capture/png_frames.h"

#include <png.h>

#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/capture/png_image.h"

namespace platform {
namespace {

// libpng reports through these instead of printing: the message is kept
// for our own one-line report.
struct PngFailure {
    const char* message = "the PNG could not be encoded";
};

[[noreturn]] void on_png_error(png_structp png, png_const_charp message) {
    static_cast<PngFailure*>(png_get_error_ptr(png))->message = message;
    png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

}  // namespace

void widen_row(const std::uint8_t* row, int scale, std::uint8_t* out) {
    for (int c = 0; c < kScreenWidth; ++c) {
        for (int k = 0; k < scale; ++k) *out++ = row[c];
    }
}

bool write_indexed_png(OutputFile& file, const std::uint8_t* pixels, const Palette& palette,
                       std::string& reason, int scale) {
    // Allocated before libpng's error handler is set: its longjmp must not
    // skip a destructor.
    std::vector<std::uint8_t> wide(static_cast<std::size_t>(kScreenWidth) * scale);
    PngFailure failure;
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, on_png_error, on_png_warning);
    if (!png) {
        reason = "out of memory";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        // A failed write has its own reason; libpng's says only "Write Error".
        reason = file.write_errno() != 0 ? std::strerror(file.write_errno())
                 : info                  ? failure.message
                                         : "out of memory";
        return false;
    }
    png_init_io(png, file.stream());
    png_set_compression_level(png, 1);  // capture speed over size
    put_indexed_png(png, info, pixels, palette, scale, wide.data());
    png_destroy_write_struct(&png, &info);
    return true;
}

bool save_indexed_png(const std::string& path, const std::uint8_t* pixels, const Palette& palette,
                      OutputOptions options, std::string& error, int scale) {
    std::string reason;
    auto file = OutputFile::create(path, &reason, options);
    if (!file || !write_indexed_png(*file, pixels, palette, reason, scale) || !file->commit(&reason)) {
        error = "cannot write " + path + ": " + reason;
        return false;
    }
    return true;
}

FrameDir::~FrameDir() {
    for (auto it = created_.rbegin(); it != created_.rend(); ++it) ::rmdir(it->c_str());
}

bool FrameDir::prepare(std::string& error) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::file_status status = fs::status(dir_, ec);
    if (fs::is_directory(status)) {
        if (!fs::is_empty(dir_, ec) || ec) {
            error = "frame folder " + dir_ + " is not empty" + (ec ? ": " + ec.message() : "");
            return false;
        }
    } else if (fs::exists(status)) {
        error = "cannot create frame folder " + dir_ + ": it is not a folder";
        return false;
    } else {
        // Created from the outermost missing folder inward, each one noted
        // so that exactly these can be removed again.
        std::vector<fs::path> missing;
        for (fs::path p = fs::path(dir_).lexically_normal(); !p.empty() && !fs::exists(p, ec);
             p = p.parent_path()) {
            missing.push_back(p);
            if (p == p.parent_path()) break;
        }
        for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
            if (::mkdir(it->c_str(), 0777) != 0) {
                error = "cannot create frame folder " + dir_ + ": " + std::strerror(errno);
                return false;
            }
            created_.push_back(it->string());
        }
    }
    // A temporary beside the first frame proves that frames can be written;
    // it is removed again and nothing else in the folder is touched.
    std::string reason;
    if (!OutputFile::create((fs::path(dir_) / "frame-0000.png").string(), &reason)) {
        error = "cannot write in frame folder " + dir_ + ": " + reason;
        return false;
    }
    return true;
}

void PngFrameDir::frame(const std::uint8_t* pixels, const Palette& palette) {
    if (!error_.empty()) return;
    char name[32];
    std::snprintf(name, sizeof name, "frame-%04d.png", next_);
    const std::string path = (std::filesystem::path(dir_) / name).string();
    OutputOptions options;
    options.fsync = false;
    if (save_indexed_png(path, pixels, palette, options, error_, scale_)) ++next_;
}

}  // namespace platform
