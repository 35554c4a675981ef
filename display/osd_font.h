// Text on the 320x200 surface: an 8x8 bitmap font of printable ASCII
// (codes 32..126) for the interactive viewer's on-screen display.
//
// Every glyph is at most 5 pixels wide, drawn in columns 1..5 of its cell,
// so that neighbouring cells never touch; capitals and digits stand on row
// 6, descenders reach row 7. The display's colours live in palette entries
// 239..255, which no shade ramp uses.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

constexpr int kGlyphSize = 8;         // a cell is 8 x 8 pixels
constexpr int kFirstGlyph = 32;       // space
constexpr int kLastGlyph = 126;       // tilde
constexpr int kGlyphCount = kLastGlyph - kFirstGlyph + 1;

// Rows of a glyph, top first; bit 7 of a row is the cell's column 0.
using Glyph = std::array<std::uint8_t, kGlyphSize>;

// The glyph of a character; characters outside 32..126 are drawn as "?".
const Glyph& osd_glyph(char c);

// Draws text with its first cell's top-left pixel at (column, row), one
// cell per character, in colour; when shadow is 0..255 every lit pixel
// also casts one in that colour a pixel to the right and below (drawn
// first). Clipped to the current target.
void osd_text(std::int32_t column, std::int32_t row, std::string_view text, std::int32_t colour,
              std::int32_t shadow = -1);

// Fills columns column..column+width-1 of rows row..row+height-1 with
// colour, clipped to the current target.
void osd_box(std::int32_t column, std::int32_t row, std::int32_t width, std::int32_t height,
             std::int32_t colour);
