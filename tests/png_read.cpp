/*
 * Reads an 8-bit palette PNG into an IndexedImage through libpng. Any libpng error longjmps back
 * to the setjmp, which frees both structures, closes the file and returns false. A file of another
 * colour type or depth is closed the same way, with false.
 */
#include "png_read.h"

#include <png.h>

#include <cstdio>

bool read_indexed_png(const std::string& path, IndexedImage& image) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_read_info(png, info);
    // Only an 8-bit palette image is decoded; any other leaves the image untouched.
    const bool indexed = png_get_color_type(png, info) == PNG_COLOR_TYPE_PALETTE &&
                         png_get_bit_depth(png, info) == 8;
    if (indexed) {
        image.width = static_cast<int>(png_get_image_width(png, info));
        image.height = static_cast<int>(png_get_image_height(png, info));
        png_colorp colours = nullptr;
        int count = 0;
        png_get_PLTE(png, info, &colours, &count);
        image.palette.clear();
        for (int i = 0; i < count; ++i) image.palette.push_back({colours[i].red, colours[i].green, colours[i].blue});
        image.pixels.assign(static_cast<std::size_t>(image.width * image.height), 0);
        // Each row is decoded straight into its slice of pixels, which starts at r * width.
        for (int r = 0; r < image.height; ++r) png_read_row(png, image.pixels.data() + r * image.width, nullptr);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return indexed;
}
