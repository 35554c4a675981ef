/*
 * Turns palette-indexed pixels into terminal text in which each character cell carries two stacked
 * picture pixels, drawn as half-block characters with SGR colours. paint() first builds a colour
 * table for the palette: 24-bit RGB, or xterm 256-colour indices from nearest_256 and, along
 * brightness ramps, from map_ramp. It then samples the picture through picture_rect and
 * source_index and compares each cell with the cells_ grid kept from the previous paint. Only
 * cells that changed get cursor moves and colours. The colour cache, the cell grid and the
 * attributes set_colours believes are in force all persist between paint() calls.
 */
#include "platform/terminal/half_block.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/view_geometry.h"

namespace platform {
namespace {

// Channel levels of the xterm 6x6x6 colour cube, indexed by a cube coordinate 0..5.
constexpr int kCubeLevels[6] = {0, 95, 135, 175, 215, 255};

// Entries 232..255 are greys 8, 18, ... 238. Entries 16..231 split the offset c into red c/36,
// green (c/6)%6 and blue c%6: n=196 gives c=180, which is indices 5,0,0 and so 0xFF0000. Every
// caller passes 16..255.
std::uint32_t entry_rgb(int n) {
    if (n >= 232) {
        const std::uint32_t v = static_cast<std::uint32_t>(8 + 10 * (n - 232));
        return (v << 16) | (v << 8) | v;
    }
    const int c = n - 16;
    return (std::uint32_t(kCubeLevels[c / 36]) << 16) | (std::uint32_t(kCubeLevels[(c / 6) % 6]) << 8) |
           std::uint32_t(kCubeLevels[c % 6]);
}

struct Colour {
    double r, g, b;
    // Luma weights on the same 0..255 scale as the channels.
    double y() const { return 0.299 * r + 0.587 * g + 0.114 * b; }
};

Colour xterm_colour(int n) {
    const std::uint32_t c = entry_rgb(n);
    return {double(c >> 16), double((c >> 8) & 0xFF), double(c & 0xFF)};
}

Colour palette_colour(const Palette& palette, int i) {
    return {double(widen_level(palette[i * 3])), double(widen_level(palette[i * 3 + 1])),
            double(widen_level(palette[i * 3 + 2]))};
}

// A ramp's next entry: no channel darker, some brighter, none by more than
// kRampStep 6-bit levels.
constexpr int kRampStep = 8;
constexpr int kMinRampLength = 3;
// True when entry i+1 continues a ramp from entry i. It reads entry i+1, so i stays below 255.
// Because the summed rise must be positive, identical neighbours never form a ramp.
bool ramp_step(const Palette& palette, int i) {
    int rise = 0;
    for (int k = 0; k < 3; ++k) {
        const int d = int(palette[(i + 1) * 3 + k]) - int(palette[i * 3 + k]);
        if (d < 0 || d > kRampStep) return false;
        rise += d;
    }
    return rise > 0;
}

// Brightness between neighbouring choices of a ramp when it must be
// stretched: about the grey ramp's step.
constexpr double kMinBrightnessStep = 10.0;
constexpr double kBrightest = 238.0, kDarkest = 8.0;

// Distinct, ever brighter xterm entries for palette entries first..last.
void map_ramp(const Palette& palette, int first, int last, std::array<int, 256>& out) {
    const int count = last - first + 1;
    std::vector<Colour> colours;
    for (int i = first; i <= last; ++i) colours.push_back(palette_colour(palette, i));
    const double y0 = colours.front().y(), y1 = colours.back().y();
    const double span = y1 - y0;
    // The range the ramp must span is 10 per step, capped at the 230 between the darkest and
    // brightest xterm grey. Four entries need 30; thirty entries would need 290 and get 230.
    const double needed =
        std::min(kMinBrightnessStep * (count - 1), kBrightest - kDarkest);
    double lo = y0, scale = 1.0;
    // A narrow ramp is stretched about its midpoint and kept inside 8..238. For y0=100, y1=110 and
    // needed=30, lo=(210-30)/2=90 and scale=3, so the targets run 90..120.
    if (span < needed) {
        lo = std::clamp((y0 + y1 - needed) / 2.0, kDarkest, kBrightest - needed);
        scale = needed / span;
    }
    // previous starts at -1, below every xterm brightness, so the first entry always finds a
    // choice.
    double previous = -1.0;
    int choice = -1;
    for (int k = 0; k < count; ++k) {
        const Colour& c = colours[static_cast<std::size_t>(k)];
        // Every channel of a ramp rises or stays, so span > 0.
        const double cy = c.y();
        const double target = lo + (cy - y0) * scale;
        // The entry's hue (its offsets from grey) at the target brightness.
        int best = -1;
        double best_cost = 0.0;
        for (int n = 16; n < 256; ++n) {
            const Colour x = xterm_colour(n);
            const double xy = x.y();
            // Only entries strictly brighter than the last choice qualify, which keeps the choices
            // distinct and increasing.
            if (xy <= previous) continue;
            const double dr = (x.r - xy) - (c.r - cy), dg = (x.g - xy) - (c.g - cy),
                         db = (x.b - xy) - (c.b - cy);
            const double dy = xy - target;
            // Brightness error counts twice; the hue terms compare each colour's channel offsets
            // from its own brightness.
            const double cost = 2.0 * dy * dy + dr * dr + dg * dg + db * db;
            if (best < 0 || cost < best_cost) {
                best = n;
                best_cost = cost;
            }
        }
        // When no brighter entry is left, the entry repeats the last choice.
        if (best >= 0) {
            choice = best;
            previous = xterm_colour(best).y();
        }
        out[static_cast<std::size_t>(first + k)] = choice;
    }
}

// 12 bytes hold the ten decimal digits of a 32-bit unsigned value plus the terminator.
void append_number(std::string& out, unsigned v) {
    char text[12];
    const int n = std::snprintf(text, sizeof text, "%u", v);
    out.append(text, static_cast<std::size_t>(n));
}

}  // namespace

// Searches all 240 entries by squared distance. The strict comparison keeps the lowest index on a
// tie.
int nearest_256(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    int best = 16;
    long best_distance = -1;
    for (int n = 16; n < 256; ++n) {
        const std::uint32_t c = entry_rgb(n);
        const long dr = long(r) - long(c >> 16);
        const long dg = long(g) - long((c >> 8) & 0xFF);
        const long db = long(b) - long(c & 0xFF);
        const long d = dr * dr + dg * dg + db * db;
        if (best_distance < 0 || d < best_distance) {
            best_distance = d;
            best = n;
        }
    }
    return best;
}

double xterm_brightness(int n) { return xterm_colour(n).y(); }

std::array<int, 256> xterm_entries(const Palette& palette) {
    std::array<int, 256> out{};
    for (int i = 0; i < 256; ++i) {
        out[static_cast<std::size_t>(i)] = nearest_256(widen_level(palette[i * 3]), widen_level(palette[i * 3 + 1]),
                                                       widen_level(palette[i * 3 + 2]));
    }
    // Walks maximal runs: j advances while entry j+1 steps up from j, and the next run starts
    // after j. If entries 10..14 each step up, i=10 ends at j=14, a run of 5 that map_ramp remaps;
    // a run of 2 keeps its nearest colours.
    for (int i = 0; i < 256;) {
        int j = i;
        while (j + 1 < 256 && ramp_step(palette, j)) ++j;
        if (j - i + 1 >= kMinRampLength) map_ramp(palette, i, j, out);
        i = j + 1;
    }
    return out;
}

void HalfBlockPainter::colour_table(const Palette& palette) {
    // The table depends only on the palette and the fixed mode, so an equal palette reuses it.
    if (have_cache_ && palette == cached_palette_) return;
    std::array<int, 256> entries{};
    if (!truecolor_) entries = xterm_entries(palette);
    for (int i = 0; i < 256; ++i) {
        const std::uint8_t r = widen_level(palette[i * 3]);
        const std::uint8_t g = widen_level(palette[i * 3 + 1]);
        const std::uint8_t b = widen_level(palette[i * 3 + 2]);
        // Table values stay at most 0xFFFFFF (RGB) or 255 (an index), so neither can equal kNone.
        rgb_[i] = (std::uint32_t(r) << 16) | (std::uint32_t(g) << 8) | b;
        index256_[i] = truecolor_ ? 0 : entries[static_cast<std::size_t>(i)];
        // In 256-colour mode a cell's colour is the entry's quantized one,
        // so that the change test compares what is really shown.
        if (!truecolor_) rgb_[i] = static_cast<std::uint32_t>(index256_[i]);
    }
    cached_palette_ = palette;
    have_cache_ = true;
}

// In 256-colour mode c is an xterm index from colour_table, so index 196 as a background gives
// ESC[48;5;196m.
void HalfBlockPainter::sgr_colour(std::string& out, bool background, std::uint32_t c) {
    out += "\x1b[";
    if (c == kNone) {
        out += background ? "49m" : "39m";
        return;
    }
    out += background ? "48;" : "38;";
    if (truecolor_) {
        out += "2;";
        append_number(out, c >> 16);
        out += ';';
        append_number(out, (c >> 8) & 0xFF);
        out += ';';
        append_number(out, c & 0xFF);
    } else {
        out += "5;";
        append_number(out, c);
    }
    out += 'm';
}

void HalfBlockPainter::set_colours(std::string& out, std::uint32_t fg, std::uint32_t bg) {
    // While the attributes in force are unknown, a full reset makes both colours the defaults, so
    // the comparisons below start from kNone.
    if (!attrs_known_) {
        out += "\x1b[0m";
        cur_fg_ = cur_bg_ = kNone;
        attrs_known_ = true;
    }
    if (fg != cur_fg_) {
        sgr_colour(out, false, fg);
        cur_fg_ = fg;
    }
    if (bg != cur_bg_) {
        sgr_colour(out, true, bg);
        cur_bg_ = bg;
    }
}

std::string HalfBlockPainter::paint(const std::uint8_t* pixels, const Palette& palette, int cols,
                                    int rows) {
    std::string out;
    // An empty size writes nothing and leaves the cell grid as it was.
    if (cols <= 0 || rows <= 0) return out;
    colour_table(palette);
    // A size change or an emptied grid forces a full paint. The grid restarts all-background to
    // match the cleared screen, and the reset makes the attributes known.
    const bool full = cols != cols_ || rows != rows_ || cells_.empty();
    if (full) {
        cols_ = cols;
        rows_ = rows;
        cells_.assign(static_cast<std::size_t>(cols) * rows, Cell{kNone, kNone});
        out += "\x1b[0m\x1b[2J";
        attrs_known_ = true;
        cur_fg_ = cur_bg_ = kNone;
    } else {
        attrs_known_ = false;  // whatever came between paints
    }
    // The picture in half-cell pixels, which are about square.
    const Rect pic = picture_rect(cols, rows * 2, aspect_);
    // Maps each terminal column to a source pixel column, or -1 outside the picture. It is built
    // once per paint, so the rows only look it up.
    std::vector<int> source_column(static_cast<std::size_t>(cols), -1);
    for (int c = pic.x; c < pic.x + pic.w; ++c) {
        source_column[c] = source_index(c - pic.x, pic.w, kScreenWidth);
    }
    // Half-row h is one of two per text row. Inside the picture it yields the table value of the
    // sampled pixel: RGB or an xterm index, depending on the mode.
    auto half = [&](int c, int h) -> std::uint32_t {
        if (source_column[c] < 0 || h < pic.y || h >= pic.y + pic.h) return kNone;
        const int r = source_index(h - pic.y, pic.h, kScreenHeight);
        return rgb_[pixels[r * kScreenWidth + source_column[c]]];
    };
    bool cursor_here = false;  // the cursor stands at the next cell to write
    for (int row = 0; row < rows; ++row) {
        // Each row begins with an explicit cursor move.
        cursor_here = false;
        for (int c = 0; c < cols; ++c) {
            const Cell cell{half(c, row * 2), half(c, row * 2 + 1)};
            Cell& old = cells_[static_cast<std::size_t>(row) * cols + c];
            if (!full && cell == old) {
                cursor_here = false;
                continue;
            }
            if (full && cell.top == kNone && cell.bottom == kNone) {
                cursor_here = false;  // the cleared screen shows it already
                old = cell;
                continue;
            }
            old = cell;
            // Positions are 1-based, so row 0, column 4 becomes ESC[1;5H. Writing a character
            // moves the cursor right, so adjacent changed cells share one move.
            if (!cursor_here) {
                out += "\x1b[";
                append_number(out, static_cast<unsigned>(row + 1));
                out += ';';
                append_number(out, static_cast<unsigned>(c + 1));
                out += 'H';
                cursor_here = true;
            }
            // A space needs only the default background, so the foreground is left as it is.
            if (cell.top == kNone && cell.bottom == kNone) {
                if (!attrs_known_) set_colours(out, kNone, kNone);
                if (cur_bg_ != kNone) set_colours(out, cur_fg_, kNone);
                out += ' ';
            } else if (cell.top == kNone) {
                set_colours(out, cell.bottom, kNone);
                out += "\xe2\x96\x84";  // lower half block
            } else {
                // Also used for a top pixel over kNone, whose bottom half then shows the default
                // background.
                set_colours(out, cell.top, cell.bottom);
                out += "\xe2\x96\x80";  // upper half block
            }
        }
    }
    return out;
}

}  // namespace platform
