// Keys as the DOS keyboard delivers them: the shared tables and the decoder
// of the bytes a terminal sends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dos_keys.h"
#include "platform/terminal/key_decoder.h"

namespace {

using platform::NamedKey;

// Each extended key yields two codes, 0 and then a scan code that depends on the modifiers. From
// the table, F1 is 59 alone, 84 with Shift, 94 with Ctrl and 104 with Alt. Shift leaves up at 72,
// and with both Alt and Ctrl set, left takes its Alt code 155 rather than its Ctrl code 115.
TEST(DosKeys, ExtendedKeysGiveZeroThenTheirScanCodeUnderEachModifier) {
    struct Case {
        NamedKey key;
        int mods;
        int scan;
    };
    const Case cases[] = {
        {NamedKey::up, 0, 72},
        {NamedKey::down, 0, 80},
        {NamedKey::left, 0, 75},
        {NamedKey::right, 0, 77},
        {NamedKey::home, 0, 71},
        {NamedKey::end, 0, 79},
        {NamedKey::page_up, 0, 73},
        {NamedKey::page_down, 0, 81},
        {NamedKey::insert, 0, 82},
        {NamedKey::del, 0, 83},
        {NamedKey::f1, 0, 59},
        {NamedKey::f10, 0, 68},
        {NamedKey::f11, 0, 133},
        {NamedKey::f12, 0, 134},
        {NamedKey::f1, platform::kModShift, 84},
        {NamedKey::f1, platform::kModCtrl, 94},
        {NamedKey::f1, platform::kModAlt, 104},
        {NamedKey::f12, platform::kModAlt, 140},
        {NamedKey::up, platform::kModShift, 72},  // Shift leaves cursor keys alone
        {NamedKey::left, platform::kModCtrl, 115},
        {NamedKey::page_up, platform::kModCtrl, 132},
        {NamedKey::left, platform::kModAlt | platform::kModCtrl, 155},  // Alt wins
    };
    // Each case starts from an empty vector, so the expectation shows that append_extended adds
    // exactly these two codes and nothing else.
    for (const Case& c : cases) {
        std::vector<int> codes;
        platform::append_extended(c.key, c.mods, codes);
        EXPECT_EQ(codes, (std::vector<int>{0, c.scan}))
            << "key " << static_cast<int>(c.key) << " mods " << c.mods;
    }
}

// Plain ASCII passes through as itself. Ctrl on a letter gives its control code whatever the case,
// so 'c' and Shift-'C' both give 3. Alt on a letter or digit gives 0 and a scan code, as extended
// keys do. Characters past ASCII become '?' even with Alt.
TEST(DosKeys, CharactersWithCtrlAndAlt) {
    struct Case {
        std::uint32_t ch;
        int mods;
        std::vector<int> codes;
    };
    const Case cases[] = {
        {'a', 0, {'a'}},
        {'Z', 0, {'Z'}},
        {' ', 0, {' '}},
        {'c', platform::kModCtrl, {3}},
        {'C', platform::kModCtrl | platform::kModShift, {3}},
        {'x', platform::kModAlt, {0, 45}},
        {'Q', platform::kModAlt, {0, 16}},
        {'1', platform::kModAlt, {0, 120}},
        {'0', platform::kModAlt, {0, 129}},
        {'-', platform::kModAlt, {'-'}},  // no Alt code: the character
        {0xE9, 0, {'?'}},                 // beyond ASCII
        {0x20AC, platform::kModAlt, {'?'}},
    };
    for (const Case& c : cases) {
        std::vector<int> codes;
        platform::append_character(c.ch, c.mods, codes);
        EXPECT_EQ(codes, c.codes) << "char " << c.ch << " mods " << c.mods;
    }
}

// Each case uses a new decoder, so no state carries over, and partial() must be false afterwards:
// every byte was turned into codes or dropped. Modified keys carry the xterm parameter, one plus
// the modifier bits. In ESC [1;5C the 5 is Ctrl, giving Ctrl-Right 116; in ESC [15;2~ the 2 is
// Shift, so F5's 63 becomes Shift-F5's 88.
TEST(TerminalKeys, SequencesBecomeDosCodes) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<int> codes;
    };
    const Case cases[] = {
        {"letters", "aZ", {'a', 'Z'}},
        {"Enter", "\r", {13}},
        {"Ctrl-J", "\n", {10}},
        {"Backspace", "\x7f", {8}},
        {"Tab", "\t", {9}},
        {"up (normal mode)", "\x1b[A", {0, 72}},
        {"up (application mode)", "\x1bOA", {0, 72}},
        {"down, right, left", "\x1b[B\x1b[C\x1b[D", {0, 80, 0, 77, 0, 75}},
        {"home, end", "\x1b[H\x1b[F", {0, 71, 0, 79}},
        {"home, end (vt)", "\x1b[1~\x1b[4~", {0, 71, 0, 79}},
        {"insert, delete", "\x1b[2~\x1b[3~", {0, 82, 0, 83}},
        {"page up, down", "\x1b[5~\x1b[6~", {0, 73, 0, 81}},
        {"F1..F4", "\x1bOP\x1bOQ\x1bOR\x1bOS", {0, 59, 0, 60, 0, 61, 0, 62}},
        {"F5, F10, F11, F12", "\x1b[15~\x1b[21~\x1b[23~\x1b[24~", {0, 63, 0, 68, 0, 133, 0, 134}},
        {"Linux console F1", "\x1b[[A", {0, 59}},
        {"Ctrl-Right", "\x1b[1;5C", {0, 116}},
        {"Shift-F5", "\x1b[15;2~", {0, 88}},
        {"Alt-F1", "\x1b[1;3P", {0, 104}},
        {"Shift-Tab", "\x1b[Z", {0, 15}},
        {"Alt-x", "\x1bx", {0, 45}},
        {"Esc, then a sequence", "\x1b\x1b[A", {27, 0, 72}},
        {"Esc, then Enter", "\x1b\r", {27, 13}},
        {"UTF-8 character", "\xc3\xa9!", {'?', '!'}},
        {"mouse report dropped", "\x1b[<0;10;5Mq", {'q'}},
        {"unknown key dropped", "\x1b[99~x", {'x'}},
    };
    for (const Case& c : cases) {
        platform::TerminalKeyDecoder d;
        d.feed(c.bytes);
        EXPECT_FALSE(d.partial()) << c.name;
        EXPECT_EQ(d.take_all(), c.codes) << c.name;
    }
}

