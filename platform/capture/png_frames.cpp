#include "platform/capture/png_frames.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

namespace platform {
namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

void widen_row(const std::uint8_t* row, int scale, std::uint8_t* out) {
    for (int c = 0; c < kScreenWidth; ++c) {
        for (int k = 0; k < scale; ++k) *out++ = row[c];
    }
}

bool write_indexed_png(const std::string& path, const std::uint8_t* pixels,
                       const Palette& palette, std::string& error, int scale) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
    if (!file) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    // Allocated before libpng's error handler is set: its longjmp must not
    // skip a destructor.
    std::vector<std::uint8_t> wide(static_cast<std::size_t>(kScreenWidth) * scale);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) {
        error = "cannot write " + path + ": out of memory";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        error = "cannot write " + path;
        return false;
    }
    png_init_io(png, file.get());
    png_set_compression_level(png, 1);  // capture speed over size
    png_set_IHDR(png, info, static_cast<png_uint_32>(kScreenWidth * scale),
                 static_cast<png_uint_32>(kScreenHeight * scale), 8, PNG_COLOR_TYPE_PALETTE,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color colours[256];
    for (int i = 0; i < 256; ++i) {
        colours[i].red = widen_level(palette[i * 3]);
        colours[i].green = widen_level(palette[i * 3 + 1]);
        colours[i].blue = widen_level(palette[i * 3 + 2]);
    }
    png_set_PLTE(png, info, colours, 256);
    png_write_info(png, info);
    for (int r = 0; r < kScreenHeight; ++r) {
        const std::uint8_t* row = pixels + r * kScreenWidth;
        if (scale != 1) {
            widen_row(row, scale, wide.data());
            row = wide.data();
        }
        for (int k = 0; k < scale; ++k) png_write_row(png, const_cast<png_bytep>(row));
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    if (std::fflush(file.get()) != 0 || std::ferror(file.get())) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    if (std::fclose(file.release()) != 0) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool prepare_frame_dir(const std::string& dir, std::string& error) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
        fs::create_directories(dir, ec);
        if (ec || !fs::is_directory(dir, ec)) {
            error = "cannot create frame folder " + dir + (ec ? ": " + ec.message() : "");
            return false;
        }
    }
    const std::string probe = (fs::path(dir) / ".polyspin-write-test").string();
    std::FILE* f = std::fopen(probe.c_str(), "wb");
    if (!f) {
        error = "cannot write in frame folder " + dir + ": " + std::strerror(errno);
        return false;
    }
    std::fclose(f);
    std::remove(probe.c_str());
    return true;
}

void PngFrameDir::frame(const std::uint8_t* pixels, const Palette& palette) {
    if (!error_.empty()) return;
    char name[32];
    std::snprintf(name, sizeof name, "frame-%04d.png", next_);
    const std::string path = (std::filesystem::path(dir_) / name).string();
    if (write_indexed_png(path, pixels, palette, error_, scale_)) ++next_;
}

}  // namespace platform
