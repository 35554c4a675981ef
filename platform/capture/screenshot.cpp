/*
 * Keeps a copy of each frame handed to it, replacing the previous copy, and at finish() writes
 * only the last one as an indexed PNG through an OutputFile, which changes the target only on
 * commit. prepare() may open the temporary early; otherwise finish() opens it, and finish() runs
 * its work once.
 */
#include "platform/capture/screenshot.h"

#include "platform/capture/png_frames.h"

namespace platform {

bool Screenshot::prepare() {
    // A file opened by an earlier prepare() is reused when finish() calls again.
    if (file_) return true;
    std::string reason;
    file_ = OutputFile::create(path_, &reason);
    if (!file_) error_ = "cannot write " + path_ + ": " + reason;
    return file_ != nullptr;
}

void Screenshot::frame(const std::uint8_t* pixels, const Palette& palette) {
    pixels_.assign(pixels, pixels + kScreenBytes);
    palette_ = palette;
}

bool Screenshot::finish() {
    if (finished_) return error_.empty();
    finished_ = true;
    if (pixels_.empty()) {
        file_.reset();  // nothing shown: the target stays as it was
        return error_.empty();
    }
    if (!prepare()) return false;
    std::string reason;
    // A failed write or a failed commit gives the same message form as prepare(); in both cases
    // file_.reset() below discards the temporary.
    if (!write_indexed_png(*file_, pixels_.data(), palette_, reason) || !file_->commit(&reason)) {
        error_ = "cannot write " + path_ + ": " + reason;
    }
    file_.reset();
    return error_.empty();
}

}  // namespace platform
