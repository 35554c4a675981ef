#include "platform/capture/screenshot.h"

#include "platform/capture/png_frames.h"

namespace platform {

void Screenshot::frame(const std::uint8_t* pixels, const Palette& palette) {
    pixels_.assign(pixels, pixels + kScreenBytes);
    palette_ = palette;
}

bool Screenshot::finish() {
    if (finished_ || pixels_.empty()) return error_.empty();
    finished_ = true;
    write_indexed_png(path_, pixels_.data(), palette_, error_, scale_);
    return error_.empty();
}

}  // namespace platform
