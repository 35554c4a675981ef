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
#include "app/exit_request.h"
#include "app/mesh_io.h"
#include "app/scene_stream.h"
#include "formats/model.h"
#include "scene/mesh.h"
#include "test_rng.h"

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
        // Through the buffer that first looks at the file's first bytes (as
        // the program reads a file): the same characters.
        TricklingBuffer file(raw, chunk);
        app::SniffingBuffer sniffing(file, 16);
        app::SceneStream sniffed(sniffing);
        got.clear();
        for (int c = sniffed.read_char(); c >= 0; c = sniffed.read_char()) got.push_back(static_cast<char>(c));
        EXPECT_EQ(got, dos_text(raw)) << "chunk " << chunk;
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

// --- Records taken from the block against the same records word by word ---

// Scenes of vertex and face records in their common shape and in the
// variants around it: spacing and line ends, signs, exponents, numbers
// glued to their labels, missing or too large numbers, corners outside the
// list, carriage returns inside numbers, words for the hunts to pass over,
// NUL bytes, a Ctrl-Z; now and then a scene whose counts outrun its records.
class RecordMaker {
public:
    // rarity: how much rarer than at 1 the faults are.
    RecordMaker(std::uint64_t seed, int rarity) : rng_{seed}, rarity_(rarity) {}

    std::string scene(int objects) {
        std::string text = "Ambient light color: Red=0.3 Green=0.3 Blue=0.3\r\n\r\n";
        for (int i = 0; i < objects; ++i) text += object();
        return text;
    }

private:
    bool odds(int in) { return rng_.in(1, in) == 1; }
    bool fault(int in) { return odds(in * rarity_); }
    std::string pick(std::initializer_list<const char*> texts) {
        const auto k = static_cast<std::size_t>(rng_.in(0, static_cast<std::int64_t>(texts.size()) - 1));
        return *(texts.begin() + k);
    }
    std::string digits(int lo, int hi) {
        std::string d;
        for (int n = rng_.in(lo, hi); n > 0; --n) d.push_back(static_cast<char>('0' + rng_.in(0, 9)));
        return d;
    }
    // Between the parts of a record: mostly the usual spaces.
    std::string gap() {
        if (odds(4)) return pick({"", "\t", "\r\n", " \r\n ", "\r\r\n", "\n\n", "\v", " \r ", "  \r"});
        return pick({" ", "  ", "     "});
    }
    std::string line_end() { return odds(5) ? pick({"\n", "\r\r\n", " \r\n", "\r", "\r\n\r\n"}) : "\r\n"; }
    std::string real() {
        if (fault(25)) {
            return pick({"", "-", "+", ".", "-.", "1e", "2e+", "3E-x", "1e40", "-4e38", "3000000000",
                         "2147483648", "-2147483649", "nan", "inf", "0x1p3", "12\r3", "4.\r5", "1e\r5",
                         "5\0326", "7\0"});
        }
        std::string t = pick({"", "", "-", "+"});
        t += digits(odds(8) ? 0 : 1, fault(6) ? 12 : 4);
        if (!odds(6)) t += "." + digits(0, odds(6) ? 30 : 6);
        if (t.find_first_of("0123456789") == std::string::npos) t += "0";
        if (odds(5)) t += (fault(5) ? pick({"e", "E+"}) + digits(1, 3)
                                     : pick({"e-", "E-", "e-0", "e+0", "e0", "E00"}) + std::to_string(rng_.in(0, 3)));
        return t;
    }
    std::string index(int vertices) {
        if (fault(40)) return pick({"", "-1", "+2", "99999999999", "x", "1\r2", "-", "4294967296"});
        if (fault(60)) return std::to_string(vertices);
        return std::to_string(rng_.in(0, std::max(0, vertices - 1)));
    }
    // Words for a hunt to pass over, now and then more of them than the
    // block reading takes, or a name line the model reading follows.
    std::string junk() {
        if (!odds(6)) return "";
        std::string t;
        for (int n = odds(3) ? rng_.in(5, 12) : 1; n > 0; --n) {
            t += pick({"Smoothing:", "1", "Page", "Named", "object:", "Named object:", "\"A b\"", "Vertexes", "Facet",
                       "Material:\"x\"", "X:", "\0", "Mapped"}) + gap();
        }
        return t;
    }
    std::string vertex(int number) {
        std::string t = junk() + pick({"Vertex", "Vertex", "Vertex", "Vertexx"}) + gap();
        t += fault(30) ? pick({"", "x", "-", "99999999999"}) : std::to_string(number);
        t += pick({":", ":", ":", "", " :"}) + gap();
        for (const char* label : {"X:", "Y:", "Z:"}) {
            t += label;
            t += fault(12) ? "" : gap();
            t += real() + gap();
        }
        return t + line_end();
    }
    std::string face(int number, int vertices) {
        std::string t = junk() + pick({"Face", "Face", "Face", "Faces"}) + gap() + std::to_string(number) + ":" + gap();
        t += "A:" + (fault(15) ? gap() : "") + index(vertices) + gap();
        t += "B:" + (fault(15) ? gap() : "") + index(vertices) + gap();
        t += "C:" + (fault(15) ? gap() : "") + index(vertices);
        if (!odds(8)) t += gap() + "AB:1" + gap() + "BC:1" + gap() + "CA:1";
        return t + line_end();
    }
    std::string object() {
        const int vertices = rng_.in(0, 24), faces = rng_.in(0, 40);
        // Without a name line of its own, an object takes the last name
        // the words before it gave.
        std::string t = odds(3) ? "" : "Named object: \"Obj " + std::to_string(rng_.in(0, 99)) + "\"\r\n";
        t += "Tri-mesh, Vertices: " + std::to_string(vertices) + "     Faces: " + std::to_string(faces) +
             "\r\nVertex list:\r\n";
        const int short_by = fault(20) ? 1 : 0;
        for (int i = 0; i + short_by < vertices; ++i) t += vertex(i);
        t += "Face list:\r\n";
        for (int i = 0; i + short_by < faces; ++i) t += face(i, vertices);
        if (fault(40)) t.insert(static_cast<std::size_t>(rng_.in(0, static_cast<std::int64_t>(t.size()))), "\x1a");
        return t;
    }

