// A headless machine with the display open and the offscreen buffer as the
// drawing target, for tests that draw and then look at the pixels. The
// buffer is exactly 64000 bytes, so AddressSanitizer reports any write
// beside the surface.
#pragma once

#include <cstdint>
#include <vector>

#include "display/vga.h"
#include "platform/machine.h"

struct OffscreenTarget {
    platform::ManualClock clock;
    platform::ScriptedKeyboard keys{{}};
    platform::Machine machine{clock, keys, /*paced=*/false};
    platform::MachineScope scope{machine};
    std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(kSurfaceBytes);

    OffscreenTarget() {
        vga_open(buffer.data());
        vga_select(1);
    }
    std::uint8_t& at(int column, int row) {
        return buffer[std::size_t(row) * kSurfaceWidth + column];
    }
};
