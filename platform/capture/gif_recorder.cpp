#include "platform/capture/gif_recorder.h"

#include <gif_lib.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>

#include "platform/capture/gif_image.h"
#include "platform/capture/png_frames.h"

namespace platform {
namespace {

// Hundredths of a second per refresh of the 320x200 mode.
constexpr double kFrameHundredths = 100.0 / kRefreshHz;

long elapsed_hundredths(long frames) {
    return std::lround(static_cast<double>(frames) * kFrameHundredths);
}

}  // namespace

int loop_frame_delay(long n) {
    return static_cast<int>(elapsed_hundredths(n + 1) - elapsed_hundredths(n - 1));
}

GifRecorder::~GifRecorder() {
    if (gif_) EGifCloseFile(gif_, nullptr);
}

int GifRecorder::write_bytes(GifFileType* gif, const std::uint8_t* data, int length) {
    auto* self = static_cast<GifRecorder*>(gif->UserData);
    if (!self->file_) return 0;
    return static_cast<int>(std::fwrite(data, 1, static_cast<std::size_t>(length), self->file_->stream()));
}

void GifRecorder::fail(const std::string& what) {
    // A failed write has its own reason; giflib's says only that it failed.
    const int cause = file_ ? file_->write_errno() : 0;
    if (error_.empty()) error_ = "cannot write " + path_ + ": " + (cause != 0 ? std::strerror(cause) : what);
}

bool GifRecorder::prepare() {
    if (file_) return true;
    std::string reason;
    file_ = OutputFile::create(path_, &reason);
    if (!file_) fail(reason);
    return file_ != nullptr;
}

bool GifRecorder::open(const Palette& palette) {
    if (!prepare()) return false;
    const char* why = nullptr;
    if (!open_gif(gif_, this, write_bytes, palette, scale_, why)) {
        fail(why);
        return false;
    }
    global_ = palette;
    if (turntable_) {
        // Application extension NETSCAPE2.0, sub-block 1: loop count 0
        // (for ever).
        static const std::uint8_t kLoop[3] = {1, 0, 0};
        if (EGifPutExtensionLeader(gif_, APPLICATION_EXT_FUNC_CODE) != GIF_OK ||
            EGifPutExtensionBlock(gif_, 11, "NETSCAPE2.0") != GIF_OK ||
            EGifPutExtensionBlock(gif_, 3, kLoop) != GIF_OK ||
            EGifPutExtensionTrailer(gif_) != GIF_OK) {
            fail(GifErrorString(gif_->Error));
            return false;
        }
    }
    return true;
}

void GifRecorder::write_image(const std::uint8_t* pixels, const Palette& palette, int delay) {
    if (!put_gif_image(gif_, pixels, palette, global_, delay, scale_, row_)) {
        fail(GifErrorString(gif_->Error));
        return;
    }
    if (file_->write_errno() != 0) {
        fail("write failed");
        return;
    }
    ++images_;
}

void GifRecorder::frame(const std::uint8_t* pixels, const Palette& palette) {
    const long n = seen_++;  // 0: the still frame, then loop frame n
    if (finished_ || !error_.empty()) return;
    if (turntable_ && n == 0) {
        // Kept in case the run shows no loop frame at all.
        still_.assign(pixels, pixels + kScreenBytes);
        still_palette_ = palette;
    }
    if (n > 0 && !recorded_loop_frame(n)) return;
    if (turntable_ && (n < 1 || n > kTurntableFrames)) return;
    if (!gif_ && !open(palette)) return;
    write_image(pixels, palette, n == 0 ? kStillFrameHold : loop_frame_delay(n));
}

bool GifRecorder::finish() {
    if (finished_) return error_.empty();
    finished_ = true;
    if (images_ == 0 && error_.empty()) {
        // A turntable without loop frames keeps the still frame, so that
        // the file is still a picture; with no frame at all it is black.
        if (still_.empty()) {
            still_.assign(kScreenBytes, 0);
            still_palette_ = Palette{};
        }
        if (gif_ || open(still_palette_)) write_image(still_.data(), still_palette_, kStillFrameHold);
    }
    if (gif_) {
        int code = 0;
        if (EGifCloseFile(gif_, &code) != GIF_OK) fail(GifErrorString(code));
        gif_ = nullptr;
    }
    std::string reason;
    if (file_ && error_.empty() && !file_->commit(&reason)) fail(reason);
    file_.reset();
    return error_.empty();
}

}  // namespace platform
