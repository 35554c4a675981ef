// The stand-in for the old PC that the engine was written for.
//
// One Machine offers exactly the services the program used: 64000 bytes of
// video memory, the BIOS mode switch, the VGA DAC ports (0x3C8 write index,
// 0x3C9 data) and input status register (0x3DA, bit 3 = vertical retrace),
// the BIOS tick count, the DOS keyboard calls and the mouse driver. Time,
// keys and the picture's destination are injected, so the same machine runs
// in a window, in a terminal, headless, or under a test's control.
//
// The program installs one machine for the whole run (MachineScope); the
// display module and the viewer reach it through machine().
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

constexpr int kScreenWidth = 320;
constexpr int kScreenHeight = 200;
constexpr int kScreenBytes = kScreenWidth * kScreenHeight;

constexpr int kModeText = 0x03;      // 80x25 text
constexpr int kModeGraphics = 0x13;  // 320x200, 256 colours

constexpr std::uint16_t kPortDacWriteIndex = 0x3C8;
constexpr std::uint16_t kPortDacData = 0x3C9;
constexpr std::uint16_t kPortInputStatus = 0x3DA;
constexpr std::uint8_t kRetraceBit = 0x08;

// BIOS timer: 1193182 / 65536 ticks a second (about 18.2).
constexpr double kTicksPerSecond = 1193182.0 / 65536.0;
// Refresh of the 320x200 mode: 25.175 MHz dot clock, 800 x 449 dots a frame.
constexpr double kRefreshHz = 25175000.0 / (800.0 * 449.0);
// Vertical retrace (sync pulse) lasts 2 of the 449 lines.
constexpr double kRetraceSeconds = 2.0 / 449.0 / kRefreshHz;

// 256 entries of 6-bit red, green, blue (0..63).
using Palette = std::array<std::uint8_t, 256 * 3>;

// The default palette that a mode 13h switch loads.
const Palette& default_palette();

// 6-bit DAC level widened to 8 bits by bit replication.
constexpr std::uint8_t widen_level(std::uint8_t v) {
    return static_cast<std::uint8_t>((v << 2) | (v >> 4));
}

// The host's monotonic time in seconds (std::chrono::steady_clock), for
// the backends' own pacing; the machine reads time through its Clock.
double now_seconds();

// Monotonic time in seconds.
class Clock {
public:
    virtual ~Clock() = default;
    virtual double now() = 0;
    // Returns at time t or later (a test clock jumps there).
    virtual void sleep_until(double t) = 0;
};

// Mouse movement handed to the interactive viewer: a drag with the left
// button in pixels of the 320x200 picture (right and down positive), and
// wheel steps (away from the user positive).
struct PointerInput {
    double drag_x = 0.0;
    double drag_y = 0.0;
    int wheel = 0;
};

// The DOS keyboard: character codes in arrival order. An extended key
// arrives as two codes, 0 and then its scan code.
class Keyboard {
public:
    virtual ~Keyboard() = default;
    // INT 21h function 0Bh.
    virtual bool key_waiting() = 0;
    // INT 21h function 08h: waits for a character; -1 once input has ended
    // (then it returns at once).
    virtual int read_key() = 0;
    // No key is waiting and none will ever come (standard input has ended,
    // a script has run out). A window never ends: closing it is Esc.
    virtual bool input_ended() { return false; }
    // What the mouse did since the last call (a window only).
    virtual PointerInput take_pointer();
};

// Something that receives every frame reaching the screen (capture files).
class FrameSink {
public:
    virtual ~FrameSink() = default;
    // pixels: 64000 palette indices, row-major; palette: the DAC in force.
    virtual void frame(const std::uint8_t* pixels, const Palette& palette) = 0;
    // The run is over; flush and close. Returns false on a write failure.
    virtual bool finish() { return true; }
};

// Where the screen is shown to a person: a window, a terminal, or nowhere.
// The pixels and palette handed over are the machine's own; they stay valid
// (and change under the presenter) for the machine's lifetime, so a
// presenter may keep the pointers and show them again later, for example
// while the program waits for a key.
class Presenter {
public:
    virtual ~Presenter() = default;
    // The mode changed (text mode shows nothing drawn).
    virtual void mode_changed(int /*mode*/) {}
    // Called at every retrace (every toggle of the retrace bit when
    // unpaced), whenever a frame is complete and before a blocking key read.
    // Presenters limit how often they really draw.
    virtual void refresh(const std::uint8_t* /*pixels*/, const Palette& /*palette*/,
                         int /*mode*/) {}
    // Mouse driver functions 0 (reset), 1 (show), 2 (hide).
    virtual void mouse(int /*function*/) {}
    // A short line telling the person what to do (empty: nothing), shown
    // beside the picture, never inside the 320x200 surface.
    virtual void set_status(const std::string& /*text*/) {}
};

