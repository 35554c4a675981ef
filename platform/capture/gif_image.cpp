/*
 * Builds the GIF pieces the recorders share, using giflib: a 256-entry colour map made from the
 * palette, the file header with its logical screen, and one scaled image with its graphics control
 * block. colour_map's result is owned through MapDeleter, so the map is freed on every return
 * path.
 */
#include "platform/capture/gif_image.h"

#include <memory>

#include "platform/capture/png_frames.h"

namespace platform {
namespace {

struct MapDeleter {
    void operator()(ColorMapObject* m) const { GifFreeMapObject(m); }
};

// The palette holds three levels per entry, in the order red, green, blue, so entry 5 reads bytes
// 15, 16 and 17; callers check for a null map.
std::unique_ptr<ColorMapObject, MapDeleter> colour_map(const Palette& palette) {
    GifColorType colours[256];
    for (int i = 0; i < 256; ++i) {
        colours[i].Red = widen_level(palette[i * 3]);
        colours[i].Green = widen_level(palette[i * 3 + 1]);
        colours[i].Blue = widen_level(palette[i * 3 + 2]);
    }
    return std::unique_ptr<ColorMapObject, MapDeleter>(GifMakeMapObject(256, colours));
}

}  // namespace

bool open_gif(GifFileType*& gif, void* user, OutputFunc write, const Palette& palette, int scale,
              const char*& error) {
    int code = 0;
    gif = EGifOpen(user, write, &code);
    if (!gif) {
        error = GifErrorString(code);
        return false;
    }
    // True selects the 89a version, which the graphics control extension written before each image
    // needs.
    EGifSetGifVersion(gif, true);
    auto map = colour_map(palette);
    // The screen is 320 * scale by 200 * scale, so scale 3 gives 960x600; 8 is the colour
    // resolution and 0 the background index.
    if (!map || EGifPutScreenDesc(gif, kScreenWidth * scale, kScreenHeight * scale, 8, 0, map.get()) != GIF_OK) {
        error = GifErrorString(gif->Error);
        return false;
    }
    return true;
}

bool put_gif_image(GifFileType* gif, const std::uint8_t* pixels, const Palette& palette,
                   const Palette& global, int delay, int scale, std::vector<GifPixelType>& row) {
    GraphicsControlBlock gcb{};
    gcb.DisposalMode = DISPOSE_DO_NOT;
    gcb.UserInputFlag = false;
    gcb.DelayTime = delay;
    gcb.TransparentColor = NO_TRANSPARENT_COLOR;
    GifByteType extension[4];
    EGifGCBToExtension(&gcb, extension);
    std::unique_ptr<ColorMapObject, MapDeleter> local;
    // local stays null when palette equals global, so the image carries no local table.
    if (palette != global) local = colour_map(palette);
    const int width = kScreenWidth * scale;
    if (EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, extension) != GIF_OK ||
        EGifPutImageDesc(gif, 0, 0, width, kScreenHeight * scale, false, local.get()) != GIF_OK) {
        return false;
    }
    // EGifPutLine takes a writable line: it gets a copy, widened.
    row.resize(static_cast<std::size_t>(width));
    // Each source row is widened once and then written scale times, which gives scale x scale
    // blocks; with scale 2, a row becomes two identical 640-pixel lines.
    for (int r = 0; r < kScreenHeight; ++r) {
        widen_row(pixels + r * kScreenWidth, scale, row.data());
        for (int k = 0; k < scale; ++k) {
            if (EGifPutLine(gif, row.data(), width) != GIF_OK) return false;
        }
    }
    return true;
}

}  // namespace platform
