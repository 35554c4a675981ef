// The scene's decimal reals, converted by fast_float, against the strtof
// conversion the reader used before: the same float (bit for bit) and the
// same status for every text, read from the stream or glued to a label.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "app/scene_stream.h"
#include "test_rng.h"

using app::SceneStream;

namespace {

// The strtof routine the reader used before fast_float, kept unchanged as
// the reference.
SceneStream::Number reference_parse_real(const std::string& text, float& value) {
    if (text.empty() || app::is_space(text.front())) return SceneStream::Number::missing;
    for (const char ch : text) {
        if (!(app::is_digit(ch) || ch == '+' || ch == '-' || ch == '.' || ch == 'e' || ch == 'E'))
            return SceneStream::Number::missing;
    }
    const char* begin = text.c_str();
    char* end = nullptr;
    const float v = std::strtof(begin, &end);
    if (end != begin + text.size()) return SceneStream::Number::missing;
    value = v;
    if (std::isinf(v)) return SceneStream::Number::overflow;
    return SceneStream::Number::ok;
}

std::string digits(Rng& rng, int count) {
    std::string s;
    for (int i = 0; i < count; ++i) s += static_cast<char>('0' + rng.in(0, 9));
    return s;
}

// A count of digits: mostly short as in real scenes, sometimes far longer
// than a float's 9 significant digits.
int digit_count(Rng& rng) {
    switch (rng.in(0, 3)) {
        case 0: return rng.in(0, 3);
        case 1: return rng.in(1, 9);
        case 2: return rng.in(10, 40);
        default: return rng.in(0, 120);
    }
}

// A whole number as the stream reads it: sign, digits, point, digits,
// exponent (at least one mantissa digit). Exponents reach past the float
// range both ways; zeros lead some parts.
std::string random_number(Rng& rng) {
    std::string s;
    const int sign = rng.in(0, 2);
    if (sign == 1) s += '-';
    if (sign == 2) s += '+';
    std::string whole = digits(rng, digit_count(rng));
    if (rng.in(0, 4) == 0) whole = std::string(static_cast<std::size_t>(rng.in(1, 30)), '0') + whole;
    std::string fraction = digits(rng, digit_count(rng));
    if (whole.empty() && fraction.empty()) whole = digits(rng, 1);
    s += whole;
    if (!fraction.empty() || rng.in(0, 3) == 0) s += '.' + fraction;
    if (rng.in(0, 2) == 0) {
        s += rng.in(0, 1) ? 'e' : 'E';
        const int esign = rng.in(0, 2);
        if (esign == 1) s += '-';
        if (esign == 2) s += '+';
        if (rng.in(0, 5) == 0) s += std::string(static_cast<std::size_t>(rng.in(1, 5)), '0');
        s += std::to_string(rng.in(0, 1) ? rng.in(0, 50) : rng.in(0, 400));
    }
    return s;
}

// The exact decimal of a point halfway between two neighbouring floats
// (exact in double), or just above or below it: the ties and near-ties
// where only correct rounding gives the right float.
std::string near_tie(Rng& rng) {
    const auto bits = static_cast<std::uint32_t>(rng.next()) & 0x7F7FFFFFu;
    const float low = std::bit_cast<float>(bits);
    const float high = std::nextafter(low, INFINITY);
    if (std::isinf(high)) return "3.4028235677973366e38";  // the overflow threshold's tie
    const double mid = (static_cast<double>(low) + static_cast<double>(high)) / 2;
    char text[400];
    std::snprintf(text, sizeof text, "%.250e", mid);
    std::string s = text;
    const auto e = s.find('e');
    std::string mantissa = s.substr(0, e);
    while (mantissa.back() == '0') mantissa.pop_back();
    switch (rng.in(0, 2)) {
        case 1: mantissa += "0000001"; break;  // just above the tie
        case 2:                                 // just below: one less in the last digit
            if (mantissa.back() != '.' && mantissa.back() != '0') --mantissa.back();
            mantissa += "9999";
            break;
        default: break;
    }
    return (rng.in(0, 1) ? "-" : "") + mantissa + s.substr(e);
}

void expect_same(const std::string& text, SceneStream::Number got, float value,
                 SceneStream::Number expected, float reference) {
    ASSERT_EQ(got, expected) << text;
    ASSERT_EQ(std::bit_cast<std::uint32_t>(value), std::bit_cast<std::uint32_t>(reference))
        << text << ": " << value << " against " << reference;
}

// text converted by parse_real as the reference routine converts it.
void expect_parsed_as_reference(const std::string& text) {
    float reference = -7.0f;
    const auto expected = reference_parse_real(text, reference);
    float value = -7.0f;
    const auto parsed = app::parse_real(text, value);
    expect_same(text, parsed, value, expected, reference);
}

TEST(RealConversion, StreamNumbersMatchStrtof) {
    Rng rng{0x5eed1234abcdULL};
    for (int i = 0; i < 100000; ++i) {
        const std::string text = i % 4 == 3 ? near_tie(rng) : random_number(rng);
        float reference = -7.0f;
        const auto expected = reference_parse_real(text, reference);
        ASSERT_NE(expected, SceneStream::Number::missing) << text;
        // Read from the stream as in a record, with the next label after it.
        std::stringbuf source("  " + text + " Y:");
        SceneStream stream(source);
        float value = -7.0f;
        const auto got = stream.read_real(value);
        expect_same(text, got, value, expected, reference);
        std::string rest;
        stream.read_word(rest);
        ASSERT_EQ(rest, "Y:") << text;
        // And as the text glued to a label.
        value = -7.0f;
        const auto parsed = app::parse_real(text, value);
        expect_same(text, parsed, value, expected, reference);
    }
}

// Numbers one after another through the 64 KiB blocks, some split by
// carriage returns (dropped by the stream) and some cut by a block's end.
TEST(RealConversion, StreamNumbersAcrossBlocksAndCarriageReturns) {
    Rng rng{0xb10cULL};
    std::vector<std::string> numbers;
    std::string input;
    while (input.size() < 400000) {
        const std::string text = rng.in(0, 3) == 0 ? near_tie(rng) : random_number(rng);
        numbers.push_back(text);
        std::string shown = text;
        if (rng.in(0, 3) == 0)
            shown.insert(static_cast<std::size_t>(rng.in(0, static_cast<std::int64_t>(shown.size()))), 1, '\r');
        input += shown + (rng.in(0, 1) ? " Y:\r\n" : " Y: ");
    }
    std::stringbuf source(input);
    SceneStream stream(source);
    for (const std::string& text : numbers) {
        float reference = -7.0f;
        const auto expected = reference_parse_real(text, reference);
        float value = -7.0f;
        const auto got = stream.read_real(value);
        expect_same(text, got, value, expected, reference);
        std::string rest;
        stream.read_word(rest);
        ASSERT_EQ(rest, "Y:") << text;
    }
    float value = -7.0f;
    EXPECT_EQ(stream.read_real(value), SceneStream::Number::missing);
    EXPECT_TRUE(stream.eof());
}

// Any text of number characters, as a glued number: the same status, and
// the value left alone when it is not wholly a number.
TEST(RealConversion, GluedTextsMatchStrtof) {
    Rng rng{0xfeedULL};
    const std::string alphabet = "0123456789+-.eE";
    for (int i = 0; i < 200000; ++i) {
        std::string text;
        if (rng.in(0, 2) == 0) text = random_number(rng);
        const int extra = rng.in(0, 6);
        for (int k = 0; k < extra; ++k) {
            const char ch = alphabet[static_cast<std::size_t>(rng.in(0, 14))];
            text.insert(static_cast<std::size_t>(rng.in(0, static_cast<std::int64_t>(text.size()))), 1, ch);
        }
        expect_parsed_as_reference(text);
    }
}

TEST(RealConversion, TextsAroundTheEdges) {
    const char* const texts[] = {
        "", "+", "-", ".", "+.", "-.", "e", "e5", ".e5", "1e", "1e+", "1E-", "+-1", "-+1", "++1",
        "1.2.3", "1e5e5", "1.e5", ".5", "+.5", "-0", "+0.", "0e0", "3.4028234663852886e38",
        "3.4028235677973366e38", "3.4028235677973367e38", "1e39", "-1e39", "1e-45", "7e-46",
        "7.1e-46", "1.401298464324817e-45", "1e-400", "1e400", "00000000000000000000001",
        "16777217", "16777219", "2147483647.5", "-2147483648.9999999",
        "0.000000000000000000000000000000000000011754943508222875",
        "12345678901234567890123456789012345678901234567890e-30", " 1", "1 ", "nan", "inf"};
    for (const char* t : texts) {
        const std::string text = t;
        expect_parsed_as_reference(text);
    }
}

// Ties between neighbouring floats, and numbers a hair above or below them,
// written with few digits: floats from 2^-20 to 2^60, whose halfway points
// have short exact decimals, up to 19 significant digits with the hair, in
// plain and exponent forms, and rounded to 13 to 17 digits. These are the
// numbers a conversion through a double rounding would get wrong. Each is
// converted as a glued number and read from the stream.
TEST(RealConversion, ShortTiesMatchStrtof) {
    Rng rng{0x71e5ULL};
    auto significant = [](const std::string& t) {
        const auto first = t.find_first_of("123456789");
        int n = 0;
        for (std::size_t i = first; i != std::string::npos && i < t.size(); ++i) n += app::is_digit(t[i]);
        return n;
    };
    std::vector<std::string> read_forms;
    for (int i = 0; i < 40000; ++i) {
        const int exponent = rng.in(-20, 60);
        const float low = std::ldexp(1.0f + static_cast<float>(rng.in(0, (1 << 23) - 2)) / (1 << 23), exponent);
        const double tie = (static_cast<double>(low) + static_cast<double>(std::nextafter(low, INFINITY))) / 2;
        char text[200];
        std::snprintf(text, sizeof text, "%.80f", tie);
        std::string exact = text;
        while (exact.back() == '0') exact.pop_back();
        if (exact.back() == '.') exact.pop_back();
        std::vector<std::string> forms = {exact};
        std::string point = exact.find('.') == std::string::npos ? exact + "." : exact;
        if (significant(point) < 19) {
            // A hair above: a 1 in the 19th significant digit.
            forms.push_back(point + std::string(static_cast<std::size_t>(18 - significant(point)), '0') + "1");
            // A hair below: one less in the last digit, then nines.
            std::string below = point;
            std::size_t last = below.find_last_of("123456789");
            --below[last];
            below += std::string(static_cast<std::size_t>(19 - significant(below)), '9');
            forms.push_back(below);
        }
        // The tie rounded to 15, 16 and 17 significant digits: a decimal a
        // hair away that a double may not tell from the tie.
        for (const int precision : {14, 15, 16}) {
            std::snprintf(text, sizeof text, "%.*e", precision, tie);
            forms.push_back(text);
        }
        // And to 13 to 15 significant digits without an exponent.
        const int whole_digits = tie < 1 ? 1 : static_cast<int>(std::floor(std::log10(tie))) + 1;
        for (const int digits : {13, 14, 15}) {
            if (digits - whole_digits < 0) continue;
            std::snprintf(text, sizeof text, "%.*f", digits - whole_digits, tie);
            forms.push_back(text);
        }
        // The same digits as an integer and a power of ten.
        const auto dot = exact.find('.');
        if (dot != std::string::npos) {
            forms.push_back(exact.substr(0, dot) + exact.substr(dot + 1) + "e-" +
                            std::to_string(exact.size() - dot - 1));
        }
        for (std::string form : forms) {
            if (rng.in(0, 1)) form = "-" + form;
            expect_parsed_as_reference(form);
            read_forms.push_back(form);
        }
    }
    // From the stream, which converts numbers of up to 15 digits without
    // an exponent as it reads them.
    std::string text;
    for (const std::string& form : read_forms) text += form + "\r\n ";
    std::stringbuf source(text);
    SceneStream stream(source);
    for (const std::string& form : read_forms) {
        float reference = -7.0f;
        const auto expected = reference_parse_real(form, reference);
        float value = -7.0f;
        const auto read = stream.read_real(value);
        expect_same(form, read, value, expected, reference);
    }
}

// Integers (counts, record numbers, corners) read through the blocks with
// carriage returns inside, against a plain reading of their digits: within
// 32 bits a value, beyond them an overflow; the word after is still there.
TEST(SceneStreamRuns, IntegersAcrossBlocksAndCarriageReturns) {
    Rng rng{0x1e7ULL};
    struct Expected {
        std::string text;
        SceneStream::Number result;
        std::int32_t value;
    };
    std::vector<Expected> numbers;
    std::string input;
    while (input.size() < 300000) {
        const int sign = rng.in(0, 2);
        std::string text = sign == 1 ? "-" : sign == 2 ? "+" : "";
        if (rng.in(0, 4) == 0) text += std::string(static_cast<std::size_t>(rng.in(1, 12)), '0');
        const std::string body = std::to_string(rng.in(0, 3) == 0 ? rng.next() % 5000000000ULL : rng.next() % 700000);
        text += body;
        const std::int64_t v = (sign == 1 ? -1 : 1) * std::stoll(body);
        const bool fits = v >= INT32_MIN && v <= INT32_MAX;
        numbers.push_back({text, fits ? SceneStream::Number::ok : SceneStream::Number::overflow,
                           fits ? static_cast<std::int32_t>(v) : -7});
        if (rng.in(0, 3) == 0)
            text.insert(static_cast<std::size_t>(rng.in(0, static_cast<std::int64_t>(text.size()))), 1, '\r');
        input += text + (rng.in(0, 1) ? " Y:\r\n" : " Y: ");
    }
    std::stringbuf source(input);
    SceneStream stream(source);
    for (const Expected& e : numbers) {
        std::int32_t value = -7;
        ASSERT_EQ(stream.read_int(value), e.result) << e.text;
        ASSERT_EQ(value, e.value) << e.text;
        std::string rest;
        stream.read_word(rest);
        ASSERT_EQ(rest, "Y:") << e.text;
    }
}

// Words are taken from the block in runs: carriage returns inside a word
// are still dropped, a Ctrl-Z still ends the file, and words crossing the
// 64 KiB blocks come out whole.
TEST(RealConversion, WordsAcrossBlocksAndCarriageReturns) {
    Rng rng{0x77ULL};
    std::string text, expected_words;
    while (text.size() < 300000) {
        std::string word = digits(rng, rng.in(1, 30)) + "X:";
        expected_words += word + '|';
        for (int k = rng.in(0, 2); k > 0; --k)
            word.insert(static_cast<std::size_t>(rng.in(1, static_cast<std::int64_t>(word.size()))), 1, '\r');
        text += word + (rng.in(0, 1) ? " " : "\r\n");
    }
    text += "last\x1Aignored";
    std::stringbuf source(text);
    SceneStream stream(source);
    std::string word, words;
    while (stream.read_word(word) && !stream.eof()) words += word + '|';
    EXPECT_EQ(words, expected_words);
    EXPECT_EQ(word, "last");
    EXPECT_TRUE(stream.eof());
}

}  // namespace
