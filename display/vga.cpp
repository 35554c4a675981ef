/*
 * Keeps three file-local pointers (the video memory, the caller's offscreen buffer and the current
 * drawing target) and works on them through the platform machine. vga_open must run first: until
 * then the target is null, and clear, plot and hline return without writing. The drawing calls
 * write only the target. vga_show always copies offscreen to screen. The palette calls write the
 * DAC ports directly, so they work whatever the target is.
 */
#include "display/vga.h"

#include <algorithm>
#include <cstring>

#include "platform/machine.h"

namespace {

struct Surfaces {
    std::uint8_t* screen = nullptr;
    std::uint8_t* offscreen = nullptr;
    std::uint8_t* target = nullptr;
};
// All three pointers stay null until vga_open. The target is always equal to either screen or
// offscreen.
Surfaces state;

// Lets every memset and memcpy of kSurfaceBytes cover exactly the machine's video memory.
static_assert(kSurfaceBytes == platform::kScreenBytes);

}  // namespace

void vga_open(std::uint8_t* buffer) {
    platform::Machine& m = platform::machine();
    m.set_video_mode(platform::kModeGraphics);
    state.screen = m.video_memory();
    state.offscreen = buffer;
    state.target = state.screen;
    std::memset(state.offscreen, 0, kSurfaceBytes);
    std::memset(state.screen, 0, kSurfaceBytes);
}

// The pointers are left set, so drawing after close still writes video memory and the buffer.
void vga_close() { platform::machine().set_video_mode(platform::kModeText); }

// Any non-zero value selects the offscreen buffer, whether it is 1, -1 or 7.
void vga_select(std::int32_t which) { state.target = which == 0 ? state.screen : state.offscreen; }

void vga_wait_retrace() {
    platform::Machine& m = platform::machine();
    // The first loop waits out a retrace already in progress, so the second loop returns at the
    // start of a fresh one.
    while (m.port_in(platform::kPortInputStatus) & platform::kRetraceBit) {
    }
    while (!(m.port_in(platform::kPortInputStatus) & platform::kRetraceBit)) {
    }
}

void vga_show() {
    vga_wait_retrace();
    std::memcpy(state.screen, state.offscreen, kSurfaceBytes);
    platform::machine().frame_shown();
}

void vga_clear(std::int32_t colour) {
    if (!state.target) return;
    std::memset(state.target, static_cast<std::uint8_t>(colour), kSurfaceBytes);
}

void vga_set_color(std::int32_t index, std::int32_t red, std::int32_t green, std::int32_t blue) {
    platform::Machine& m = platform::machine();
    m.port_out(platform::kPortDacWriteIndex, static_cast<std::uint8_t>(index));
    m.port_out(platform::kPortDacData, static_cast<std::uint8_t>(red));
    m.port_out(platform::kPortDacData, static_cast<std::uint8_t>(green));
    m.port_out(platform::kPortDacData, static_cast<std::uint8_t>(blue));
}

void vga_set_palette(const std::uint8_t* colours, std::int32_t first, std::int32_t last,
                     std::int32_t wait) {
    // Only the low 16 bits count, so a wait of 65536 skips the retrace wait.
    if (static_cast<std::uint16_t>(wait) != 0) vga_wait_retrace();
    // first and last are reduced to their low 8 bits, so 256 becomes 0.
    const int lo = static_cast<std::uint8_t>(first);
    const int hi = static_cast<std::uint8_t>(last);
    if (hi < lo) return;
    platform::Machine& m = platform::machine();
    m.port_out(platform::kPortDacWriteIndex, static_cast<std::uint8_t>(lo));
    // The DAC moves to the next entry after every third data byte. For example, first 16 and last
    // 31 send 48 bytes, and colours must hold that many.
    const int count = 3 * (hi - lo + 1);
    for (int i = 0; i < count; ++i) m.port_out(platform::kPortDacData, colours[i]);
}

void vga_plot(std::int32_t column, std::int32_t row, std::int32_t colour) {
    if (!state.target) return;
    if (row < 0 || row >= kSurfaceHeight || column < 0 || column >= kSurfaceWidth) return;
    // Pixel (10, 2) is byte 2 * 320 + 10 = 650.
    state.target[row * kSurfaceWidth + column] = static_cast<std::uint8_t>(colour);
}

void vga_hline(std::int32_t x_a, std::int32_t x_b, std::int32_t row, std::int32_t colour) {
    if (!state.target || row < 0 || row >= kSurfaceHeight) return;
    std::int32_t lo = std::min(x_a, x_b);
    std::int32_t hi = std::max(x_a, x_b);
    lo = std::max(lo, 0);
    // hi is exclusive. For example, x_a 300 and x_b 400 fill columns 300..319, which is 20 bytes,
    // and equal endpoints fill nothing.
    hi = std::min(hi, kSurfaceWidth);
    if (hi <= lo) return;
    std::memset(state.target + row * kSurfaceWidth + lo, static_cast<std::uint8_t>(colour),
                static_cast<std::size_t>(hi - lo));
}

std::uint8_t* vga_target() { return state.target; }
