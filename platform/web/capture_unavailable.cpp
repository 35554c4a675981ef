// Capture files in the browser build: libpng and giflib are not built for
// the web, so the command line's capture options end with an output error
// here. The page saves PNG and GIF files itself, from what it shows.
#include "platform/capture/gif_recorder.h"
#include "platform/capture/png_frames.h"

namespace platform {
namespace {

const char kNoPngFiles[] = "PNG files are not written in the browser build (use \"save PNG\")";
const char kNoGifFiles[] = "GIF files are not written in the browser build (use \"record GIF\")";

}  // namespace

bool write_indexed_png(const std::string& /*path*/, const std::uint8_t* /*pixels*/,
                       const Palette& /*palette*/, std::string& error) {
    error = kNoPngFiles;
    return false;
}

bool prepare_frame_dir(const std::string& /*dir*/, std::string& error) {
    error = kNoPngFiles;
    return false;
}

void PngFrameDir::frame(const std::uint8_t* /*pixels*/, const Palette& /*palette*/) {
    error_ = kNoPngFiles;
}

int loop_frame_delay(long /*n*/) { return 0; }

GifRecorder::~GifRecorder() = default;

void GifRecorder::frame(const std::uint8_t* /*pixels*/, const Palette& /*palette*/) {
    ++seen_;
    error_ = kNoGifFiles;
}

bool GifRecorder::finish() {
    error_ = kNoGifFiles;
    return false;
}

}  // namespace platform
