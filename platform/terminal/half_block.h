// Paints the 320x200 surface as text: every character cell shows two
// picture pixels, the upper half block "▀" in the upper one's colour over a
// background of the lower one's. The picture keeps its shape (cells are
// taken as twice as tall as wide), is scaled to the terminal's size with
// nearest-neighbour sampling and centred; cells outside it keep the
// terminal's own background.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/backend.h"
#include "platform/machine.h"

namespace platform {

// The xterm 256-colour entry (16..255: the 6x6x6 cube and the grey ramp)
// nearest to an 8-bit colour, by squared distance. The first 16 entries are
// left out: each terminal shows them differently.
int nearest_256(std::uint8_t r, std::uint8_t g, std::uint8_t b);

// The xterm entry (16..255) that shows each palette entry in a 256-colour
// terminal. Entries stand for their nearest colour, except along a ramp (a
// run of at least three consecutive entries, each a little brighter than
// the one before in every channel, like the viewer's shading ramp): a ramp
// gets distinct entries of strictly increasing brightness, its brightness
// range stretched about its middle where the 256 colours have too few steps
// in it, the hue kept where the colour cube has it and the grey ramp taken
// where it has not. A ramp longer than the 256 colours allow repeats its
// brightest choice.
std::array<int, 256> xterm_entries(const Palette& palette);

// The brightness of xterm entry n (16..255): 0.299 red + 0.587 green +
// 0.114 blue, 8-bit levels.
double xterm_brightness(int n);

class HalfBlockPainter {
public:
    HalfBlockPainter(bool truecolor, PixelAspect aspect) : truecolor_(truecolor), aspect_(aspect) {}

    // The text that brings a terminal of cols x rows cells from the last
    // painted picture to this one: only changed cells are written (all of
    // them after a size change or invalidate(), then after clearing the
    // screen). Attributes are left as the last cell needed them.
    std::string paint(const std::uint8_t* pixels, const Palette& palette, int cols, int rows);

    // The screen was cleared or overwritten: repaint everything next time.
    void invalidate() { cells_.clear(); }

private:
    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;  // terminal background
    struct Cell {
        std::uint32_t top, bottom;  // 0xRRGGBB or kNone
        bool operator==(const Cell&) const = default;
    };

    void colour_table(const Palette& palette);
    void set_colours(std::string& out, std::uint32_t fg, std::uint32_t bg);
    void sgr_colour(std::string& out, bool background, std::uint32_t rgb);

    bool truecolor_;
    PixelAspect aspect_;
    int cols_ = 0, rows_ = 0;
    std::vector<Cell> cells_;
    Palette cached_palette_{};
    bool have_cache_ = false;
    std::uint32_t rgb_[256] = {};
    int index256_[256] = {};
    // Attributes in force while one paint's text is written.
    std::uint32_t cur_fg_ = 0, cur_bg_ = 0;
    bool attrs_known_ = false;
};

}  // namespace platform
