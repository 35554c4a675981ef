// An animated GIF of an interactive session, timed by the clock: an image
// is added only when the picture (pixels or palette) changes, and each
// image is held for the wall-clock time until the next change. GIF delays
// are whole hundredths: an image's delay is the rounded time of the next
// change since the first image less the delays already written (rounded
// cumulatively, so the total stays true), and never less than 2 hundredths
// (browsers play shorter delays slowly): a change that comes sooner
// replaces the image still waiting to be written. The last image is held
// until finish() (at least 2 hundredths). Nothing is added while nothing
// changes, so a paused picture is one image.
//
// The GIF is built in memory; finish() writes it to the file, if one was
// named, whole or not at all.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/machine.h"

struct GifFileType;

namespace platform {

class TimedGifRecorder final : public FrameSink {
public:
    // now: seconds on any fixed origin. path: the file finish() writes;
    // empty to keep the bytes in memory only (bytes()).
    TimedGifRecorder(std::function<double()> now, std::string path = {});
    ~TimedGifRecorder() override;
    TimedGifRecorder(const TimedGifRecorder&) = delete;
    TimedGifRecorder& operator=(const TimedGifRecorder&) = delete;

    void frame(const std::uint8_t* pixels, const Palette& palette) override;
    // Writes the image still waiting and the end of the GIF, then the file
    // when one was named. False on a failure (error() says why). Once only.
    bool finish() override;

    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    const std::string& error() const { return error_; }
    long images() const { return images_; }
    // The delays written so far, in hundredths.
    const std::vector<int>& delays() const { return delays_; }

private:
    void flush_pending(long end_hundredths);
    bool open(const Palette& palette);
    void write_image(const std::uint8_t* pixels, const Palette& palette, int delay);
    void fail(const std::string& what);
    static int write_bytes(GifFileType* gif, const std::uint8_t* data, int length);

    std::function<double()> now_;
    std::string path_;
    GifFileType* gif_ = nullptr;
    std::vector<std::uint8_t> bytes_;
    Palette global_{};
    // The image waiting for its delay: its picture and where it starts, in
    // hundredths since the first image.
    std::vector<std::uint8_t> pending_;
    Palette pending_palette_{};
    long pending_start_ = 0;
    double origin_ = 0.0;
    long images_ = 0;
    std::vector<int> delays_;
    bool finished_ = false;
    std::string error_;
};

// The smallest delay written, in hundredths of a second.
constexpr int kMinGifDelay = 2;

}  // namespace platform
