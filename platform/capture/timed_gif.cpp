/*
 * Records frames as a GIF built in memory: giflib emits its bytes through write_bytes into bytes_.
 * Each new picture waits in pending_ until a different picture arrives or finish() runs, so its
 * delay is known when it is written. The first written image opens the GIF and fixes global_.
 * Delays are counted in hundredths from origin_, and pending_start_ advances by each delay
 * written, so rounding never adds up. The first failure stays in error_ and stops later frames;
 * finish() ends the GIF and, when a path was named, writes every byte through an OutputFile.
 */
#include "platform/capture/timed_gif.h"

#include <gif_lib.h>

#include <algorithm>
#include <cmath>

#include "platform/capture/gif_image.h"
#include "platform/output/output_file.h"

namespace platform {

TimedGifRecorder::TimedGifRecorder(std::function<double()> now, std::string path)
    : now_(std::move(now)), path_(std::move(path)) {}

TimedGifRecorder::~TimedGifRecorder() {
    if (gif_) EGifCloseFile(gif_, nullptr);
}

int TimedGifRecorder::write_bytes(GifFileType* gif, const std::uint8_t* data, int length) {
    // open() hands this to open_gif with write_bytes, so UserData is read back as the recorder;
    // returning length tells giflib every byte was taken.
    auto* self = static_cast<TimedGifRecorder*>(gif->UserData);
    self->bytes_.insert(self->bytes_.end(), data, data + length);
    return length;
}

void TimedGifRecorder::fail(const std::string& what) {
    // Only the first failure is kept; finish() prefixes it with the path.
    if (error_.empty()) error_ = what;
}

bool TimedGifRecorder::open(const Palette& palette) {
    const char* why = nullptr;
    if (!open_gif(gif_, this, write_bytes, palette, 1, why)) {
        fail(why);
        return false;
    }
    global_ = palette;
    return true;
}

void TimedGifRecorder::write_image(const std::uint8_t* pixels, const Palette& palette, int delay) {
    // The GIF is opened lazily, by the first image, whose palette becomes global_; if opening
    // fails nothing is written and error_ blocks all later frames.
    if (!gif_ && !open(palette)) return;
    std::vector<GifPixelType> row;
    if (!put_gif_image(gif_, pixels, palette, global_, delay, 1, row)) {
        fail(GifErrorString(gif_->Error));
        return;
    }
    ++images_;
    delays_.push_back(delay);
}

// Writes the waiting image, held until end (hundredths since the first
// image), at least kMinGifDelay.
void TimedGifRecorder::flush_pending(long end_hundredths) {
    // Example: pending_start_ 0 and end 13 give delay 13, and the next image counts from 13, so
    // its delay comes from the rounded total rather than its own rounded span. From finish() the
    // span can be shorter, and 2 is then used.
    const long delay = std::max<long>(kMinGifDelay, end_hundredths - pending_start_);
    // 65535 is the largest value the GIF's 16-bit delay field holds; pending_start_ still advances
    // by the unclamped delay.
    write_image(pending_.data(), pending_palette_, static_cast<int>(std::min<long>(delay, 65535)));
    pending_start_ += delay;
    pending_.clear();
}

void TimedGifRecorder::frame(const std::uint8_t* pixels, const Palette& palette) {
    if (finished_ || !error_.empty()) return;
    const double t = now_();
    // Very first frame: the clock origin is taken here, so the first image starts at 0.
    if (pending_.empty() && images_ == 0) {
        origin_ = t;
        pending_start_ = 0;
    } else if (!pending_.empty()) {
        // An unchanged picture only lengthens the waiting image's hold.
        if (palette == pending_palette_ && std::equal(pending_.begin(), pending_.end(), pixels)) return;
        const long end = std::lround((t - origin_) * 100.0);
        // Shown for less than the shortest delay: the new picture takes its
        // place.
        if (end - pending_start_ >= kMinGifDelay) flush_pending(end);
    }
    pending_.assign(pixels, pixels + kScreenBytes);
    pending_palette_ = palette;
}

bool TimedGifRecorder::finish() {
    if (finished_) return error_.empty();
    finished_ = true;
    // The last image is held until the moment finish() runs.
    if (!pending_.empty() && error_.empty()) flush_pending(std::lround((now_() - origin_) * 100.0));
    if (images_ == 0 && error_.empty()) {
        // No frame at all: one black image, so that the file is a picture.
        pending_.assign(kScreenBytes, 0);
        pending_palette_ = Palette{};
        // end 0 with pending_start_ 0 gives the minimum delay of 2.
        flush_pending(0);
    }
    if (gif_) {
        int code = 0;
        if (EGifCloseFile(gif_, &code) != GIF_OK) fail(GifErrorString(code));
        gif_ = nullptr;
    }
    if (!error_.empty()) {
        error_ = "cannot write " + (path_.empty() ? std::string("the recording") : path_) + ": " + error_;
        return false;
    }
    // No path: bytes() holds the finished GIF.
    if (path_.empty()) return true;
    std::string reason;
    auto file = OutputFile::create(path_, &reason);
    // The whole GIF goes out in one write and a commit, so a failure leaves the target as it was.
    if (!file || !file->write(bytes_.data(), bytes_.size()) || !file->commit(&reason)) {
        error_ = "cannot write " + path_ + ": " + reason;
        return false;
    }
    return true;
}

}  // namespace platform
