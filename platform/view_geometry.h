// Where the 320x200 picture lands on a visible display.
#pragma once

#include "platform/backend.h"

namespace platform {

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
    bool operator==(const Rect&) const = default;
};

// The picture's shape in square display pixels: 4:3 on a monitor of the
// time (320 x 240), 16:10 with square pixels (320 x 200).
constexpr int picture_aspect_w(PixelAspect) { return 320; }
constexpr int picture_aspect_h(PixelAspect a) { return a == PixelAspect::square ? 200 : 240; }

// The largest rectangle of the picture's shape inside an area of w x h
// square pixels, centred (letterboxed or pillarboxed); sides rounded to the
// nearest pixel. Empty for an empty area.
Rect picture_rect(int w, int h, PixelAspect aspect);

// The source pixel (column or row) shown at display position i of a
// picture side `size` long that stands for `source` pixels: nearest
// neighbour, sampled at the centre of the display pixel.
constexpr int source_index(int i, int size, int source) {
    const long long s = (2LL * i + 1) * source / (2LL * size);
    return s < source ? static_cast<int>(s) : source - 1;
}

}  // namespace platform
