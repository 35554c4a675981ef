// Turns the bytes a terminal sends for keys into DOS keyboard codes.
//
// Plain characters pass through (Enter arrives as 13 once the terminal's
// CR-to-LF translation is off; the Backspace key's DEL, 127, becomes 8;
// characters beyond ASCII become "?"). Escape sequences for cursor,
// editing and function keys, with their modifier parameters, become 0 and
// the key's scan code; ESC before a character is Alt with that character.
// A lone ESC cannot be told from the start of a sequence until no further
// byte follows: the reader calls flush() after a short pause.
#pragma once

#include <deque>
#include <string>
#include <vector>

namespace platform {

class TerminalKeyDecoder {
public:
    void feed(unsigned char byte);
    void feed(const std::string& bytes) {
        for (const char c : bytes) feed(static_cast<unsigned char>(c));
    }
    // An escape sequence has begun and is not complete.
    bool partial() const { return !sequence_.empty(); }
    // Ends a partial sequence: a lone ESC is the Esc key; the bytes of an
    // unfinished sequence are delivered as they are.
    void flush();

    bool has_codes() const { return !codes_.empty(); }
    int pop() {
        const int c = codes_.front();
        codes_.pop_front();
        return c;
    }
    // Everything decoded so far (for tests).
    std::vector<int> take_all() {
        std::vector<int> all(codes_.begin(), codes_.end());
        codes_.clear();
        return all;
    }

private:
    void finish_csi();
    void finish_ss3(unsigned char final_byte);
    void emit(const std::vector<int>& codes) { codes_.insert(codes_.end(), codes.begin(), codes.end()); }

    std::string sequence_;  // from the ESC on
    int utf8_left_ = 0;     // continuation bytes still expected
    std::deque<int> codes_;
};

}  // namespace platform
