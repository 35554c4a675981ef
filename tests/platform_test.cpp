// The stand-in machine: retrace pacing, the tick count, the DAC, the
// keyboard over standard input.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>

#include "display/vga.h"
#include "platform/machine.h"
#include "platform/stdin_keyboard.h"

namespace {

// A clock whose every sleep oversleeps, as a real one does (by more than
// the 64-microsecond retrace pulse).
class OversleepingClock final : public platform::Clock {
public:
    // The clock starts at 100.0 seconds and moves only through sleep_until and advance, so an
    // unchanged reading shows that no sleep to a later time was asked for.
    explicit OversleepingClock(double oversleep) : oversleep_(oversleep) {}
    double now() override { return now_; }
    // A target already passed leaves the clock alone; any later one lands oversleep_ past it, so
    // with 0.004 each paced wait ends 4 ms late.
    void sleep_until(double t) override {
        if (t > now_) now_ = t + oversleep_;
    }
    void advance(double s) { now_ += s; }

private:
    double now_ = 100.0;
    double oversleep_;
};

constexpr double kPeriod = 1.0 / platform::kRefreshHz;

// With oversleeps up to 0.004 s, 70 paced waits must still total 70 periods within half a period,
// so one wait's lateness may not pile up over the run; the first wait only lines the clock up with
// a retrace.
TEST(Machine, PacedRetraceWaitsReturnOncePerRefreshDespiteOversleeping) {
    for (double oversleep : {0.0, 0.0005, 0.004}) {
        OversleepingClock clock(oversleep);
        platform::ScriptedKeyboard keys({});
        platform::Machine m(clock, keys, true);
        platform::MachineScope scope(m);
        vga_wait_retrace();
        const double first = clock.now();
        for (int i = 0; i < 70; ++i) vga_wait_retrace();
        EXPECT_NEAR(clock.now() - first, 70 * kPeriod, kPeriod / 2) << oversleep;
    }
}

TEST(Machine, ACallDuringARetraceWaitsForTheNextOne) {
    OversleepingClock clock(0.0);
    platform::ScriptedKeyboard keys({});
    platform::Machine m(clock, keys, true);
    platform::MachineScope scope(m);
    vga_wait_retrace();
    const double at = clock.now();  // a retrace has just begun
    vga_wait_retrace();
    EXPECT_NEAR(clock.now() - at, kPeriod, 1e-5);
    // Work that takes 2.5 refreshes: the next wait ends at the following one.
    clock.advance(2.5 * kPeriod);
    vga_wait_retrace();
    EXPECT_NEAR(clock.now() - at, 4 * kPeriod, 1e-5);
}

// An unpaced machine (third argument false) returns from every wait without sleeping, so the clock
// stays at 100.0 despite its 0.001 oversleep.
TEST(Machine, UnpacedRetraceWaitsTakeNoTime) {
    OversleepingClock clock(0.001);
    platform::ScriptedKeyboard keys({});
    platform::Machine m(clock, keys, false);
    platform::MachineScope scope(m);
    for (int i = 0; i < 1000; ++i) vga_wait_retrace();
    EXPECT_EQ(clock.now(), 100.0);
}

// Ticks follow the clock: 1 s gives 18 and 10 s gives 182; advancing by the time of 2^32 ticks
// wraps the count back to 182, while seconds() keeps the full elapsed time.
TEST(Machine, TicksAdvanceAboutEighteenTimesASecondModulo2To32) {
    platform::ManualClock clock;
    platform::ScriptedKeyboard keys({});
    platform::Machine m(clock, keys, true);
    EXPECT_EQ(m.bios_ticks(), 0u);
    clock.advance(1.0);
    EXPECT_EQ(m.bios_ticks(), 18u);
    clock.advance(9.0);
    EXPECT_EQ(m.bios_ticks(), 182u);  // 10 s * 18.2065
    clock.advance(4294967296.0 / platform::kTicksPerSecond);
    EXPECT_EQ(m.bios_ticks(), 182u);
    EXPECT_NEAR(m.seconds(), 10.0 + 4294967296.0 / platform::kTicksPerSecond, 1e-3);
}

TEST(Machine, DacKeepsSixBitsAndModeSwitchesRestoreTheDefaults) {
    platform::ManualClock clock;
    platform::ScriptedKeyboard keys({});
    platform::Machine m(clock, keys, true);
    m.set_video_mode(platform::kModeGraphics);
    // The write index selects entry 7 and the data byte 0xFF keeps only its low six bits, 63; the
    // check reads position 21, which is 7 * 3.
    m.port_out(platform::kPortDacWriteIndex, 7);
    m.port_out(platform::kPortDacData, 0xFF);
    EXPECT_EQ(m.palette()[21], 63);
    m.video_memory()[5] = 9;
    // Setting the mode again, even the same one, restores the default palette and clears video
    // memory.
    m.set_video_mode(platform::kModeGraphics);
    EXPECT_EQ(m.palette()[21], platform::default_palette()[21]);
    EXPECT_EQ(m.video_memory()[5], 0);
    EXPECT_EQ(m.port_in(0x3C9), 0xFF);  // an unused port reads as floating
}

TEST(StdinKeyboard, BytesAreKeysAndTheEndOfInputNeverBlocks) {
    int fds[2];
    // A pipe stands in for standard input, so the test controls both when bytes arrive and when
    // the input ends.
    ASSERT_EQ(pipe(fds), 0);
    platform::StdinKeyboard keyboard(fds[0]);
    EXPECT_FALSE(keyboard.key_waiting());
    // The literal holds an embedded zero byte, so exactly three bytes are written: 'a', 0 and
    // 0x48.
    ASSERT_EQ(write(fds[1], "a\0\x48", 3), 3);
    EXPECT_TRUE(keyboard.key_waiting());
    EXPECT_EQ(keyboard.read_key(), 'a');
    EXPECT_EQ(keyboard.read_key(), 0);  // an extended key: 0, then its code
    EXPECT_EQ(keyboard.read_key(), 0x48);
    // Once the write end is closed, no key is waiting, and each read returns -1 at once instead of
    // blocking.
    close(fds[1]);
    EXPECT_FALSE(keyboard.key_waiting());
    EXPECT_EQ(keyboard.read_key(), -1);
    EXPECT_EQ(keyboard.read_key(), -1);
    close(fds[0]);
}

}  // namespace
