// Keys as the DOS keyboard services deliver them.
//
// A character key gives one code (its character, or a control code such as
// 13 for Enter, 27 for Esc, 1..26 for Ctrl with a letter). An extended key
// (arrows, function keys, Home, End, ...) and an Alt combination give two
// codes: 0, then the key's scan code. Both display backends translate their
// own key events through these tables so that they agree.
#pragma once

#include <cstdint>
#include <vector>

namespace platform {

enum class NamedKey {
    up, down, left, right,
    home, end, page_up, page_down,
    insert, del,
    f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12,
};

// Modifier bits.
constexpr int kModShift = 1;
constexpr int kModCtrl = 2;
constexpr int kModAlt = 4;

constexpr int kKeyEnter = 13;
constexpr int kKeyEsc = 27;
constexpr int kKeyBackspace = 8;
constexpr int kKeyTab = 9;

// The scan code of an extended key under the modifiers (Alt wins over Ctrl,
// Ctrl over Shift, as the BIOS reports them).
int dos_scan_code(NamedKey key, int mods);

// Appends the two codes of an extended key: 0, then its scan code.
void append_extended(NamedKey key, int mods, std::vector<int>& codes);

// Scan code that Alt with a letter or digit gives (0, then this); 0 when the
// character has none.
int dos_alt_scan_code(int ch);

// Appends the codes of a character typed with the modifiers: Ctrl with a
// letter gives 1..26, Alt with a letter or digit gives 0 and its scan code,
// anything else the character itself. Characters beyond ASCII give "?".
void append_character(std::uint32_t ch, int mods, std::vector<int>& codes);

}  // namespace platform
