#include "platform/capture/png_image.h"

#include "platform/capture/png_frames.h"

namespace platform {

// Writes one indexed PNG through a libpng write struct that is already set up: a header sized by
// scale, a full 256-entry palette, then every row repeated scale times, and finally the end.
void put_indexed_png(png_structp png, png_infop info, const std::uint8_t* pixels,
                     const Palette& palette, int scale, std::uint8_t* wide) {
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
        // At scale 1 the source row is written directly and wide is never touched; otherwise wide
        // must hold 320 * scale bytes.
        if (scale != 1) {
            widen_row(row, scale, wide);
            row = wide;
        }
        // With scale 3, each of the 200 rows is written three times, 600 rows in all, matching the
        // height given to png_set_IHDR.
        for (int k = 0; k < scale; ++k) png_write_row(png, const_cast<png_bytep>(row));
    }
    png_write_end(png, nullptr);
}

}  // namespace platform
