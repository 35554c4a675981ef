// The animation as an animated GIF: one image per frame that reached the
// screen, each with the palette in force (6-bit DAC levels widened to 8
// bits) and the pixel values as palette indices, exactly.
//
// Timing is the 70 Hz refresh of the 320x200 mode whether or not the run
// was paced: GIF delays are whole hundredths, so loop frame n is held for
// round(n * P) - round((n - 1) * P) hundredths with P = 100 / refresh rate,
// a mix of 1 and 2 that keeps the total duration right. The still frame
// (the first frame) is held for one second.
//
// A turntable keeps loop frames 1 to 180 only and loops forever: the spin's
// three angles are back at their start after 180 loop frames, so the loop
// is seamless. Otherwise every frame is kept and the GIF plays once. A file
// always holds at least one image: a turntable run that showed no loop frame
// keeps the still frame.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "platform/output/output_file.h"

struct GifFileType;

namespace platform {

// Loop frames after which the spin's angles repeat (-2, +4 and -6 degrees a
// frame are all whole turns after 180 frames).
constexpr int kTurntableFrames = 180;
constexpr int kStillFrameHold = 100;  // hundredths of a second

// The delay of loop frame n (n >= 1), in hundredths of a second.
int loop_frame_delay(long n);

class GifRecorder final : public FrameSink {
public:
    GifRecorder(std::string path, bool turntable) : path_(std::move(path)), turntable_(turntable) {}
    ~GifRecorder() override;
    GifRecorder(const GifRecorder&) = delete;
    GifRecorder& operator=(const GifRecorder&) = delete;

    // Opens the file's temporary now, so that a name that cannot be written
    // is reported before the run (otherwise the first frame opens it).
    // False, with "cannot write PATH: REASON" in error(), on failure.
    bool prepare();
    void frame(const std::uint8_t* pixels, const Palette& palette) override;
    // Writes the end of the GIF and puts the file in place, whole. False on
    // a write failure (the target is then left as it was). A recorder
    // destroyed unfinished leaves the target as it was.
    bool finish() override;
    const std::string& error() const { return error_; }
    // Images written so far.
    long images() const { return images_; }
    // Loop frames seen so far (frames after the still frame).
    long loop_frames_seen() const { return seen_ > 0 ? seen_ - 1 : 0; }

private:
    bool open(const Palette& palette);
    void write_image(const std::uint8_t* pixels, const Palette& palette, int delay);
    void fail(const std::string& what);
    static int write_bytes(GifFileType* gif, const std::uint8_t* data, int length);

    std::string path_;
    bool turntable_;
    std::unique_ptr<OutputFile> file_;
    GifFileType* gif_ = nullptr;
    Palette global_{};
    long seen_ = 0;    // frames handed over, the still frame included
    long images_ = 0;  // images written
    bool finished_ = false;
    std::string error_;
    std::vector<std::uint8_t> row_;
    std::vector<std::uint8_t> still_;  // turntable: the still frame
    Palette still_palette_{};
};

}  // namespace platform