class Machine {
public:
    // paced: emulate the 70 Hz retrace; otherwise retrace waits return at
    // once. Clock and keyboard must outlive the machine.
    Machine(Clock& clock, Keyboard& keyboard, bool paced);

    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    void set_presenter(Presenter* presenter) { presenter_ = presenter; }
    void add_sink(FrameSink* sink) { sinks_.push_back(sink); }
    // Detaches a sink without finishing it.
    void remove_sink(FrameSink* sink);

    // INT 10h AH=00h. Mode 13h clears video memory and loads the default
    // palette; mode 03h returns to text.
    void set_video_mode(int mode);
    int video_mode() const { return mode_; }

    // Video memory: 64000 bytes, pixel (c, r) at r * 320 + c.
    std::uint8_t* video_memory() { return vram_.data(); }
    const std::uint8_t* video_memory() const { return vram_.data(); }

    void port_out(std::uint16_t port, std::uint8_t value);
    std::uint8_t port_in(std::uint16_t port);
    const Palette& palette() const { return dac_; }

    // BIOS tick count since the machine started, modulo 2^32.
    std::uint32_t bios_ticks();
    // Seconds since the machine started, at full precision.
    double seconds();

    bool key_waiting();
    int read_key();
    bool input_ended() { return keyboard_.input_ended(); }
    PointerInput take_pointer() { return keyboard_.take_pointer(); }
    // Lets time pass (the clock's sleep), keeping the presenter served.
    void sleep_for(double seconds);

    // INT 33h, AX = function.
    void mouse(int function);

    // The presenter's status line (see Presenter::set_status).
    void set_status(const std::string& text) {
        if (presenter_) presenter_->set_status(text);
    }

    // A complete frame now stands in video memory: capture it and show it.
    void frame_shown();
    // Ends the capture; false when a capture file could not be written.
    bool finish_capture();

private:
    Clock& clock_;
    Keyboard& keyboard_;
    bool paced_;
    double start_;
    Presenter* presenter_ = nullptr;
    std::vector<FrameSink*> sinks_;

    int mode_ = kModeText;
    std::vector<std::uint8_t> vram_;
    Palette dac_{};
    std::uint8_t dac_index_ = 0;
    int dac_component_ = 0;
    bool unpaced_retrace_ = false;  // toggles on every read when unpaced
    // Paced retrace: what the last read of the status port returned, and
    // the refresh (counted from the machine's start) last reported.
    enum class LastRead { none, clear, set } last_read_ = LastRead::none;
    double last_reported_ = -1.0;
};

// The machine of this run. Precondition: a MachineScope is alive.
Machine& machine();

// Installs a machine as the current one for its lifetime.
class MachineScope {
public:
    explicit MachineScope(Machine& m);
    ~MachineScope();
    MachineScope(const MachineScope&) = delete;
    MachineScope& operator=(const MachineScope&) = delete;

private:
    Machine* previous_;
};

// Real monotonic clock.
class SteadyClock final : public Clock {
public:
    double now() override;
    void sleep_until(double t) override;
};

// A clock under a test's control: time moves only when someone sleeps, or
// by `step` seconds at every reading.
class ManualClock final : public Clock {
public:
    explicit ManualClock(double step = 0.0) : step_(step) {}
    double now() override;
    void sleep_until(double t) override;
    void advance(double seconds) { now_ += seconds; }

private:
    double now_ = 0.0;
    double step_;
};

// Keys under a test's control. Each key becomes visible once key_waiting()
// has been called `after_polls` times in all; read_key() waits (by taking
// the next key regardless of polls) and returns -1 when none remain.
class ScriptedKeyboard final : public Keyboard {
public:
    struct Key {
        int code;
        long after_polls;
    };
    explicit ScriptedKeyboard(std::vector<Key> keys) : keys_(std::move(keys)) {}
    bool key_waiting() override;
    int read_key() override;
    bool input_ended() override { return next_ >= keys_.size(); }
    long polls() const { return polls_; }
    long reads() const { return reads_; }

private:
    std::vector<Key> keys_;
    std::size_t next_ = 0;
    long polls_ = 0;
    long reads_ = 0;
};

}  // namespace platform
