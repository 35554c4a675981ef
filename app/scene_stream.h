// A scene file read as DOS text: every carriage return is dropped, and a
// Ctrl-Z (code 26) is the end of the file. The end-of-file indicator becomes
// set when a read runs into the end and then stays set.
//
// The four reads mirror the formatted reads the file format was written
// for: a word, a decimal integer, a decimal real, one character. Words have
// no length limit.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <streambuf>
#include <string>
#include <string_view>

namespace app {

class SceneStream {
public:
    // Reads source from its current position, a block at a time; nothing
    // else may read source while the SceneStream is in use.
    explicit SceneStream(std::streambuf& source);
    SceneStream(const SceneStream&) = delete;
    SceneStream& operator=(const SceneStream&) = delete;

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

    // Reads as read_word, read_int, read_real and read_char would, straight
    // from the characters the block holds, for a reader that takes whole
    // records at once. A read succeeds only when everything it looks at
    // lies plainly in the block (see plain()) and it has the ordinary
    // outcome: a word, a number within range. Otherwise it returns false,
    // and the reader drops the cursor and reads the record the ordinary
    // way: nothing reaches the stream before commit().
    class Cursor {
    public:
        explicit Cursor(const SceneStream& s) : p_(s.pushed_ == 0 ? s.next_ : s.end_), end_(s.end_) {}
        // read_word: whitespace, then a word that whitespace ends.
        bool word(std::string_view& word);
        // read_int with the result ok.
        bool integer(std::int32_t& value);
        // read_real with the result ok.
        bool real(float& value);
        // read_char until it has returned the letter, then once more (the
        // character after the letter is passed over).
        bool through_and_past(char letter);
        // True when the block goes on with text and then a character that
        // ends a word: read_word would read the same words from it.
        // Moves past text.
        bool literal(std::string_view text);
        const char* position() const { return p_; }
        // The stream continues after what the cursor has read.
        void commit(SceneStream& s) const { s.next_ = p_; }