// A lone ESC byte could be the Esc key or the start of a sequence. The decoder holds it as partial
// and emits nothing until flush() ends the input, which turns the held byte into code 27.
TEST(TerminalKeys, ALoneEscWaitsForTheFlush) {
    platform::TerminalKeyDecoder d;
    d.feed("\x1b");
    EXPECT_TRUE(d.partial());
    EXPECT_FALSE(d.has_codes());
    d.flush();
    EXPECT_FALSE(d.partial());
    EXPECT_EQ(d.take_all(), (std::vector<int>{27}));

    // An unfinished sequence is delivered as the bytes it had.
    d.feed("\x1b[1");
    // After the flush, the three held bytes come out as one code each, with no translation to a
    // scan code.
    EXPECT_TRUE(d.partial());
    d.flush();
    EXPECT_EQ(d.take_all(), (std::vector<int>{27, '[', '1'}));
}

// The sequence ESC [15;5~ is fed one byte at a time, and no code appears before the final '~'. The
// 5 is Ctrl, so F5's 63 becomes 98.
TEST(TerminalKeys, SequencesMaySplitAcrossReads) {
    platform::TerminalKeyDecoder d;
    for (const char c : std::string("\x1b[15;5~")) {
        EXPECT_FALSE(d.has_codes());
        d.feed(static_cast<unsigned char>(c));
    }
    EXPECT_EQ(d.take_all(), (std::vector<int>{0, 98}));  // Ctrl-F5
}

}  // namespace
