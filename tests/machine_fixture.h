// A headless machine under the test's control: manual clock, scripted keys,
// unpaced retrace. Installed as the current machine for the test's length.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "display/vga.h"
#include "fuzz/fuzz_support.h"
#include "platform/machine.h"

struct TestMachine {
    explicit TestMachine(std::vector<platform::ScriptedKeyboard::Key> keys = {}, bool paced = false)
        : keyboard(std::move(keys)), machine(clock, keyboard, paced), scope(machine) {}

    platform::ManualClock clock;
    platform::ScriptedKeyboard keyboard;
    platform::Machine machine;
    platform::MachineScope scope;
};

// Collects every frame that reaches the screen.
struct FrameLog final : platform::FrameSink {
    std::vector<std::vector<std::uint8_t>> frames;
    std::vector<platform::Palette> palettes;
    void frame(const std::uint8_t* pixels, const platform::Palette& palette) override {
        frames.emplace_back(pixels, pixels + platform::kScreenBytes);
        palettes.push_back(palette);
    }
};

// An offscreen surface with guard bytes on both sides, to catch writes
// outside the 64000 bytes (the fuzz targets' own).
using GuardedSurface = fuzz::GuardedSurface;
