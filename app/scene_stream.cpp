#include "app/scene_stream.h"

#include <cmath>
#include <sstream>
#include <system_error>

#include <fast_float/fast_float.h>

namespace app {
namespace {

constexpr int kEnd = -1;

}  // namespace

SceneStream::SceneStream(std::streambuf& source) : source_(&source) {}

// The uncommon cases of get(): a carriage return (dropped), a Ctrl-Z (the
// end), the end of the block (the next one is read).
int SceneStream::get_slow() {
    while (!ended_) {
        if (next_ == end_) {
            const std::streamsize n = source_->sgetn(block_.data(), static_cast<std::streamsize>(kBlock));
            if (n <= 0) {
                ended_ = true;
                break;
            }
            next_ = block_.data();
            end_ = next_ + n;
            block_[static_cast<std::size_t>(n)] = kCtrlZ;
        }
        const int c = static_cast<unsigned char>(*next_++);
        if (c == kCtrlZ) {
            // Nothing after it is part of the file: drop the rest of the
            // block, so the fast path cannot hand it out either.
            next_ = end_;
            ended_ = true;
            break;
        }
        if (c != '\r') return c;
    }
    eof_ = true;
    return kEnd;
}

int SceneStream::skip_space() {
    if (pushed_ == 0) next_ = skip_space(next_, end_);
    int c = get();
    while (c != kEnd && is_space(c)) c = get();
    return c;
}

bool SceneStream::read_word(std::string& word) {
    // A word lying in the block and ended there by whitespace (carriage
    // returns only before other whitespace: get() would drop them from
    // inside the word) is copied at once; the whitespace after it stays
    // unread.
    if (pushed_ == 0) {
        next_ = skip_space(next_, end_);
        const char* run = next_;
        while (run < end_ && !is_space(static_cast<unsigned char>(*run)) && *run != kCtrlZ) ++run;
        if (run > next_ && plain(run, end_)) {
            word.assign(next_, run);
            next_ = run;
            return true;
        }
    }
    int c = skip_space();
    if (c == kEnd) return false;
    word.clear();
    while (c != kEnd && !is_space(c)) {
        word.push_back(static_cast<char>(c));
        // The rest of the word as far as the block holds it plainly, in one
        // append: a carriage return (which get() drops), a Ctrl-Z or the
        // block's end stops the run, and get() takes over there.
        if (pushed_ == 0) {
            const char* run = next_;
            while (run < end_ && !is_space(static_cast<unsigned char>(*run)) && *run != kCtrlZ) ++run;
            word.append(next_, run);
            next_ = run;
        }
        c = get();
    }
    unget_last(c);
    return true;
}

namespace {

// Magnitude up to 2^31 is representable (as -2^31); beyond that the digits
// are still consumed but the number is reported too large.
struct IntDigits {
    std::int64_t magnitude = 0;
    bool too_large = false;
    void add(int c) {
        magnitude = magnitude * 10 + (c - '0');
        if (magnitude > 2147483648LL) {
            too_large = true;
            magnitude = 2147483648LL;
        }
    }
    SceneStream::Number store(bool negative, std::int32_t& value) const {
        const std::int64_t v = negative ? -magnitude : magnitude;
        if (too_large || v > 2147483647LL) return SceneStream::Number::overflow;
        value = static_cast<std::int32_t>(v);
        return SceneStream::Number::ok;
    }
};

}  // namespace

// read_int on a number that lies wholly in the block, as read_real_in_block
// does for reals.
bool SceneStream::read_int_in_block(Number& result, std::int32_t& value) {
    if (pushed_ != 0) return false;
    next_ = skip_space(next_, end_);
    return scan_int(next_, end_, result, value);
}

SceneStream::Number SceneStream::read_int(std::int32_t& value) {
    Number result = Number::missing;
    if (read_int_in_block(result, value)) return result;
    int c = skip_space();
    bool negative = false;
    if (c == '+' || c == '-') {
        negative = c == '-';
        c = get();
    }
    if (!is_digit(c)) {
        unget_last(c);
        return Number::missing;
    }
    IntDigits digits;
    while (is_digit(c)) {
        digits.add(c);
        c = get();
    }
    unget_last(c);
    return digits.store(negative, value);
}

// read_real on a number that lies wholly in the block, converted where it
// lies; false (nothing consumed but whitespace) when the scan cannot tell.
bool SceneStream::read_real_in_block(Number& result, float& value) {
    if (pushed_ != 0) return false;
    next_ = skip_space(next_, end_);
    return scan_real(next_, end_, result, value);
}

SceneStream::Number SceneStream::read_real(float& value) {
    Number result = Number::missing;
    if (read_real_in_block(result, value)) return result;
    // The number's text, kept between calls so that reading allocates
    // nothing per number.
    std::string& text = real_text_;
    text.clear();
    int c = skip_space();
    if (c == '+' || c == '-') {
        text.push_back(static_cast<char>(c));
        c = get();
    }
    bool digits = false;
    while (is_digit(c)) {
        text.push_back(static_cast<char>(c));
        digits = true;
        c = get();
    }
    if (c == '.') {
        text.push_back('.');
        c = get();
        while (is_digit(c)) {
            text.push_back(static_cast<char>(c));
            digits = true;
            c = get();
        }
    }
    if (!digits) {
        unget_last(c);
        return Number::missing;
    }
    if (c == 'e' || c == 'E') {
        const int e = c;
        int sign = 0;
        c = get();
        if (c == '+' || c == '-') {
            sign = c;
            c = get();
        }
        if (is_digit(c)) {
            text.push_back('e');
            if (sign) text.push_back(static_cast<char>(sign));
            while (is_digit(c)) {
                text.push_back(static_cast<char>(c));
                c = get();
            }
        } else {
            // Not an exponent after all: leave "e" (and its sign) unread.
            if (c != kEnd) unget(c);
            if (sign) unget(sign);
            unget(e);
            c = kEnd;
        }
    }
    unget_last(c);
    return convert_real(text, value);
}

SceneStream::Number parse_int(const std::string& text, std::int32_t& value) {
    std::stringbuf buffer(text);
    SceneStream s(buffer);
    std::int32_t v = 0;
    const auto r = s.read_int(v);
    if (r == SceneStream::Number::missing || text.empty() || is_space(text.front()))
        return SceneStream::Number::missing;
    std::string rest;
    if (s.read_word(rest)) return SceneStream::Number::missing;
    if (r == SceneStream::Number::ok) value = v;
    return r;
}

SceneStream::Number parse_real(std::string_view text, float& value) {
    // Only decimal text is a number here: fast_float would also take "nan",
    // "inf" and "infinity", and this check keeps them out.
    if (text.empty() || is_space(text.front())) return SceneStream::Number::missing;
    for (const char ch : text) {
        if (!(is_digit(ch) || ch == '+' || ch == '-' || ch == '.' || ch == 'e' || ch == 'E'))
            return SceneStream::Number::missing;
    }
    return convert_real(text, value);
}

// fast_float rounds to the nearest float (ties to even) exactly as strtof
// does, and gives +-infinity beyond the float range. Unlike strtof it takes
// no leading '+', which is dropped first (a second sign then fails, as it
// does for strtof).
SceneStream::Number convert_real(std::string_view text, float& value) {
    if (text.empty()) return SceneStream::Number::missing;
    if (text.front() == '+') {
        text.remove_prefix(1);
        if (text.empty() || text.front() == '+' || text.front() == '-')
            return SceneStream::Number::missing;
    }
    float v = 0.0f;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = fast_float::from_chars(text.data(), end, v);
    // Newer versions report a result beyond the range (infinity, or zero
    // for an underflow) as out of range, with the value set as strtof sets it.
    if ((ec != std::errc() && ec != std::errc::result_out_of_range) || ptr != end)
        return SceneStream::Number::missing;
    value = v;
    if (std::isinf(v)) return SceneStream::Number::overflow;
    return SceneStream::Number::ok;
}

}  // namespace app
