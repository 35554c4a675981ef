// Helpers shared by the fuzz targets (and by the tests that replay their
// findings): a reader of fuzzer bytes that favours the values at and beyond
// the engine's limits, a drawing surface fenced by guard bytes, and a
// headless machine under test control.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "display/vga.h"
#include "platform/machine.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define POLYSPIN_FUZZ_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(POLYSPIN_FUZZ_ASAN)
#define POLYSPIN_FUZZ_ASAN 1
#endif
#ifdef POLYSPIN_FUZZ_ASAN
#include <sanitizer/asan_interface.h>
#endif

// For the target's own checking code: libFuzzer's comparison tracing there
// steers nothing and costs most of the run time of a target whose checks
// walk whole surfaces.
#if defined(__clang__)
#define FUZZ_CHECKING_CODE __attribute__((no_sanitize("coverage")))
#else
#define FUZZ_CHECKING_CODE
#endif

namespace fuzz {

// Values where the engine's arithmetic changes behaviour: surface edges,
// 16-bit column wrap, 16.16 and 8.8 overflow, projection limits, int32 ends.
inline constexpr std::array<std::int32_t, 44> kEdgeValues = {
    0, 1, -1, 2, -2, 3, 4, 99, 159, 198, 199, 200, 201, 255, 256, 260, 318, 319, 320, 321,
    -50, -199, -200, 400, 1023, 1024, 4096, 32767, 32768, -32768, -32769, 40000, -40000, 65535,
    65536, -65536, 2097151, 2097152, 1 << 30, -(1 << 30),
    std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::min(),
    std::numeric_limits<std::int32_t>::max() - 1, std::numeric_limits<std::int32_t>::min() + 1};

// Bytes from the fuzzer, consumed front to back; zeros once they run out.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool empty() const { return pos_ >= size_; }
    std::uint8_t byte() { return empty() ? 0 : data_[pos_++]; }
    // The next n bytes as they stand (fewer when the input ends first: n is
    // lowered to what is left).
    const std::uint8_t* take(std::size_t& n) {
        const std::uint8_t* p = data_ + pos_;
        n = std::min(n, size_ - pos_);
        pos_ += n;
        return p;
    }
    std::uint32_t raw32() {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= std::uint32_t(byte()) << (8 * i);
        return v;
    }
    // A signed 32-bit value: a limit value, a limit value nudged by a small
    // amount, a small number, a 16-bit number or any 32-bit pattern.
    std::int32_t value() {
        const std::uint8_t kind = byte();
        switch (kind % 5) {
            case 0: return kEdgeValues[byte() % kEdgeValues.size()];
            case 1: {
                const std::int32_t base = kEdgeValues[byte() % kEdgeValues.size()];
                const auto delta = static_cast<std::int8_t>(byte());
                return static_cast<std::int32_t>(std::uint32_t(base) + std::uint32_t(delta));
            }
            case 2: return static_cast<std::int8_t>(byte());
            case 3: return static_cast<std::int16_t>(byte() | (byte() << 8));
            default: return static_cast<std::int32_t>(raw32());
        }
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// A 64000-byte surface with guard bytes on both sides. Under
// AddressSanitizer the guards are also poisoned, so a stray write is
// reported where it happens; check() finds it in any build.
class GuardedSurface {
public:
    static constexpr std::size_t kGuard = 4096;
    static constexpr std::uint8_t kGuardByte = 0xA5;

    GuardedSurface() : storage_(kGuard + kSurfaceBytes + kGuard, kGuardByte) { poison(true); }
    ~GuardedSurface() { poison(false); }
    GuardedSurface(const GuardedSurface&) = delete;
    GuardedSurface& operator=(const GuardedSurface&) = delete;

    std::uint8_t* pixels() { return storage_.data() + kGuard; }
    const std::uint8_t* pixels() const { return storage_.data() + kGuard; }
    std::uint8_t at(int column, int row) const { return pixels()[row * kSurfaceWidth + column]; }

    // True when every guard byte is intact.
    FUZZ_CHECKING_CODE bool check() {
        poison(false);
        bool ok = true;
        const std::uint8_t* after = storage_.data() + kGuard + kSurfaceBytes;
        for (std::size_t i = 0; i < kGuard; ++i) {
            ok = ok && storage_[i] == kGuardByte && after[i] == kGuardByte;
        }
        poison(true);
        return ok;
    }

private:
    void poison(bool on) {
#ifdef POLYSPIN_FUZZ_ASAN
        if (on) {
            ASAN_POISON_MEMORY_REGION(storage_.data(), kGuard);
            ASAN_POISON_MEMORY_REGION(storage_.data() + kGuard + kSurfaceBytes, kGuard);
        } else {
            ASAN_UNPOISON_MEMORY_REGION(storage_.data(), storage_.size());
        }
#else
        (void)on;
#endif
    }

    std::vector<std::uint8_t> storage_;
};

// A headless machine: a clock that moves only when slept on, scripted keys,
// retrace waits that return at once; installed for the object's lifetime.
struct HeadlessMachine {
    explicit HeadlessMachine(std::vector<platform::ScriptedKeyboard::Key> keys = {})
        : keyboard(std::move(keys)), machine(clock, keyboard, false), scope(machine) {}
    platform::ManualClock clock;
    platform::ScriptedKeyboard keyboard;
    platform::Machine machine;
    platform::MachineScope scope;
};

// Stops the run with a message when an invariant fails (libFuzzer records
// the input that did it).
[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

}  // namespace fuzz
