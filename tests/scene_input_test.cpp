// The scene reader's input and echo at scale: the stream reads its source
// a block at a time, so words, numbers, carriage returns and Ctrl-Z must
// come out the same wherever the blocks end; the echo lines are formatted
// by hand and must equal printf's.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <sstream>
#include <streambuf>
#include <string>

#include "app/asc_reader.h"
#include "app/scene_stream.h"
#include "scene/mesh.h"

namespace {

// A source that hands out at most `chunk` characters per request, as a
// pipe or a slow device may.
class TricklingBuffer final : public std::streambuf {
public:
    TricklingBuffer(std::string text, std::size_t chunk) : text_(std::move(text)), chunk_(chunk) {}

protected:
    std::streamsize xsgetn(char* s, std::streamsize n) override {
        const std::size_t take = std::min({static_cast<std::size_t>(n), chunk_, text_.size() - at_});
        text_.copy(s, take, at_);
        at_ += take;
        return static_cast<std::streamsize>(take);
    }
    int_type underflow() override { return at_ < text_.size() ? traits_type::to_int_type(text_[at_]) : traits_type::eof(); }
    int_type uflow() override {
        return at_ < text_.size() ? traits_type::to_int_type(text_[at_++]) : traits_type::eof();
    }

private:
    std::string text_;
    std::size_t chunk_;
    std::size_t at_ = 0;
};

// What the DOS text reading delivers: carriage returns dropped, nothing
// from the first Ctrl-Z on.
std::string dos_text(const std::string& raw) {
    std::string out;
    for (const char c : raw) {
        if (c == 26) break;
        if (c != '\r') out.push_back(c);
    }
    return out;
}

TEST(SceneInput, CharactersAreTheSameWhereverTheBlocksEnd) {
    // Long enough to span several of the stream's blocks; carriage returns
    // everywhere, including pairs and one at the very end of the text.
    std::string raw;
    std::uint64_t s = 7;
    for (int i = 0; i < 300000; ++i) {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        const int r = static_cast<int>(s >> 58);
        raw.push_back(r < 6 ? '\r' : r < 10 ? '\n' : r < 16 ? ' ' : static_cast<char>('a' + r % 26));
    }
    raw += "\r";
    for (const std::size_t chunk : {std::size_t{1} << 20, std::size_t{65536}, std::size_t{4093}, std::size_t{1}}) {
        TricklingBuffer source(raw, chunk);
        app::SceneStream stream(source);
        std::string got;
        for (int c = stream.read_char(); c >= 0; c = stream.read_char()) got.push_back(static_cast<char>(c));
        EXPECT_EQ(got, dos_text(raw)) << "chunk " << chunk;
        EXPECT_TRUE(stream.eof());
    }
    // A Ctrl-Z far into the text ends it there.
    std::string with_end = raw;
    with_end[200001] = 26;
    TricklingBuffer source(with_end, 4093);
    app::SceneStream stream(source);
    std::string got;
    for (int c = stream.read_char(); c >= 0; c = stream.read_char()) got.push_back(static_cast<char>(c));
    EXPECT_EQ(got, dos_text(with_end));
}

TEST(SceneInput, WordsAndNumbersAcrossBlockEnds) {
    // Records whose words and numbers straddle the ends of small blocks.
    std::string text;
    for (int i = 0; i < 5000; ++i) text += "Vertex " + std::to_string(i) + ":\r\n X: -12.5e1  Y:\r\n7 ";
    for (const std::size_t chunk : {std::size_t{3}, std::size_t{7}, std::size_t{4096}}) {
        TricklingBuffer source(text, chunk);
        app::SceneStream stream(source);
        std::string word;
        for (int i = 0; i < 5000; ++i) {
            ASSERT_TRUE(stream.read_word(word));
            ASSERT_EQ(word, "Vertex");
            std::int32_t n = -1;
            ASSERT_EQ(stream.read_int(n), app::SceneStream::Number::ok);
            ASSERT_EQ(n, i) << "chunk " << chunk;
            ASSERT_TRUE(stream.read_word(word));  // ":"
            ASSERT_TRUE(stream.read_word(word));  // "X:"
            float x = 0;
            ASSERT_EQ(stream.read_real(x), app::SceneStream::Number::ok);
            ASSERT_EQ(x, -125.0f);
            ASSERT_TRUE(stream.read_word(word));
            ASSERT_EQ(word, "Y:");
            ASSERT_EQ(stream.read_real(x), app::SceneStream::Number::ok);
            ASSERT_EQ(x, 7.0f);
        }
        EXPECT_FALSE(stream.read_word(word));
        EXPECT_TRUE(stream.eof());
    }
}

// The reads that take runs from the block against the same reads a
// character at a time (a source that hands out one character per request
// leaves the block nothing to run over): random texts of number and word
// pieces with carriage returns before, inside and after them, read by a
// random sequence of word, integer, real and character reads.
TEST(SceneInput, RunsOverTheBlockReadAsCharacterByCharacter) {
    const char* const pieces[] = {"12", "-3", "+", "-", ".", "5", "e", "E+", "e-7", "x", "Vertex", ":",
                                  " ", "  ", "\n", "\r", "\r\n", "\r\r\n", "\t", "AB:1", "0.25"};
    constexpr int kPieces = sizeof pieces / sizeof pieces[0];
    std::uint64_t s = 99;
    auto next = [&s](int n) {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<int>((s >> 33) % static_cast<std::uint64_t>(n));
    };
    for (int round = 0; round < 300; ++round) {
        std::string text;
        for (int i = 0; i < 400; ++i) text += pieces[next(kPieces)];
        TricklingBuffer whole(text, 1 << 20), trickle(text, 1);
        app::SceneStream fast(whole), slow(trickle);
        for (int step = 0; step < 600 && !(fast.eof() && slow.eof()); ++step) {
            SCOPED_TRACE(testing::Message() << "round " << round << " step " << step);
            switch (next(4)) {
                case 0: {
                    std::string a = "old", b = "old";
                    ASSERT_EQ(fast.read_word(a), slow.read_word(b));
                    ASSERT_EQ(a, b);
                    break;
                }
                case 1: {
                    std::int32_t a = 5, b = 5;
                    ASSERT_EQ(fast.read_int(a), slow.read_int(b));
                    ASSERT_EQ(a, b);
                    break;
                }
                case 2: {
                    float a = 5, b = 5;
                    ASSERT_EQ(fast.read_real(a), slow.read_real(b));
                    ASSERT_EQ(a, b);
                    break;
                }
                default:
                    ASSERT_EQ(fast.read_char(), slow.read_char());
            }
            ASSERT_EQ(fast.eof(), slow.eof());
        }
    }
}

TEST(SceneInput, EchoLinesMatchPrintf) {
    // Record numbers and values of every width, the extremes included.
    const std::int32_t values[] = {0,        7,        -7,       1234567,    -1234567,  12345678, -12345678,
                                   99999999, 123456789, -99999999, INT32_MAX, INT32_MIN, -1,       10};
    std::string scene = "Vertices: 3 Faces: " + std::to_string(std::size(values)) + "\nVertex list:\n";
    std::string want = "Found string: Vertices:\nObject has 3 vertices\nFound string: Faces:\nObject has " +
                       std::to_string(std::size(values)) + " faces\n\nVertex data:\n";
    char line[128];
    // Coordinates that survive the float conversion exactly.
    const std::int32_t coordinates[][3] = {{0, -1, 1}, {-2147483647 - 1, 2147483520, -12345678}, {16777216, -5, 42}};
    for (int i = 0; i < 3; ++i) {
        const std::int32_t number = values[i + 9];
        scene += "Vertex " + std::to_string(number) + ": X: " + std::to_string(coordinates[i][0]) +
                 " Y: " + std::to_string(coordinates[i][1]) + " Z: " + std::to_string(coordinates[i][2]) + "\n";
        std::snprintf(line, sizeof line, "Vertex %d:  %8d %8d %8d\n", number, coordinates[i][0],
                      coordinates[i][1], coordinates[i][2]);
        want += line;
    }
    scene += "Face list:\n";
    want += "\nFound string: Face\nFound string: list:\n\nFacial data:\n";
    for (const std::int32_t number : values) {
        scene += "Face " + std::to_string(number) + ": A:2 B:0 C:1\n";
        std::snprintf(line, sizeof line, "Face %d:  %8d %8d %8d\n", number, 2, 0, 1);
        want += line;
    }
    std::stringbuf source(scene);
    app::SceneStream stream(source);
    scene::Mesh mesh(0, 0, 4096);
    std::string header_token;
    std::ostringstream out, err;
    app::read_asc_scene(stream, mesh, header_token, app::ReaderOutput{out, err, false});
    EXPECT_EQ(out.str(), want);
    EXPECT_EQ(err.str(), "");
}

}  // namespace
