/*
 * Decodes terminal key bytes, one at a time, into DOS key codes held in a queue. feed() is a state
 * machine: outside a sequence it passes plain bytes, counts UTF-8 continuation bytes and starts a
 * sequence at ESC. Inside a sequence it collects bytes in sequence_ until an SS3 (ESC O) or CSI
 * (ESC [) final byte hands them to finish_ss3 or finish_csi, which look the key up and emit its
 * codes. The partial state survives between calls, so a pending ESC stays pending until flush().
 */
#include "platform/terminal/key_decoder.h"

#include <cstdlib>

#include "platform/dos_keys.h"

namespace platform {
namespace {

constexpr unsigned char kEsc = 0x1B;

// Modifier parameter of xterm-style sequences: 1 + (shift 1, alt 2, ctrl 4).
int modifiers_of(int parameter) {
    // Parameter 1, or a missing one read as 0, means no modifiers. A value of 5 gives bits 4,
    // which is Ctrl; 6 gives bits 5, Shift and Ctrl.
    if (parameter < 2) return 0;
    const int bits = parameter - 1;
    int m = 0;
    if (bits & 1) m |= kModShift;
    if (bits & 2) m |= kModAlt;
    if (bits & 4) m |= kModCtrl;
    return m;
}

// Final letters shared by SS3 and CSI; F1..F4 arrive as ESC O P..S.
bool letter_key(unsigned char c, NamedKey& key) {
    switch (c) {
        case 'A': key = NamedKey::up; return true;
        case 'B': key = NamedKey::down; return true;
        case 'C': key = NamedKey::right; return true;
        case 'D': key = NamedKey::left; return true;
        case 'H': key = NamedKey::home; return true;
        case 'F': key = NamedKey::end; return true;
        case 'P': key = NamedKey::f1; return true;
        case 'Q': key = NamedKey::f2; return true;
        case 'R': key = NamedKey::f3; return true;
        case 'S': key = NamedKey::f4; return true;
        default: return false;
    }
}

// The number before '~', as in ESC [15~ for F5. The numbers 16 and 22 have no key.
bool tilde_key(int number, NamedKey& key) {
    switch (number) {
        case 1: case 7: key = NamedKey::home; return true;
        case 2: key = NamedKey::insert; return true;
        case 3: key = NamedKey::del; return true;
        case 4: case 8: key = NamedKey::end; return true;
        case 5: key = NamedKey::page_up; return true;
        case 6: key = NamedKey::page_down; return true;
        case 11: key = NamedKey::f1; return true;
        case 12: key = NamedKey::f2; return true;
        case 13: key = NamedKey::f3; return true;
        case 14: key = NamedKey::f4; return true;
        case 15: key = NamedKey::f5; return true;
        case 17: key = NamedKey::f6; return true;
        case 18: key = NamedKey::f7; return true;
        case 19: key = NamedKey::f8; return true;
        case 20: key = NamedKey::f9; return true;
        case 21: key = NamedKey::f10; return true;
        case 23: key = NamedKey::f11; return true;
        case 24: key = NamedKey::f12; return true;
        default: return false;
    }
}

}  // namespace

void TerminalKeyDecoder::feed(unsigned char byte) {
    // A multi-byte character yields a single '?' once its last continuation byte arrives.
    if (utf8_left_ > 0) {
        if ((byte & 0xC0) == 0x80) {
            if (--utf8_left_ == 0) codes_.push_back('?');
            return;
        }
        // A broken character still counts as one.
        utf8_left_ = 0;
        codes_.push_back('?');
    }
    if (sequence_.empty()) {
        if (byte == kEsc) {
            sequence_.push_back(static_cast<char>(byte));
        } else if (byte == 127) {
            codes_.push_back(kKeyBackspace);
        } else if (byte >= 0xC0 && byte < 0xF8) {
            // Lead bytes C0..DF expect 1 continuation byte, E0..EF expect 2 and F0..F7 expect 3.
            // Stray continuation bytes and F8..FF become '?' at once.
            utf8_left_ = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : 1;
        } else if (byte >= 0x80) {
            codes_.push_back('?');
        } else {
            codes_.push_back(byte);
        }
        return;
    }
    if (sequence_.size() == 1) {
        if (byte == '[' || byte == 'O') {
            sequence_.push_back(static_cast<char>(byte));
        } else if (byte == kEsc) {
            // The second ESC stays in sequence_ as the start of a new sequence.
            codes_.push_back(kKeyEsc);  // Esc pressed, then another sequence
        } else if (byte >= 0x20 && byte < 0x7F) {
            sequence_.clear();
            std::vector<int> codes;
            append_character(byte, kModAlt, codes);
            emit(codes);
        } else {
            // The ESC was a lone Esc key, and the byte is fed again as a fresh one: ESC followed
            // by 13 gives Esc, then Enter.
            sequence_.clear();
            codes_.push_back(kKeyEsc);
            feed(byte);
        }
        return;
    }
    sequence_.push_back(static_cast<char>(byte));
    if (sequence_[1] == 'O') {
        finish_ss3(byte);
        return;
    }
    // CSI: parameters 0x30..0x3F, intermediates 0x20..0x2F, then a final
    // byte 0x40..0x7E. "ESC [ [ A".."E" are the Linux console's F1..F5.
    if (sequence_.size() == 3 && byte == '[') return;
    // ESC [ [ followed by 'C' gives f1+2, which is F3. Any other fourth byte drops the sequence
    // without output.
    if (sequence_.size() == 4 && sequence_[2] == '[') {
        sequence_.clear();
        if (byte >= 'A' && byte <= 'E') {
            std::vector<int> codes;
            append_extended(static_cast<NamedKey>(static_cast<int>(NamedKey::f1) + (byte - 'A')), 0,
                            codes);
            emit(codes);
        }
        return;
    }
    // Parameter and intermediate bytes accumulate; the length cap stops an endless sequence from
    // growing.
    if (byte >= 0x40 && byte <= 0x7E) {
        finish_csi();
    } else if (byte < 0x20 || byte > 0x7E || sequence_.size() > 32) {
        sequence_.clear();  // not a sequence we know: drop it
    }
}

void TerminalKeyDecoder::finish_ss3(unsigned char final_byte) {
    sequence_.clear();
    NamedKey key;
    std::vector<int> codes;
    if (letter_key(final_byte, key)) {
        append_extended(key, 0, codes);
    } else if (final_byte == 'M') {
        codes.push_back(kKeyEnter);  // keypad Enter in application mode
    }
    emit(codes);
}

void TerminalKeyDecoder::finish_csi() {
    // body lies between "ESC [" and the final byte: "1;5" for ESC [1;5A.
    const std::string body = sequence_.substr(2, sequence_.size() - 3);
    const unsigned char final_byte = static_cast<unsigned char>(sequence_.back());
    sequence_.clear();
    // Parameters: numbers separated by ';'. Private sequences (such as
    // "<" mouse reports) are dropped.
    if (!body.empty() && (body[0] < '0' || body[0] > ';')) return;
    std::vector<int> params;
    std::size_t i = 0;
    // Empty fields read as 0, so an empty body gives params [0]. ESC [1;5A gives [1, 5], which is
    // Ctrl with Up.
    while (i <= body.size()) {
        const std::size_t end = body.find(';', i);
        const std::string part = body.substr(i, end == std::string::npos ? std::string::npos : end - i);
        params.push_back(part.empty() ? 0 : std::atoi(part.c_str()));
        if (end == std::string::npos) break;
        i = end + 1;
    }
    const int mods = params.size() >= 2 ? modifiers_of(params[1]) : 0;
    NamedKey key;
    std::vector<int> codes;
    if (final_byte == '~') {
        if (tilde_key(params.empty() ? 0 : params[0], key)) append_extended(key, mods, codes);
    } else if (final_byte == 'Z') {
        codes = {0, 15};  // Shift-Tab
    } else if (letter_key(final_byte, key)) {
        append_extended(key, mods, codes);
    }
    emit(codes);
}

// Bytes after the ESC go straight to the queue without passing through feed again, so ESC [ 1
// yields Esc, '[' and '1'.
void TerminalKeyDecoder::flush() {
    if (sequence_.empty()) return;
    codes_.push_back(kKeyEsc);
    for (std::size_t i = 1; i < sequence_.size(); ++i) {
        codes_.push_back(static_cast<unsigned char>(sequence_[i]));
    }
    sequence_.clear();
}

}  // namespace platform
