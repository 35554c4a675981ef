// Where the picture lands on a visible display, and the terminal view's
// half-block painting, read back through a small terminal emulator.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "platform/terminal/half_block.h"
#include "platform/view_geometry.h"

namespace {

using platform::PixelAspect;
using platform::Rect;

// Each case gives the window or terminal size, the pixel shape and the expected rectangle as x, y,
// width, height. A 4:3 picture in 1000x400 is 400*4/3 = 533 wide, starting at (1000-533)/2 = 233.
// In 640x800 it is 640*3/4 = 480 high, starting at 160. For 30x10 the width is 13, starting at 8.
// A zero or negative side gives the empty rectangle.
TEST(ViewGeometry, PictureIsTheLargestCentredRectangleOfItsShape) {
    struct Case {
        int w, h;
        PixelAspect aspect;
        Rect expected;
    };
    const Case cases[] = {
        {960, 720, PixelAspect::monitor, {0, 0, 960, 720}},     // the default window
        {320, 200, PixelAspect::square, {0, 0, 320, 200}},
        {1000, 400, PixelAspect::monitor, {233, 0, 533, 400}},  // pillarboxed
        {640, 800, PixelAspect::monitor, {0, 160, 640, 480}},   // letterboxed
        {640, 800, PixelAspect::square, {0, 200, 640, 400}},
        {30, 10, PixelAspect::monitor, {8, 0, 13, 10}},         // a terminal, in half cells
        {3, 1, PixelAspect::monitor, {1, 0, 1, 1}},
        {0, 10, PixelAspect::monitor, {}},
        {10, -1, PixelAspect::square, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::picture_rect(c.w, c.h, c.aspect), c.expected) << c.w << "x" << c.h;
    }
}

// Expected values follow the centre of output pixel i scaled into the source. For i=3 of 960 over
// 320, the centre 3.5 maps to 1.17, so index 1; i=2 maps 2.5 to 0.83, so index 0. A single output
// pixel lands on source 100 of 200, and equal sizes map each index to itself.
TEST(ViewGeometry, SourceIndexSamplesPixelCentres) {
    EXPECT_EQ(platform::source_index(0, 960, 320), 0);
    EXPECT_EQ(platform::source_index(2, 960, 320), 0);
    EXPECT_EQ(platform::source_index(3, 960, 320), 1);
    EXPECT_EQ(platform::source_index(959, 960, 320), 319);
    EXPECT_EQ(platform::source_index(719, 720, 200), 199);
    EXPECT_EQ(platform::source_index(0, 1, 200), 100);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(platform::source_index(i, 200, 200), i);
}

TEST(Nearest256, PicksTheCubeOrGreyEntryNearest) {
    // Entries 16..231 are the 6x6x6 cube and 232..255 the grey ramp, so black and white are cube
    // corners and pure red is 16 + 36*5 = 196.
    EXPECT_EQ(platform::nearest_256(0, 0, 0), 16);
    EXPECT_EQ(platform::nearest_256(255, 255, 255), 231);
    EXPECT_EQ(platform::nearest_256(255, 0, 0), 196);
    EXPECT_EQ(platform::nearest_256(128, 128, 128), 244);    // grey 8 + 10 * 12
    EXPECT_EQ(platform::nearest_256(95, 135, 175), 67);      // cube 1, 2, 3
    // A colour a few levels off a cube point still snaps to that point.
    EXPECT_EQ(platform::nearest_256(100, 140, 170), 67);
    EXPECT_EQ(platform::nearest_256(84, 44, 84), 238);       // the ramp's entry 1: grey 68 is nearer
}

// Reads back what the painter writes: cursor moves, clearing, colours and
// the glyphs.
struct Screen {
    // Marks a colour the painter never set; SGR 0, 39 or 49 also restore it.
    static constexpr std::uint32_t kDefault = 0xFFFFFFFFu;
    struct Cell {
        std::string glyph = " ";
        std::uint32_t fg = kDefault, bg = kDefault;
    };
    int cols, rows;
    std::vector<Cell> cells;
    int row = 0, col = 0;
    std::uint32_t fg = kDefault, bg = kDefault;
    int glyphs_written = 0;

