// Capture files in the browser build: libpng and giflib are not built for
// the web, so the command line's capture options end with an output error
// here. The page saves PNG and GIF files itself, from what it shows.
#include "platform/capture/gif_recorder.h"
#include "platform/capture/numbered_save.h"
#include "platform/capture/png_frames.h"
#include "platform/capture/timed_gif.h"

namespace platform {
namespace {

const char kNoPngFiles[] = "PNG files are not written in the browser build (use \"save PNG\")";
const char kNoGifFiles[] = "GIF files are not written in the browser build (use \"record GIF\")";

}  // namespace

bool write_indexed_png(OutputFile& /*file*/, const std::uint8_t* /*pixels*/,
                       const Palette& /*palette*/, std::string& reason) {
    reason = kNoPngFiles;
    return false;
}

bool save_indexed_png(const std::string& /*path*/, const std::uint8_t* /*pixels*/,
                      const Palette& /*palette*/, OutputOptions /*options*/, std::string& error) {
    error = kNoPngFiles;
    return false;
}

FrameDir::~FrameDir() = default;

bool FrameDir::prepare(std::string& error) {
    error = kNoPngFiles;
    return false;
}

void PngFrameDir::frame(const std::uint8_t* /*pixels*/, const Palette& /*palette*/) {
    error_ = kNoPngFiles;
}

int loop_frame_delay(long /*n*/) { return 0; }

GifRecorder::~GifRecorder() = default;

bool GifRecorder::prepare() {
    error_ = kNoGifFiles;
    return false;
}

void GifRecorder::frame(const std::uint8_t* /*pixels*/, const Palette& /*palette*/) {
    ++seen_;
    error_ = kNoGifFiles;
}

bool GifRecorder::finish() {
    error_ = kNoGifFiles;
    return false;
}

std::vector<std::uint8_t> encode_indexed_png(const std::uint8_t* /*pixels*/,
                                             const Palette& /*palette*/) {
    return {};
}

std::string numbered_name(long n, const std::string& extension) {
    return "polyspin-" + std::to_string(n) + extension;
}

std::string save_numbered(const std::vector<std::uint8_t>& /*bytes*/, const std::string& extension,
                          long& /*next*/, std::string& error) {
    error = extension == ".gif" ? kNoGifFiles : kNoPngFiles;
    return {};
}

TimedGifRecorder::TimedGifRecorder(std::function<double()> now, std::string path)
    : now_(std::move(now)), path_(std::move(path)) {}

TimedGifRecorder::~TimedGifRecorder() = default;

void TimedGifRecorder::frame(const std::uint8_t* /*pixels*/, const Palette& /*palette*/) {
    error_ = kNoGifFiles;
}

bool TimedGifRecorder::finish() {
    error_ = kNoGifFiles;
    return false;
}

}  // namespace platform
