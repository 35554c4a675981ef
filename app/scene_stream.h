// A scene file read as DOS text: every carriage return is dropped, and a
// Ctrl-Z (code 26) is the end of the file. The end-of-file indicator becomes
// set when a read runs into the end and then stays set.
//
// The four reads mirror the formatted reads the file format was written
// for: a word, a decimal integer, a decimal real, one character. Words have
// no length limit.
#pragma once

#include <array>
#include <cstdint>
#include <streambuf>
#include <string>
#include <string_view>

namespace app {

class SceneStream {
public:
    // Reads source from its current position, a block at a time; nothing
    // else may read source while the SceneStream is in use.
    explicit SceneStream(std::streambuf& source) : source_(source) {}

    enum class Number {
        ok,        // a number was read
        missing,   // no number there; the destination is unchanged
        overflow,  // an integer beyond 32 bits (value unchanged), or a real
               // beyond float (value set to +-infinity)
    };

    // Skips whitespace, then stores the longest run of non-whitespace. At the
    // end of the file with only whitespace left, stores nothing and returns
    // false.
    bool read_word(std::string& word);
    // Skips whitespace, takes an optional sign and decimal digits. The first
    // character that cannot continue the number stays unread (a lone sign
    // is consumed).
    Number read_int(std::int32_t& value);
    // Skips whitespace, takes a decimal number with optional sign, fraction
    // and exponent, converted to the nearest float. "nan", "inf" and hex are
    // not numbers. An "e" without exponent digits stays unread.
    Number read_real(float& value);
    // One character, whitespace included; -1 at the end of the file.
    int read_char() { return get(); }

    bool eof() const { return eof_; }

private:
    int get() {
        if (pushed_ > 0) return pushback_[--pushed_];
        if (next_ < end_) {
            const int c = static_cast<unsigned char>(*next_);
            if (c != '\r' && c != kCtrlZ) {
                ++next_;
                return c;
            }
        }
        return get_slow();
    }
    int get_slow();
    // At most three characters are ever put back (a real's "e", its sign
    // and the character after them).
    void unget(int c) { pushback_[pushed_++] = c; }
    int skip_space();
    bool plain(const char* x) const;
    bool read_real_in_block(Number& result, float& value);
    bool read_int_in_block(Number& result, std::int32_t& value);

    static constexpr int kCtrlZ = 26;
    std::streambuf& source_;
    std::array<char, 1 << 16> block_{};  // read ahead from source_
    const char* next_ = nullptr;         // next unread character of block_
    const char* end_ = nullptr;
    std::array<int, 4> pushback_{};
    int pushed_ = 0;
    std::string real_text_;  // the text of the real being read
    bool ended_ = false;  // the source or a Ctrl-Z has ended
    bool eof_ = false;
};

// Whitespace of the word and number reads: space, \t, \n, \v, \f, \r.
constexpr bool is_space(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
constexpr bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Parses all of text as a decimal integer (optional sign) or real; false
// when text is not wholly such a number.
SceneStream::Number parse_int(const std::string& text, std::int32_t& value);
SceneStream::Number parse_real(std::string_view text, float& value);

}  // namespace app