    Screen(int c, int r) : cols(c), rows(r), cells(static_cast<std::size_t>(c) * r) {}
    // Cells are stored row by row, so (c, r) is at r * cols + c.
    Cell& at(int c, int r) { return cells[static_cast<std::size_t>(r) * cols + c]; }

    // Walks the SGR parameters left to right. "38;2;255;0;0" packs into 0xFF0000 and skips four
    // parameters. "48;5;67" takes the parameter after the selector, 67, as a 256-colour index and
    // skips two. Any other code is reported as a test failure.
    void sgr(const std::vector<int>& p) {
        for (std::size_t i = 0; i < p.size(); ++i) {
            const int v = p[i];
            if (v == 0) {
                fg = bg = kDefault;
            } else if (v == 39) {
                fg = kDefault;
            } else if (v == 49) {
                bg = kDefault;
            } else if ((v == 38 || v == 48) && i + 1 < p.size()) {
                std::uint32_t colour;
                if (p[i + 1] == 2 && i + 4 < p.size()) {
                    colour = (std::uint32_t(p[i + 2]) << 16) | (std::uint32_t(p[i + 3]) << 8) | p[i + 4];
                    i += 4;
                } else {
                    colour = static_cast<std::uint32_t>(p[i + 2]);
                    i += 2;
                }
                (v == 38 ? fg : bg) = colour;
            } else {
                ADD_FAILURE() << "unexpected SGR " << v;
            }
        }
    }

