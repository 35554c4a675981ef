#include "display/blit.h"

#include <array>
#include <cstring>

#include "display/vga.h"

namespace {

// The visible part of an image: w bytes from each of h rows, the first at
// image offset s and target offset d; rows then advance by the image width
// and by the surface width. All in 64 bits, so that no position or size can
// overflow on the way.
struct Visible {
    std::int64_t s = 0, d = 0, w = 0, h = 0;
};

// Clipping against the 320x200 surface. False when nothing is visible.
bool clip(std::int32_t column, std::int32_t row, std::int32_t width, std::int32_t height,
          Visible& v) {
    if (width < 1 || height < 1) return false;
    const std::int64_t x = column, y = row, W = width, H = height;
    std::int64_t c = 0;  // columns cut on the left
    v.w = W;
    v.h = H;
    v.s = 0;
    v.d = y * kSurfaceWidth + x;
    if (x < 0) {
        if (-x >= W) return false;  // at -x == W the visible width is 0
        c = -x;
        v.w = W - c;
    }
    if (y < 0) {
        if (-y >= H) return false;
        // Skip the rows above the surface: d then addresses row 0.
        v.h = H + y;
        v.s += W * -y;
        v.d += kSurfaceWidth * -y;
    }
    if (y >= kSurfaceHeight || x >= kSurfaceWidth) return false;
    if (x + W > kSurfaceWidth) v.w = x >= 0 ? kSurfaceWidth - x : kSurfaceWidth;
    if (y + H >= kSurfaceHeight) v.h = y >= 0 ? kSurfaceHeight - y : kSurfaceHeight;
    v.s += c;
    v.d += c;
    return true;
}

// w / 4 32-bit moves, then w mod 4 byte moves.
void copy_row(std::uint8_t* dst, const std::uint8_t* src, std::int64_t w) {
    for (; w >= 4; w -= 4, dst += 4, src += 4) std::memcpy(dst, src, 4);
    for (; w > 0; --w) *dst++ = *src++;
}

// The image is read 32 bits at a time; each byte is stored, lowest address
// first, only when it is not 0. The last 0..3 bytes go one at a time.
void copy_row_masked(std::uint8_t* dst, const std::uint8_t* src, std::int64_t w) {
    for (; w >= 4; w -= 4, dst += 4, src += 4) {
        std::array<std::uint8_t, 4> word;
        std::memcpy(word.data(), src, 4);
        for (int k = 0; k < 4; ++k) {
            if (word[k] != 0) dst[k] = word[k];
        }
    }
    for (; w > 0; --w, ++dst, ++src) {
        if (*src != 0) *dst = *src;
    }
}

template <typename RowCopy>
void blit(const std::uint8_t* source, std::int32_t column, std::int32_t row, std::int32_t width,
          std::int32_t height, RowCopy copy) {
    std::uint8_t* target = vga_target();
    Visible v;
    if (!target || !clip(column, row, width, height, v)) return;
    for (std::int64_t r = 0; r < v.h; ++r) {
        copy(target + v.d, source + v.s, v.w);
        v.s += width;  // the full image width, whatever was cut
        v.d += kSurfaceWidth;
    }
}

}  // namespace

void vga_blit(const std::uint8_t* source, std::int32_t column, std::int32_t row,
              std::int32_t width, std::int32_t height) {
    blit(source, column, row, width, height, copy_row);
}

void vga_blit_masked(const std::uint8_t* source, std::int32_t column, std::int32_t row,
                     std::int32_t width, std::int32_t height) {
    blit(source, column, row, width, height, copy_row_masked);
}
