/*
 * Fits the picture's aspect ratio into a w x h area, rounding sides to the nearest pixel, then
 * centres it; products are taken in 64-bit integers.
 */
#include "platform/view_geometry.h"

namespace platform {

Rect picture_rect(int w, int h, PixelAspect aspect) {
    if (w <= 0 || h <= 0) return {};
    const long long aw = picture_aspect_w(aspect);
    const long long ah = picture_aspect_h(aspect);
    Rect r;
    // Cross-multiplying picks the side that limits the fit. For example, 320x200 at 4:3 fails this
    // test, so h stays 200 and w = (128000 + 240) / 480 = 267; adding aw or ah rounds to the
    // nearest pixel.
    if (static_cast<long long>(w) * ah <= static_cast<long long>(h) * aw) {
        r.w = w;
        r.h = static_cast<int>((2LL * w * ah + aw) / (2 * aw));
    } else {
        r.h = h;
        r.w = static_cast<int>((2LL * h * aw + ah) / (2 * ah));
    }
    if (r.w < 1) r.w = 1;
    if (r.h < 1) r.h = 1;
    if (r.w > w) r.w = w;
    if (r.h > h) r.h = h;
    r.x = (w - r.w) / 2;
    r.y = (h - r.h) / 2;
    return r;
}

}  // namespace platform