    // Handles only what the painter emits: CSI sequences and glyphs. Each glyph is stored with the
    // current colours and moves the cursor one column right, with no wrapping. An ASSERT failing
    // here returns from apply only, leaving the rest of the text unread.
    void apply(const std::string& text) {
        for (std::size_t i = 0; i < text.size();) {
            if (text[i] == '\x1b') {
                ASSERT_EQ(text[i + 1], '[');
                std::size_t j = i + 2;
                // Starts with one zero, so a sequence without digits, such as a bare ESC[m, reads
                // as parameter 0.
                std::vector<int> params{0};
                while (j < text.size() && ((text[j] >= '0' && text[j] <= '9') || text[j] == ';')) {
                    if (text[j] == ';') params.push_back(0);
                    else params.back() = params.back() * 10 + (text[j] - '0');
                    ++j;
                }
                const char final_byte = text[j];
                if (final_byte == 'H') {
                    // Cursor positions are 1-based in the text and 0-based in cells; a missing
                    // column means the first.
                    row = params[0] - 1;
                    col = params.size() > 1 ? params[1] - 1 : 0;
                } else if (final_byte == 'J') {
                    // Only the whole-screen clear is expected; it resets every cell to a blank
                    // with default colours.
                    ASSERT_EQ(params[0], 2);
                    for (Cell& c : cells) c = Cell{};
                } else if (final_byte == 'm') {
                    sgr(params);
                } else {
                    ADD_FAILURE() << "unexpected sequence ending in " << final_byte;
                }
                i = j + 1;
                continue;
            }
            // A lead byte of 0xE0 or above starts a three-byte UTF-8 glyph, which is how the half
            // blocks arrive; anything else counts as one byte.
            const std::size_t len = (static_cast<unsigned char>(text[i]) >= 0xE0) ? 3 : 1;
            ASSERT_TRUE(row >= 0 && row < rows && col >= 0 && col < cols) << row << "," << col;
            at(col, row) = Cell{text.substr(i, len), fg, bg};
            ++col;
            ++glyphs_written;
            i += len;
        }
    }
};

// The glyphs the painter writes for a colour in the upper and lower half of a cell.
const std::string kUpper = "\xe2\x96\x80";
const std::string kLower = "\xe2\x96\x84";

// A 320x200 indexed picture with six palette entries at 6-bit levels, 63 being full.
struct Frame {
    std::vector<std::uint8_t> pixels = std::vector<std::uint8_t>(platform::kScreenBytes);
    platform::Palette palette{};
    Frame() {
        const std::uint8_t colours[6][3] = {{0, 0, 0},   {63, 0, 0},  {0, 63, 0},
                                            {0, 0, 63},  {63, 63, 0}, {0, 63, 63}};
        for (int i = 0; i < 6; ++i) {
            for (int k = 0; k < 3; ++k) palette[i * 3 + k] = colours[i][k];
        }
        // Quadrants in entries 1 (top left), 2, 3, 4 (bottom right).
        for (int r = 0; r < 200; ++r) {
            // For example, column 200, row 150 gets 1 + 1 + 2 = entry 4.
            for (int c = 0; c < 320; ++c) pixels[r * 320 + c] = 1 + (c >= 160) + 2 * (r >= 100);
        }
    }
    // Packs the widened channels as 0xRRGGBB, the form sgr stores for 24-bit colours.
    std::uint32_t rgb(int entry) const {
        return (std::uint32_t(platform::widen_level(palette[entry * 3])) << 16) |
               (std::uint32_t(platform::widen_level(palette[entry * 3 + 1])) << 8) |
               platform::widen_level(palette[entry * 3 + 2]);
    }
};

TEST(HalfBlockPainter, EachCellShowsTwoSampledPixels) {
    Frame f;
    platform::HalfBlockPainter painter(true, PixelAspect::square);
    Screen s(16, 5);  // 16 x 10 half cells: exactly the 16:10 picture
    s.apply(painter.paint(f.pixels.data(), f.palette, 16, 5));
    for (int r = 0; r < 5; ++r) {
        for (int c = 0; c < 16; ++c) {
            // The upper block's foreground is the sampled pixel for half row 2r, and its
            // background the one for half row 2r+1.
            const int top_row = platform::source_index(2 * r, 10, 200);
            const int bottom_row = platform::source_index(2 * r + 1, 10, 200);
            const int column = platform::source_index(c, 16, 320);
            SCOPED_TRACE(testing::Message() << "cell " << c << "," << r);
            EXPECT_EQ(s.at(c, r).glyph, kUpper);
            EXPECT_EQ(s.at(c, r).fg, f.rgb(f.pixels[top_row * 320 + column]));
            EXPECT_EQ(s.at(c, r).bg, f.rgb(f.pixels[bottom_row * 320 + column]));
        }
    }
    // Row 2 holds half rows 4 and 5: the quadrants meet inside it.
    EXPECT_EQ(s.at(0, 2).fg, f.rgb(1));
    // Half row 4 samples source row 90, which is in entry 1, and half row 5 samples row 110, in
    // entry 3.
    EXPECT_EQ(s.at(0, 2).bg, f.rgb(3));
}

TEST(HalfBlockPainter, MarginsKeepTheTerminalBackground) {
    Frame f;
    platform::HalfBlockPainter painter(true, PixelAspect::monitor);
    Screen s(30, 5);  // the 4:3 picture is 13 half cells wide, from column 8
    s.apply(painter.paint(f.pixels.data(), f.palette, 30, 5));
    for (int r = 0; r < 5; ++r) {
        for (int c = 0; c < 30; ++c) {
            const bool inside = c >= 8 && c < 21;
            // Margin cells stay blank with the default background, whether untouched or written as
            // spaces.
            EXPECT_EQ(s.at(c, r).glyph, inside ? kUpper : " ") << c << "," << r;
            if (!inside) {
                EXPECT_EQ(s.at(c, r).bg, Screen::kDefault);
            }
        }
    }

    // A picture that starts on a lower half: its first row uses the lower
    // half block over the background, its last the upper one.
    platform::HalfBlockPainter square(true, PixelAspect::square);
    // The 16:10 picture is 10 half rows high in 12, starting at (12-10)/2 = 1. Cell row 0
    // therefore holds margin above picture, and cell row 5 holds picture above margin.
    Screen t(16, 6);  // 16 x 12 half cells: the 16 x 10 picture from half row 1
    t.apply(square.paint(f.pixels.data(), f.palette, 16, 6));
    EXPECT_EQ(t.at(0, 0).glyph, kLower);
    EXPECT_EQ(t.at(0, 0).fg, f.rgb(1));
    EXPECT_EQ(t.at(0, 0).bg, Screen::kDefault);
    EXPECT_EQ(t.at(15, 5).glyph, kUpper);
    EXPECT_EQ(t.at(15, 5).fg, f.rgb(4));
    EXPECT_EQ(t.at(15, 5).bg, Screen::kDefault);
}

TEST(HalfBlockPainter, OnlyChangedCellsAreWrittenAgain) {
    Frame f;
    platform::HalfBlockPainter painter(true, PixelAspect::square);
    Screen s(16, 5);
    s.apply(painter.paint(f.pixels.data(), f.palette, 16, 5));
    // A repeat of the same frame and palette produces no output at all.
    EXPECT_EQ(painter.paint(f.pixels.data(), f.palette, 16, 5), "");

    // The pixel sampled for the upper half of cell (3, 1).
    const int column = platform::source_index(3, 16, 320);
    const int row = platform::source_index(2, 10, 200);
    f.pixels[row * 320 + column] = 5;
    s.glyphs_written = 0;
    s.apply(painter.paint(f.pixels.data(), f.palette, 16, 5));
    // Exactly one glyph is rewritten, although the pixel's quadrant also feeds other cells.
    EXPECT_EQ(s.glyphs_written, 1);
    EXPECT_EQ(s.at(3, 1).fg, f.rgb(5));
    EXPECT_EQ(s.at(3, 1).bg, f.rgb(1));
    EXPECT_EQ(s.at(4, 1).fg, f.rgb(1));  // its neighbour keeps its colours

    // A palette change repaints every cell that shows the entry.
    f.palette[1 * 3 + 2] = 40;
    s.glyphs_written = 0;
    s.apply(painter.paint(f.pixels.data(), f.palette, 16, 5));
    EXPECT_GT(s.glyphs_written, 0);
    EXPECT_EQ(s.at(0, 0).fg, f.rgb(1));
    EXPECT_EQ(s.at(15, 4).fg, f.rgb(4));
}

TEST(HalfBlockPainter, ASizeChangeClearsAndRepaintsEverything) {
    Frame f;
    platform::HalfBlockPainter painter(true, PixelAspect::square);
    painter.paint(f.pixels.data(), f.palette, 16, 5);
    const std::string text = painter.paint(f.pixels.data(), f.palette, 32, 10);
    // A new size starts with an attribute reset and a whole-screen clear, before all 32*10 cells
    // are repainted.
    ASSERT_EQ(text.rfind("\x1b[0m\x1b[2J", 0), 0u);
    Screen s(32, 10);
    s.apply(text);
    EXPECT_EQ(s.glyphs_written, 32 * 10);
    EXPECT_EQ(s.at(31, 9).fg, f.rgb(4));

    // Forgets what is on screen, so the same size again paints every cell.
    painter.invalidate();
    Screen again(32, 10);
    again.apply(painter.paint(f.pixels.data(), f.palette, 32, 10));
    EXPECT_EQ(again.glyphs_written, 32 * 10);
}

TEST(HalfBlockPainter, Without24BitColourUsesTheNearestOf256) {
    Frame f;
    // Palette entry 1 becomes levels 21, 11, 21, the first step of shading_ramp below.
    f.palette[3] = 21;  // entry 1: the ramp's first colour
    f.palette[4] = 11;
    f.palette[5] = 21;
    platform::HalfBlockPainter painter(false, PixelAspect::square);
    const std::string text = painter.paint(f.pixels.data(), f.palette, 16, 5);
    // Without 24-bit colour, no ESC[38;2 sequence appears, and Screen stores 256-colour indices.
    EXPECT_EQ(text.find("38;2;"), std::string::npos);
    Screen s(16, 5);
    s.apply(text);
    EXPECT_EQ(s.at(0, 0).fg, std::uint32_t(platform::nearest_256(84, 44, 84)));
    EXPECT_EQ(s.at(15, 4).bg, std::uint32_t(platform::nearest_256(255, 255, 0)));
}

}  // namespace

