// Sprite blitters (clipping on all four edges, transparency), the mouse
// driver calls, and the palette block load and retrace wait.
#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "display/blit.h"
#include "display/mouse.h"
#include "display/vga.h"
#include "offscreen_target.h"
#include "platform/machine.h"

namespace {

// The target starts with a background (128..254) that no image byte
// (0..126) can equal, so every written pixel is told from an untouched one.
std::uint8_t background(int i) { return static_cast<std::uint8_t>(128 + i % 127); }

struct Image {
    int width, height;
    std::vector<std::uint8_t> bytes;  // exactly width * height: ASan sees over-reads
};

// Opaque bytes 1..126; in the masked variant every fifth byte is 0.
Image make_image(int width, int height, bool with_holes) {
    Image img{width, height, std::vector<std::uint8_t>(std::size_t(width) * height)};
    for (std::size_t i = 0; i < img.bytes.size(); ++i) {
        const bool hole = with_holes && i % 5 == 0;
        img.bytes[i] = hole ? 0 : static_cast<std::uint8_t>(1 + (i * 7) % 126);
    }
    return img;
}

// What a blit must leave: the pixels of the image's rectangle that lie on
// the surface take the image byte (unless it is 0 in a masked blit), all
// others keep the background.
std::vector<std::uint8_t> expected_surface(const Image& img, std::int64_t x, std::int64_t y,
                                           bool masked) {
    std::vector<std::uint8_t> s(kSurfaceBytes);
    for (int i = 0; i < kSurfaceBytes; ++i) s[i] = background(i);
    for (int r = 0; r < kSurfaceHeight; ++r) {
        for (int c = 0; c < kSurfaceWidth; ++c) {
            const std::int64_t ic = c - x, ir = r - y;
            if (ic < 0 || ic >= img.width || ir < 0 || ir >= img.height) continue;
            const std::uint8_t b = img.bytes[std::size_t(ir * img.width + ic)];
            if (masked && b == 0) continue;
            s[std::size_t(r) * kSurfaceWidth + c] = b;
        }
    }
    return s;
}

struct BlitCase {
    const char* name;
    std::int32_t x, y, w, h;
};

const BlitCase kClipCases[] = {
    {"inside", 10, 20, 30, 15},
    {"whole surface", 0, 0, 320, 200},
    {"top-left quarter visible", -5, -5, 10, 10},
    {"right edge reaches column 319", 315, 50, 10, 3},
    {"bottom edge reaches row 199", 40, 195, 6, 10},
    {"bottom-right corner pixel", 319, 199, 1, 1},
    {"one column visible on the left", -9, 0, 10, 4},
    {"one row visible at the top", 0, -9, 4, 10},
    {"wider than the surface from the left", -40, 10, 400, 3},
    {"larger than the surface on all sides", -50, -30, 420, 260},
    {"left edge exactly off", -10, 0, 10, 10},
    {"left beyond", -11, 0, 10, 10},
    {"right edge exactly off", 320, 0, 10, 10},
    {"below", 0, 200, 10, 10},
    {"top edge exactly off", 0, -10, 10, 10},
    {"far above", 0, -100000, 10, 10},
    {"extreme left", INT32_MIN, 5, 10, 10},
    {"extreme right", INT32_MAX, 5, 10, 10},
    {"extreme top", 5, INT32_MIN, 10, 10},
    {"extreme bottom", 5, INT32_MAX, 10, 10},
    {"odd widths 1", 100, 100, 1, 3},
    {"odd widths 2", 100, 100, 2, 3},
    {"odd widths 3", 100, 100, 3, 3},
    {"odd widths 5", 100, 100, 5, 3},
    {"width 7: a word and three bytes", 100, 100, 7, 3},
    {"width 7 cut to 6 on the left", -1, 100, 7, 3},
    {"width 9 cut to 3 on the right", 317, 100, 9, 3},
    {"zero width draws nothing", 10, 10, 0, 5},
    {"zero height draws nothing", 10, 10, 5, 0},
    {"negative size draws nothing", 10, 10, -4, -4},
};

void PrintTo(const BlitCase& c, std::ostream* os) { *os << c.name; }

class BlitClip : public ::testing::TestWithParam<BlitCase> {};

TEST_P(BlitClip, DrawsExactlyTheVisiblePart) {
    const BlitCase& c = GetParam();
    for (bool masked : {false, true}) {
        OffscreenTarget t;
        for (int i = 0; i < kSurfaceBytes; ++i) t.buffer[i] = background(i);
        const Image img = make_image(std::max(c.w, 0), std::max(c.h, 0), masked);
        // An empty image still needs a valid pointer to pass.
        const std::uint8_t dummy = 0;
        const std::uint8_t* src = img.bytes.empty() ? &dummy : img.bytes.data();
        if (masked) {
            vga_blit_masked(src, c.x, c.y, c.w, c.h);
        } else {
            vga_blit(src, c.x, c.y, c.w, c.h);
        }
        const auto expected = expected_surface(img, c.x, c.y, masked);
        int wrong = 0;
        for (int i = 0; i < kSurfaceBytes; ++i) wrong += t.buffer[i] != expected[i];
        EXPECT_EQ(wrong, 0) << c.name << (masked ? " (masked)" : " (opaque)");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, BlitClip, ::testing::ValuesIn(kClipCases),
                         [](const auto& info) {
                             std::string n = info.param.name;
                             for (char& ch : n) {
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             }
                             return n;
                         });

TEST(Blit, QuarterAtMinusFiveLandsOnTheCorner) {
    OffscreenTarget t;
    std::vector<std::uint8_t> img(100);
    for (int i = 0; i < 100; ++i) img[i] = static_cast<std::uint8_t>(i);
    vga_blit(img.data(), -5, -5, 10, 10);
    for (int r = 0; r < 5; ++r) {
        for (int c = 0; c < 5; ++c) EXPECT_EQ(t.at(c, r), (r + 5) * 10 + (c + 5));
    }
    EXPECT_EQ(t.at(5, 0), 0);
    EXPECT_EQ(t.at(0, 5), 0);
}

TEST(Blit, WideImageFromTheLeftCopiesColumns40To359) {
    OffscreenTarget t;
    std::vector<std::uint8_t> img(400 * 2);
    for (int i = 0; i < 800; ++i) img[i] = static_cast<std::uint8_t>(i % 400 % 251);
    vga_blit(img.data(), -40, 198, 400, 2);
    for (int c = 0; c < 320; ++c) {
        EXPECT_EQ(t.at(c, 198), (c + 40) % 251);
        EXPECT_EQ(t.at(c, 199), (c + 40) % 251);  // second row starts a full 400 later
    }
}

TEST(BlitMasked, ZeroIsTransparentAnd255IsNot) {
    OffscreenTarget t;
    vga_clear(9);
    const std::vector<std::uint8_t> zeros(13 * 6, 0);
    vga_blit_masked(zeros.data(), 3, 4, 13, 6);
    for (std::uint8_t p : t.buffer) ASSERT_EQ(p, 9);
    const std::vector<std::uint8_t> full(13 * 6, 255);
    vga_blit_masked(full.data(), 3, 4, 13, 6);
    int written = 0;
    for (std::uint8_t p : t.buffer) written += p == 255;
    EXPECT_EQ(written, 13 * 6);
    EXPECT_EQ(t.at(3, 4), 255);
    EXPECT_EQ(t.at(15, 9), 255);
    EXPECT_EQ(t.at(16, 9), 9);
}

TEST(Blit, DrawsOnTheScreenWhenItIsTheTarget) {
    OffscreenTarget t;
    vga_select(0);
    const std::uint8_t img[4] = {1, 2, 3, 4};
    vga_blit(img, 318, 0, 2, 2);
    const std::uint8_t* screen = t.machine.video_memory();
    EXPECT_EQ(screen[318], 1);
    EXPECT_EQ(screen[319], 2);
    EXPECT_EQ(screen[320 + 318], 3);
    EXPECT_EQ(t.buffer[318], 0);
}

// ---- Mouse -------------------------------------------------------------------

struct MouseLog final : platform::Presenter {
    std::vector<int> calls;
    void mouse(int function) override { calls.push_back(function); }
};

TEST(Mouse, RaisesDriverFunctionsZeroOneTwo) {
    OffscreenTarget t;
    MouseLog log;
    t.machine.set_presenter(&log);
    mouse_reset();
    mouse_show();
    mouse_hide();
    mouse_show();
    EXPECT_EQ(log.calls, (std::vector<int>{0, 1, 2, 1}));
    t.machine.set_presenter(nullptr);
}

TEST(Mouse, DoesNothingWithoutAPresenter) {
    OffscreenTarget t;  // headless: no cursor anywhere
    mouse_reset();
    mouse_show();
    mouse_hide();
    for (std::uint8_t p : t.buffer) ASSERT_EQ(p, 0);
}

// ---- Palette block load: the wait flag ------------------------------------------

// A paced machine on a clock that moves only when the machine sleeps, so a
// retrace wait shows as time passed.
struct PacedMachine {
    platform::ManualClock clock;
    platform::ScriptedKeyboard keys{{}};
    platform::Machine machine{clock, keys, /*paced=*/true};
    platform::MachineScope scope{machine};
};

TEST(SetPalette, WaitsForARetraceOnlyWhenTheLow16BitsOfWaitAreSet) {
    PacedMachine m;
    const std::uint8_t colours[6] = {10, 20, 30, 40, 50, 0x7F};
    vga_set_palette(colours, 0, 0, 0);
    vga_set_palette(colours, 0, 0, 0x10000);  // taken as 16 bits: 0
    EXPECT_EQ(m.machine.seconds(), 0.0);
    vga_set_palette(colours, 254, 255, 1);
    const double waited = m.machine.seconds();
    EXPECT_GT(waited, 0.0);
    const double period = 1.0 / platform::kRefreshHz;
    EXPECT_NEAR(std::remainder(waited, period), 0.0, 1e-5);  // at a retrace start
    const auto& p = m.machine.palette();
    EXPECT_EQ(p[762], 10);
    EXPECT_EQ(p[767], 0x3F);  // the DAC keeps 6 bits
    EXPECT_EQ(p[0], 10);      // from the first two calls
}

}  // namespace
