#include "platform/machine.h"

#include <chrono>
#include <cmath>
#include <vector>
#include <thread>

#include "platform/tty_guard.h"

namespace platform {
namespace {

Machine* current_machine = nullptr;

// The VGA BIOS's mode 13h palette: the 16 text colours, 16 greys, then
// 9 ramps of 24 hues (3 intensities x 3 saturations), then 8 blacks.
Palette make_default_palette() {
    Palette p{};
    static constexpr std::uint8_t kText[16][3] = {
        {0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},  {42, 0, 0},   {42, 0, 42},
        {42, 21, 0},  {42, 42, 42}, {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63},
        {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63}};
    static constexpr std::uint8_t kGrey[16] = {0,  5,  8,  11, 14, 17, 20, 24,
                                               28, 32, 36, 40, 45, 50, 56, 63};
    // Levels of each ramp, from the low to the high component value.
    static constexpr std::uint8_t kLevels[9][5] = {
        {0, 16, 31, 47, 63}, {31, 39, 47, 55, 63}, {45, 49, 54, 58, 63},
        {0, 7, 14, 21, 28},  {14, 17, 21, 24, 28}, {20, 22, 24, 26, 28},
        {0, 4, 8, 12, 16},   {8, 10, 12, 14, 16},  {11, 12, 13, 15, 16}};
    // Hue circle from blue through magenta, red, yellow, green and cyan,
    // as indices into a ramp's five levels (red, green, blue).
    static constexpr std::uint8_t kHue[24][3] = {
        {0, 0, 4}, {1, 0, 4}, {2, 0, 4}, {3, 0, 4}, {4, 0, 4}, {4, 0, 3}, {4, 0, 2}, {4, 0, 1},
        {4, 0, 0}, {4, 1, 0}, {4, 2, 0}, {4, 3, 0}, {4, 4, 0}, {3, 4, 0}, {2, 4, 0}, {1, 4, 0},
        {0, 4, 0}, {0, 4, 1}, {0, 4, 2}, {0, 4, 3}, {0, 4, 4}, {0, 3, 4}, {0, 2, 4}, {0, 1, 4}};
    int e = 0;
    for (const auto& c : kText) {
        for (int k = 0; k < 3; ++k) p[e * 3 + k] = c[k];
        ++e;
    }
    for (const auto g : kGrey) {
        for (int k = 0; k < 3; ++k) p[e * 3 + k] = g;
        ++e;
    }
    for (const auto& levels : kLevels) {
        for (const auto& hue : kHue) {
            for (int k = 0; k < 3; ++k) p[e * 3 + k] = levels[hue[k]];
            ++e;
        }
    }
    return p;  // entries 248..255 stay black
}

}  // namespace

const Palette& default_palette() {
    static const Palette palette = make_default_palette();
    return palette;
}

Machine::Machine(Clock& clock, Keyboard& keyboard, bool paced)
    : clock_(clock), keyboard_(keyboard), paced_(paced), start_(clock.now()),
      vram_(kScreenBytes, 0) {
    dac_ = default_palette();
}

void Machine::set_video_mode(int mode) {
    // Back in text mode after graphics, the loop is over and the run's
    // captures are finished work: a reader that went away from now on (the
    // rate line) no longer discards them.
    if (mode != kModeGraphics && mode_ == kModeGraphics) defer_broken_pipe();
    mode_ = mode;
    if (mode == kModeGraphics) {
        std::fill(vram_.begin(), vram_.end(), 0);
        dac_ = default_palette();
        dac_index_ = 0;
        dac_component_ = 0;
    }
    if (presenter_) presenter_->mode_changed(mode);
}

void Machine::port_out(std::uint16_t port, std::uint8_t value) {
    if (port == kPortDacWriteIndex) {
        dac_index_ = value;
        dac_component_ = 0;
    } else if (port == kPortDacData) {
        // The DAC keeps 6 bits per component and steps red, green, blue,
        // then on to the next entry by itself.
        dac_[dac_index_ * 3 + dac_component_] = value & 0x3F;
        if (++dac_component_ == 3) {
            dac_component_ = 0;
            ++dac_index_;  // wraps 255 -> 0
        }
    }
}

std::uint8_t Machine::port_in(std::uint16_t port) {
    if (port != kPortInputStatus) return 0xFF;
    if (!paced_) {
        // Retrace waits must return at once: alternate, so each of the two
        // polling loops sees the value it waits for at its next read.
        unpaced_retrace_ = !unpaced_retrace_;
        if (unpaced_retrace_ && presenter_) presenter_->refresh(vram_.data(), dac_, mode_);
        return unpaced_retrace_ ? kRetraceBit : 0;
    }
    constexpr double kPeriod = 1.0 / kRefreshHz;
    // A small margin keeps a wake-up at a computed instant on the intended
    // side of it despite rounding.
    constexpr double kMargin = 1e-7;
    const double t = seconds();
    const double frame = std::floor(t / kPeriod);
    const bool in_retrace = t - frame * kPeriod < kRetraceSeconds;
    auto report = [&](double which) {
        last_reported_ = which;
        last_read_ = LastRead::set;
        if (presenter_) presenter_->refresh(vram_.data(), dac_, mode_);
        return kRetraceBit;
    };
    if (last_read_ == LastRead::set) {
        // The caller polls for the end of a retrace. A new one in progress
        // is reported first; the one already reported is slept through.
        if (in_retrace) {
            if (frame != last_reported_) return report(frame);
            clock_.sleep_until(start_ + frame * kPeriod + kRetraceSeconds + kMargin);
        }
        last_read_ = LastRead::clear;
        return 0;
    }
    if (in_retrace && frame != last_reported_) return report(frame);
    if (last_read_ == LastRead::clear) {
        // The caller polls for the next retrace: sleep until it begins and
        // report it, even if the wake-up comes after its 64 microseconds.
        clock_.sleep_until(start_ + (frame + 1.0) * kPeriod + kMargin);
        return report(frame + 1.0);
    }
    last_read_ = LastRead::clear;
    return 0;
}

double Machine::seconds() { return clock_.now() - start_; }

std::uint32_t Machine::bios_ticks() {
    const double ticks = std::floor(seconds() * kTicksPerSecond);
    if (!(ticks >= 0.0)) return 0;
    return static_cast<std::uint32_t>(std::fmod(ticks, 4294967296.0));
}

PointerInput Keyboard::take_pointer() { return {}; }

void Machine::remove_sink(FrameSink* sink) { std::erase(sinks_, sink); }

void Machine::sleep_for(double s) {
    clock_.sleep_until(clock_.now() + s);
    if (presenter_) presenter_->refresh(vram_.data(), dac_, mode_);
}

bool Machine::key_waiting() { return keyboard_.key_waiting(); }

int Machine::read_key() {
    if (presenter_) presenter_->refresh(vram_.data(), dac_, mode_);
    return keyboard_.read_key();
}

void Machine::mouse(int function) {
    if (presenter_) presenter_->mouse(function);
}

void Machine::frame_shown() {
    for (FrameSink* sink : sinks_) sink->frame(vram_.data(), dac_);
    if (presenter_) presenter_->refresh(vram_.data(), dac_, mode_);
}

bool Machine::finish_capture() {
    bool ok = true;
    for (FrameSink* sink : sinks_) ok = sink->finish() && ok;
    sinks_.clear();
    return ok;
}

Machine& machine() { return *current_machine; }

MachineScope::MachineScope(Machine& m) : previous_(current_machine) { current_machine = &m; }
MachineScope::~MachineScope() { current_machine = previous_; }

double now_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// The browser build's clock sleeps by yielding to the page (platform/web/).
#if !defined(__EMSCRIPTEN__)
double SteadyClock::now() { return now_seconds(); }

void SteadyClock::sleep_until(double t) {
    const double dt = t - now();
    if (dt > 0) std::this_thread::sleep_for(std::chrono::duration<double>(dt));
}
#endif

double ManualClock::now() {
    const double t = now_;
    now_ += step_;
    return t;
}

void ManualClock::sleep_until(double t) {
    if (t > now_) now_ = t;
}

bool ScriptedKeyboard::key_waiting() {
    ++polls_;
    return next_ < keys_.size() && polls_ >= keys_[next_].after_polls;
}

int ScriptedKeyboard::read_key() {
    ++reads_;
    if (next_ < keys_.size()) return keys_[next_++].code;
    return -1;
}

}  // namespace platform