namespace {

// The viewer's shading ramp, entries 1..17, in the default palette.
platform::Palette shading_ramp() {
    // Levels run from 21, 11, 21 at k=1 to 37, 27, 37 at k=17, one level per step on each channel.
    platform::Palette p = platform::default_palette();
    for (int k = 1; k <= 17; ++k) {
        p[k * 3] = static_cast<std::uint8_t>(20 + k);
        p[k * 3 + 1] = static_cast<std::uint8_t>(10 + k);
        p[k * 3 + 2] = static_cast<std::uint8_t>(20 + k);
    }
    return p;
}

// Entries first..last get distinct 256-colour entries, ever brighter.
void expect_distinct_and_ordered(const std::array<int, 256>& e, int first, int last) {
    // Requires cube or grey entries, never 0..15, with brightness strictly rising from first to
    // last; that also makes them distinct. A failing ASSERT ends only this helper.
    for (int i = first; i <= last; ++i) {
        ASSERT_GE(e[i], 16) << i;
        ASSERT_LE(e[i], 255) << i;
        if (i > first) {
            EXPECT_GT(platform::xterm_brightness(e[i]), platform::xterm_brightness(e[i - 1])) << i;
        }
    }
}

TEST(XtermEntries, RampsGetDistinctColoursOrderedByBrightness) {
    // The shading ramp is too narrow for the nearest colours (two of them):
    // stretched, it keeps 17 steps, and a purple hue where the cube has one.
    const platform::Palette ramp = shading_ramp();
    const std::array<int, 256> e = platform::xterm_entries(ramp);
    expect_distinct_and_ordered(e, 1, 17);
    int purple = 0;
    for (int k = 1; k <= 17; ++k) {
        const int c = e[k] - 16;
        // With c = e - 16, the cube's red is c / 36, green (c / 6) % 6 and blue c % 6, and entries
        // from 232 up are greys. For example, e = 90 gives c = 74: red 2, green 0, blue 2, which
        // counts as purple.
        if (e[k] < 232 && c / 36 == c % 6 && c / 36 > (c / 6) % 6) ++purple;  // red = blue > green
    }
    EXPECT_GE(purple, 5);

    // A longer ramp elsewhere in the palette, in another hue (as later
    // ramps may be), and one as wide as the grey ramp allows.
    platform::Palette p = ramp;
    // Entries 100..123 get 24 green-led steps, with red 0..11, green 10..33 and blue 0..7.
    for (int k = 0; k < 24; ++k) {
        p[(100 + k) * 3] = static_cast<std::uint8_t>(k / 2);
        p[(100 + k) * 3 + 1] = static_cast<std::uint8_t>(10 + k);
        p[(100 + k) * 3 + 2] = static_cast<std::uint8_t>(k / 3);
    }
    const std::array<int, 256> g = platform::xterm_entries(p);
    expect_distinct_and_ordered(g, 100, 123);
    expect_distinct_and_ordered(g, 1, 17);
    // Entries outside ramps keep their nearest colour: the default
    // palette's first 16 and its hue wheel.
    for (int i : {0, 32, 40, 250}) {
        EXPECT_EQ(g[i], platform::nearest_256(platform::widen_level(p[i * 3]), platform::widen_level(p[i * 3 + 1]),
                                              platform::widen_level(p[i * 3 + 2])))
            << i;
    }
}

TEST(HalfBlockPainter, Without24BitColourTheRampKeepsItsSteps) {
    Frame f;
    f.palette = shading_ramp();
    for (int x = 0; x < platform::kScreenWidth; ++x) {
        for (int y = 0; y < platform::kScreenHeight; ++y) {
            // Column x gets entry 1 + x*17/width, giving 17 vertical bands, from entry 1 on the
            // left to entry 17 on the right.
            f.pixels[y * platform::kScreenWidth + x] = static_cast<std::uint8_t>(1 + x * 17 / platform::kScreenWidth);
        }
    }
    platform::HalfBlockPainter painter(false, PixelAspect::square);
    Screen s(170, 60);  // the picture 170 cells wide
    s.apply(painter.paint(f.pixels.data(), f.palette, 170, 60));
    std::vector<std::uint32_t> seen;
    for (int c = 0; c < 170; ++c) {
        // Collapses runs of equal colour along the middle cell row. Seventeen runs means every
        // band kept its own 256-colour entry, in the order xterm_entries gives.
        if (seen.empty() || seen.back() != s.at(c, 30).fg) seen.push_back(s.at(c, 30).fg);
    }
    ASSERT_EQ(seen.size(), 17u);
    const std::array<int, 256> e = platform::xterm_entries(f.palette);
    for (int k = 1; k <= 17; ++k) EXPECT_EQ(seen[k - 1], std::uint32_t(e[k])) << k;
}

}  // namespace