    private:
        const char* p_;
        const char* end_;
    };

private:
    int get() {
        if (pushed_ > 0) {
            last_from_block_ = false;
            return pushback_[--pushed_];
        }
        last_from_block_ = true;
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
    // Puts back c, the character get() returned last (nothing at the end).
    // One taken from the block lies just before next_: stepping back over
    // it leaves the pushback empty, so that the next read can run over the
    // block again.
    void unget_last(int c) {
        if (c < 0) return;
        if (last_from_block_) {
            --next_;
        } else {
            unget(c);
        }
    }
    int skip_space();
    bool read_real_in_block(Number& result, float& value);
    bool read_int_in_block(Number& result, std::int32_t& value);

    // The scans of the reads that run over the block, on the characters
    // from p up to the block's end. Each gives up (false, p unchanged) when
    // a character it looks at is not plain(); otherwise it moves p past what
    // the read would consume and sets the result.
    static bool plain(const char* x, const char* end);
    static const char* skip_space(const char* p, const char* end);
    static bool scan_int(const char*& p, const char* end, Number& result, std::int32_t& value);
    static bool scan_real(const char*& p, const char* end, Number& result, float& value);

    static constexpr int kCtrlZ = 26;
    std::streambuf* source_;
    // Read ahead from source_, followed by a Ctrl-Z: the scans over the
    // block stop there without a separate test for its end.
    static constexpr std::size_t kBlock = 1 << 16;
    std::array<char, kBlock + 1> block_{kCtrlZ};
    const char* next_ = block_.data();  // next unread character of block_
    const char* end_ = block_.data();
    std::array<int, 4> pushback_{};
    int pushed_ = 0;
    bool last_from_block_ = false;  // get() took its latest character from the block
    std::string real_text_;  // the text of the real being read
    bool ended_ = false;  // the source or a Ctrl-Z has ended
    bool eof_ = false;
};

// Whitespace of the word and number reads: space, \t, \n, \v, \f, \r.
constexpr bool is_space(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
constexpr bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Converts text made of digits, signs, points and exponent letters when
// all of it is one decimal number, rounded to the nearest float as strtof
// rounds; +-infinity (overflow) beyond the float range.
SceneStream::Number convert_real(std::string_view text, float& value);

// The scans below look at most one character past a word or number, and
// the block's end holds a Ctrl-Z, which no word or number takes: loops
// over the characters of one stop at the end by themselves.

// A character the block holds as get() would return it, or a run of
// carriage returns that get() would drop before whitespace: either ends a
// word or number as the character read would, with nothing of the run
// consumed. Past the block's end, at a Ctrl-Z, or at carriage returns
// before anything else, only get() knows.
inline bool SceneStream::plain(const char* x, const char* end) {
    if (x >= end || *x == kCtrlZ) return false;
    if (*x != '\r') return true;
    while (*x == '\r') ++x;
    return x < end && is_space(static_cast<unsigned char>(*x));
}

// Whitespace in the block skipped in one run (a carriage return among it is
// whitespace as well as dropped: the same either way).
inline const char* SceneStream::skip_space(const char* p, const char*) {
    while (is_space(static_cast<unsigned char>(*p))) ++p;
    return p;
}

// read_int's scan. Magnitudes up to 2^31 are representable (as -2^31);
// beyond that the digits are still consumed but the number is too large.
// Digits are plain inside the block, so of the characters after the sign
// only the one that ends the digits needs the test.
inline bool SceneStream::scan_int(const char*& at, const char* end, Number& result, std::int32_t& value) {
    const char* p = at;
    if (!plain(p, end)) return false;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        if (!plain(++p, end)) return false;
    }
    if (!is_digit(*p)) {
        at = p;  // a lone sign is consumed
        result = Number::missing;
        return true;
    }
    std::int64_t magnitude = 0;
    bool too_large = false;
    for (; is_digit(*p); ++p) {
        magnitude = magnitude * 10 + (*p - '0');
        if (magnitude > 2147483648LL) {
            too_large = true;
            magnitude = 2147483648LL;
        }
    }
    if (!plain(p, end)) return false;
    at = p;
    const std::int64_t v = negative ? -magnitude : magnitude;
    if (too_large || v > 2147483647LL) {
        result = Number::overflow;
        return true;
    }
    value = static_cast<std::int32_t>(v);
    result = Number::ok;
    return true;
}

// Exact powers of ten, 10^0 to 10^15.
inline constexpr double kExactPowersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                               1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

// The float nearest to m / 10^k for m < 10^15 and k <= 15, as strtof gives
// it: false when it cannot be had this way. m and 10^k are exact doubles, so
// one division rounds m / 10^k correctly to a double d. Rounding d to float
// then gives the float nearest to m / 10^k unless d lies exactly halfway
// between two floats: a halfway point is itself a double and rounding is
// monotonic, so the exact quotient and d lie on the same side of every
// other halfway point. Such a quotient is 0 or at least 1e-15, inside the
// range of normal floats, where a halfway point is a double whose 29 lowest
// significand bits are 1 and 28 zeros.
inline bool short_decimal(std::uint64_t m, int k, bool negative, float& value) {
    const double d = static_cast<double>(m) / kExactPowersOfTen[k];
    std::uint64_t bits;  // std::bit_cast, which the browser build's library lacks
    std::memcpy(&bits, &d, sizeof bits);
    if ((bits & 0x1FFFFFFFu) == 0x10000000u) return false;
    const float f = static_cast<float>(d);
    value = negative ? -f : f;
    return true;
}

// read_real's scan, converting the number where it lies. Every character
// it passes is tested as read_real would take it: the sign, the point, the
// exponent's letter and sign, and the one after each run of digits. A run
// of carriage returns before whitespace reads as that whitespace: it ends
// the number in every state of the scan, as the whitespace would after
// get() dropped them. A number of at most 15 digits without an exponent
// (the usual coordinate) is converted from the digits as they are read
// (short_decimal); any other goes to convert_real.
inline bool SceneStream::scan_real(const char*& at, const char* end, Number& result, float& value) {
    const char* const start = at;
    const char* p = start;
    if (!plain(p, end)) return false;
    const bool negative = *p == '-';
    if (*p == '+' || *p == '-') {
        if (!plain(++p, end)) return false;
    }
    std::uint64_t m = 0;  // the digits, while there are at most 15 (wraps beyond 19)
    const char* run = p;
    for (; is_digit(*p); ++p) m = m * 10 + static_cast<std::uint64_t>(*p - '0');
    auto count = p - run;
    if (!plain(p, end)) return false;
    std::ptrdiff_t fraction = 0;
    if (*p == '.') {
        run = ++p;
        for (; is_digit(*p); ++p) m = m * 10 + static_cast<std::uint64_t>(*p - '0');
        fraction = p - run;
        count += fraction;
        if (!plain(p, end)) return false;
    }
    if (count == 0) {
        // The sign and point are consumed, as by read_real.
        at = p;
        result = Number::missing;
        return true;
    }
    bool exponent = false;
    if (*p == 'e' || *p == 'E') {
        const char* q = p + 1;
        if (!plain(q, end)) return false;
        if (*q == '+' || *q == '-') {
            if (!plain(++q, end)) return false;
        }
        if (is_digit(*q)) {
            while (is_digit(*q)) ++q;
            if (!plain(q, end)) return false;
            p = q;
            exponent = true;
        }
    }
    at = p;
    if (!exponent && count <= 15 && short_decimal(m, static_cast<int>(fraction), negative, value)) {
        result = Number::ok;
        return true;
    }
    result = convert_real(std::string_view(start, static_cast<std::size_t>(p - start)), value);
    return true;
}

inline bool SceneStream::Cursor::word(std::string_view& word) {
    const char* const start = skip_space(p_, end_);
    const char* run = start;
    while (!is_space(static_cast<unsigned char>(*run)) && *run != kCtrlZ) ++run;
    if (run == start || !plain(run, end_)) return false;
    word = std::string_view(start, static_cast<std::size_t>(run - start));
    p_ = run;
    return true;
}

inline bool SceneStream::Cursor::integer(std::int32_t& value) {
    const char* p = skip_space(p_, end_);
    Number result = Number::missing;
    if (!scan_int(p, end_, result, value) || result != Number::ok) return false;
    p_ = p;
    return true;
}

inline bool SceneStream::Cursor::real(float& value) {
    const char* p = skip_space(p_, end_);
    Number result = Number::missing;
    if (!scan_real(p, end_, result, value) || result != Number::ok) return false;
    p_ = p;
    return true;
}

inline bool SceneStream::Cursor::literal(std::string_view text) {
    if (static_cast<std::size_t>(end_ - p_) < text.size() || !std::equal(text.begin(), text.end(), p_)) return false;
    const char* const after = p_ + text.size();
    if (!is_space(static_cast<unsigned char>(*after)) || !plain(after, end_)) return false;
    p_ = after;
    return true;
}

// get() drops the carriage returns on the way, and they are not the
// letter; a Ctrl-Z or the block's end leaves it to get().
inline bool SceneStream::Cursor::through_and_past(char letter) {
    const char* p = p_;
    while (*p != letter && *p != kCtrlZ) ++p;
    if (*p == kCtrlZ) return false;
    ++p;
    while (*p == '\r') ++p;
    if (*p == kCtrlZ) return false;
    p_ = p + 1;
    return true;
}

// Parses all of text as a decimal integer (optional sign) or real; false
// when text is not wholly such a number.
SceneStream::Number parse_int(const std::string& text, std::int32_t& value);
SceneStream::Number parse_real(std::string_view text, float& value);

}  // namespace app
