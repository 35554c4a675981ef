#include "platform/dos_keys.h"

namespace platform {
namespace {

struct ScanCodes {
    int plain, shift, ctrl, alt;
};

// Indexed by NamedKey. The BIOS's enhanced-keyboard codes; Shift leaves the
// cursor keys unchanged.
constexpr ScanCodes kScan[] = {
    {72, 72, 141, 152},   // up
    {80, 80, 145, 160},   // down
    {75, 75, 115, 155},   // left
    {77, 77, 116, 157},   // right
    {71, 71, 119, 151},   // home
    {79, 79, 117, 159},   // end
    {73, 73, 132, 153},   // page up
    {81, 81, 118, 161},   // page down
    {82, 82, 146, 162},   // insert
    {83, 83, 147, 163},   // delete
    {59, 84, 94, 104},    // F1
    {60, 85, 95, 105},    // F2
    {61, 86, 96, 106},    // F3
    {62, 87, 97, 107},    // F4
    {63, 88, 98, 108},    // F5
    {64, 89, 99, 109},    // F6
    {65, 90, 100, 110},   // F7
    {66, 91, 101, 111},   // F8
    {67, 92, 102, 112},   // F9
    {68, 93, 103, 113},   // F10
    {133, 135, 137, 139}, // F11
    {134, 136, 138, 140}, // F12
};

}  // namespace

int dos_scan_code(NamedKey key, int mods) {
    const ScanCodes& s = kScan[static_cast<int>(key)];
    if (mods & kModAlt) return s.alt;
    if (mods & kModCtrl) return s.ctrl;
    if (mods & kModShift) return s.shift;
    return s.plain;
}

void append_extended(NamedKey key, int mods, std::vector<int>& codes) {
    codes.push_back(0);
    codes.push_back(dos_scan_code(key, mods));
}

int dos_alt_scan_code(int ch) {
    // Scan codes of the letter keys in keyboard order, rows Q.., A.., Z...
    static constexpr int kLetter[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                        49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};
    if (ch >= 'a' && ch <= 'z') return kLetter[ch - 'a'];
    if (ch >= 'A' && ch <= 'Z') return kLetter[ch - 'A'];
    if (ch >= '1' && ch <= '9') return 120 + (ch - '1');
    if (ch == '0') return 129;
    return 0;
}

void append_character(std::uint32_t ch, int mods, std::vector<int>& codes) {
    if ((mods & kModAlt) && ch < 128) {
        const int scan = dos_alt_scan_code(static_cast<int>(ch));
        if (scan != 0) {
            codes.push_back(0);
            codes.push_back(scan);
            return;
        }
    }
    if ((mods & kModCtrl) && ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'))) {
        codes.push_back(static_cast<int>((ch & 0x1F)));
        return;
    }
    codes.push_back(ch < 128 ? static_cast<int>(ch) : '?');
}

}  // namespace platform
