// The last frame shown, kept as an indexed PNG when the run is over.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/machine.h"

namespace platform {

class Screenshot final : public FrameSink {
public:
    explicit Screenshot(std::string path, int scale = 1) : path_(std::move(path)), scale_(scale) {}
    void frame(const std::uint8_t* pixels, const Palette& palette) override;
    // Writes the last frame (if any frame was shown). False on failure.
    bool finish() override;
    const std::string& error() const { return error_; }

private:
    std::string path_;
    int scale_;
    std::vector<std::uint8_t> pixels_;
    Palette palette_{};
    bool finished_ = false;
    std::string error_;
};

}  // namespace platform
