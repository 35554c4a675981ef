// Frame capture to indexed-colour PNG files: pixel values are the palette
// indices exactly, the PNG palette is the DAC in force (6-bit levels widened
// to 8 bits).
#pragma once

#include <cstdint>
#include <string>

#include "platform/machine.h"

namespace platform {

// Writes one 320x200 indexed PNG. On failure returns false and sets error.
bool write_indexed_png(const std::string& path, const std::uint8_t* pixels,
                       const Palette& palette, std::string& error);

// Checks that dir exists or can be created, and that a file can be written
// there. On failure returns false and sets error to a one-line reason.
bool prepare_frame_dir(const std::string& dir, std::string& error);

// Writes every frame as DIR/frame-NNNN.png, numbered from 0000. After the
// first failure it writes no more and finish() reports it.
class PngFrameDir final : public FrameSink {
public:
    explicit PngFrameDir(std::string dir) : dir_(std::move(dir)) {}
    void frame(const std::uint8_t* pixels, const Palette& palette) override;
    bool finish() override { return error_.empty(); }
    const std::string& error() const { return error_; }
    int frames_written() const { return next_; }

private:
    std::string dir_;
    int next_ = 0;
    std::string error_;
};

}  // namespace platform
