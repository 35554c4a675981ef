// The last frame shown, kept as an indexed PNG when the run is over.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "platform/output/output_file.h"

namespace platform {

class Screenshot final : public FrameSink {
public:
    explicit Screenshot(std::string path) : path_(std::move(path)) {}
    // Opens the file's temporary now, so that a name that cannot be written
    // is reported before the run (otherwise finish() opens it). False, with
    // "cannot write PATH: REASON" in error(), on failure.
    bool prepare();
    void frame(const std::uint8_t* pixels, const Palette& palette) override;
    // Writes the last frame, if any frame was shown (otherwise the target
    // is left as it was), and puts the file in place. False on failure.
    bool finish() override;
    const std::string& error() const { return error_; }

private:
    std::string path_;
    std::unique_ptr<OutputFile> file_;
    std::vector<std::uint8_t> pixels_;
    Palette palette_{};
    bool finished_ = false;
    std::string error_;
};

}  // namespace platform
