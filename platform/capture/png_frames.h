// Frame capture to indexed-colour PNG files: pixel values are the palette
// indices exactly, the PNG palette is the DAC in force (6-bit levels widened
// to 8 bits). Every file is written whole or not at all (OutputFile).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "platform/output/output_file.h"

namespace platform {

// Writes one 320x200 indexed PNG to file's stream, without committing it.
// On failure returns false and sets reason (the cause alone, such as "No
// space left on device").
bool write_indexed_png(OutputFile& file, const std::uint8_t* pixels, const Palette& palette,
                       std::string& reason);

// Writes one 320x200 indexed PNG to path, whole or not at all. On failure
// returns false and sets error to "cannot write PATH: REASON".
bool save_indexed_png(const std::string& path, const std::uint8_t* pixels, const Palette& palette,
                      OutputOptions options, std::string& error);

// Makes dir ready for a run's frames: it must be an empty folder or
// missing (then it is created, with any missing parents), and a file must
// be creatable in it. Nothing else in it is created or changed. On failure
// returns false and sets error to a one-line reason.
class FrameDir {
public:
    explicit FrameDir(std::string dir) : dir_(std::move(dir)) {}
    // Removes the folders prepare() created if they are still empty and
    // keep() was not called (an input that fails leaves no new folder).
    ~FrameDir();
    FrameDir(const FrameDir&) = delete;
    FrameDir& operator=(const FrameDir&) = delete;
    bool prepare(std::string& error);
    void keep() { created_.clear(); }

private:
    std::string dir_;
    std::vector<std::string> created_;  // outermost first
};

// Writes every frame as DIR/frame-NNNN.png, numbered from 0000, each whole
// or not at all (not fsynced: frames are cheap to redo). After the first
// failure it writes no more and finish() reports it; the frames written
// before stay.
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