    Rng rng_;
    int rarity_;
};

// Everything a reading gives: status, echo, messages, and what was built
// (the mesh's file bytes, or the model's objects as text).
struct Reading {
    int status = 0;
    std::string out, err, built;
    bool operator==(const Reading&) const = default;
};

Reading read_records(const std::string& text, std::size_t chunk, bool model, bool quiet) {
    TricklingBuffer source(text, chunk);
    app::SceneStream stream(source);
    std::ostringstream out, err, built;
    scene::Mesh mesh(0, 0, 4096);
    formats::Model read_model;
    std::string header_token;
    Reading r;
    try {
        const app::ReaderOutput io{out, err, quiet};
        if (model) {
            app::SceneChoice all;
            all.all = true;
            app::read_asc_model(stream, read_model, header_token, io, all);
        } else {
            app::read_asc_scene(stream, mesh, header_token, io);
        }
    } catch (const app::ExitRequest& e) {
        r.status = e.status;
    }
    if (model) {
        for (const formats::MeshObject& o : read_model.objects) {
            built << "object [" << o.name << "]\n";
            for (const formats::Point& p : o.points) built << p[0] << ' ' << p[1] << ' ' << p[2] << '\n';
            for (const formats::Triangle& f : o.faces) built << f[0] << ' ' << f[1] << ' ' << f[2] << '\n';
        }
    } else {
        mesh.save(built);
    }
    r.out = out.str();
    r.err = err.str();
    r.built = built.str();
    return r;
}

// A source that hands out one character per request leaves the block
// nothing to take a record from: every record is then read word by word.
// Larger requests cut records at every place a block can end.
TEST(SceneInput, RecordsFromTheBlockReadAsWordByWord) {
    int ended = 0, invalid = 0, warned = 0;
    for (int round = 0; round < 400; ++round) {
        RecordMaker maker(0x9E3779B97F4A7C15ull + static_cast<std::uint64_t>(round) * 7919u, 1 << (round % 4 * 2));
        const bool model = round % 3 == 2;
        const std::string text = maker.scene(model ? 2 : 1);
        const Reading want = read_records(text, 1, model, round % 5 == 4);
        ended += want.status == app::kStatusSceneEnded;
        invalid += want.status == app::kStatusInvalidScene;
        warned += !want.err.empty() && want.status == 0;
        for (const std::size_t chunk : {std::size_t{1} << 20, std::size_t{61}, std::size_t{4093}}) {
            SCOPED_TRACE(testing::Message() << "round " << round << " chunk " << chunk);
            const Reading got = read_records(text, chunk, model, round % 5 == 4);
            ASSERT_EQ(got.status, want.status);
            ASSERT_EQ(got.out, want.out);
            ASSERT_EQ(got.err, want.err);
            ASSERT_EQ(got.built, want.built);
        }
    }
    // The variants reach every ending.
    EXPECT_GT(ended, 10);
    EXPECT_GT(invalid, 10);
    EXPECT_GT(warned, 10);
}

}  // namespace
