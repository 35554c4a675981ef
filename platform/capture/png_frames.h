// Frame capture to indexed-colour PNG files: pixel values are the palette
// indices exactly, the PNG palette is the DAC in force (6-bit levels widened
// to 8 bits).
#pragma once

#include <cstdint>
#include <string>

#include "platform/machine.h"

namespace platform {

// Writes one indexed PNG of the 320x200 pixels, each pixel scale x scale
// (nearest neighbour; 1: exactly 320x200). On failure returns false and
// sets error.
bool write_indexed_png(const std::string& path, const std::uint8_t* pixels,
                       const Palette& palette, std::string& error, int scale = 1);

// Row r of the picture scale times wider: every pixel repeated scale times.
void widen_row(const std::uint8_t* row, int scale, std::uint8_t* out);

// Checks that dir exists or can be created, and that a file can be written
// there. On failure returns false and sets error to a one-line reason.
bool prepare_frame_dir(const std::string& dir, std::string& error);

// Writes every frame as DIR/frame-NNNN.png, numbered from 0000. After the
// first failure it writes no more and finish() reports it.
class PngFrameDir final : public FrameSink {
public:
    explicit PngFrameDir(std::string dir, int scale = 1) : dir_(std::move(dir)), scale_(scale) {}
    void frame(const std::uint8_t* pixels, const Palette& palette) override;
    bool finish() override { return error_.empty(); }
    const std::string& error() const { return error_; }
    int frames_written() const { return next_; }

private:
    std::string dir_;
    int scale_;
    int next_ = 0;
    std::string error_;
};

}  // namespace platform
