/*
 * Encodes a picture as PNG bytes in memory and saves such bytes under the first free polyspin-NNNN
 * name in the current folder. encode_indexed_png hands libpng a write callback that appends to a
 * vector, so the whole file exists before any name is created, and an empty vector stands for
 * failure. save_numbered skips names that lstat finds and treats EEXIST from commit_new as a name
 * taken meanwhile.
 */
#include "platform/capture/numbered_save.h"

#include <png.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "platform/capture/png_image.h"
#include "platform/output/output_file.h"

namespace platform {
namespace {

// The io pointer is the vector given to png_set_write_fn, so libpng's chunks are appended in the
// order it writes them.
void append_bytes(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

void no_flush(png_structp) {}

// Names are tried one after another; this many taken in a row ends the
// search (the folder is then not one to fill with pictures).
constexpr long kMaxTries = 100000;

}  // namespace

std::vector<std::uint8_t> encode_indexed_png(const std::uint8_t* pixels, const Palette& palette) {
    std::vector<std::uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return {};
    png_infop info = png_create_info_struct(png);
    // A libpng error jumps back here, and any partial bytes are dropped by returning an empty
    // vector.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, append_bytes, no_flush);
    // At scale 1 no widened-row buffer is needed, hence nullptr.
    put_indexed_png(png, info, pixels, palette, 1, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

std::string numbered_name(long n, const std::string& extension) {
    char digits[32];
    // %04ld pads to four digits and grows past them: 7 gives 0007, while 12345 stays 12345.
    std::snprintf(digits, sizeof digits, "%04ld", n);
    return "polyspin-" + std::string(digits) + extension;
}

std::string save_numbered(const std::vector<std::uint8_t>& bytes, const std::string& extension,
                          long& next, std::string& error) {
    if (bytes.empty()) {
        error = "cannot save a picture: out of memory";
        return {};
    }
    for (long tries = 0; tries < kMaxTries; ++tries, ++next) {
        const std::string name = numbered_name(next, extension);
        struct stat st;
        // lstat also counts a dangling symbolic link as taken.
        if (::lstat(name.c_str(), &st) == 0) continue;  // taken: no need to write it
        std::string reason;
        auto file = OutputFile::create(name, &reason);
        if (file && file->write(bytes.data(), bytes.size()) && file->commit_new(&reason)) {
            // next moves past the saved number, so the following save starts beyond it.
            ++next;
            return name;
        }
        // The name was taken after the lstat check, so the loop moves on to the next number.
        if (file && file->errno_value() == EEXIST) continue;  // taken meanwhile
        error = "cannot save " + name + ": " + reason;
        return {};
    }
    // After the loop, next is kMaxTries past its start, so a search starting at 1 reports 1 to
    // 100000.
    error = "cannot save a picture: polyspin-" + std::to_string(next - kMaxTries) + " to " +
            std::to_string(next - 1) + " are all taken";
    return {};
}

}  // namespace platform
