#include "app/asc_reader.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <string_view>
#include <utility>
#include <vector>

#include "app/exit_request.h"
#include "fixed/wrap.h"
#include "formats/model.h"

namespace app {
namespace {

using Number = SceneStream::Number;

// A word buffer read as the C string it would be: its text ends at the
// first NUL byte.
std::string_view c_text(std::string_view text) {
    return text.substr(0, static_cast<std::size_t>(std::find(text.begin(), text.end(), '\0') - text.begin()));
}

// The keyword has no NUL byte, so comparing the buffer's first bytes is the
// same as comparing its C text's, without measuring that text first. A
// loop, not memcmp: the words and keywords are a few bytes long, and every
// record's hunt makes this test.
bool begins_with(std::string_view buffer, std::string_view keyword) {
    if (buffer.size() < keyword.size()) return false;
    for (std::size_t i = 0; i < keyword.size(); ++i) {
        if (buffer[i] != keyword[i]) return false;
    }
    return true;
}

void write_line(std::ostream& out, const char* text) { out << text; }

// The two digits of 0..99, for writing numbers two digits at a time.
constexpr std::array<char, 200> kDigitPairs = [] {
    std::array<char, 200> pairs{};
    for (int i = 0; i < 100; ++i) {
        pairs[static_cast<std::size_t>(2 * i)] = static_cast<char>('0' + i / 10);
        pairs[static_cast<std::size_t>(2 * i + 1)] = static_cast<char>('0' + i % 10);
    }
    return pairs;
}();

// printf's "%*d": v in decimal, right-aligned in `width` characters (wider
// when it needs more). Returns the end of the text written at p.
char* put_int(char* p, std::int32_t v, int width) {
    char text[11];  // "-2147483648"
    char* const end = text + sizeof text;
    char* first = end;
    auto magnitude = static_cast<std::uint32_t>(v);
    if (v < 0) magnitude = 0u - magnitude;
    while (magnitude >= 100) {
        const std::uint32_t pair = magnitude % 100;
        magnitude /= 100;
        first -= 2;
        std::copy_n(&kDigitPairs[2 * pair], 2, first);
    }
    if (magnitude >= 10) {
        first -= 2;
        std::copy_n(&kDigitPairs[2 * magnitude], 2, first);
    } else {
        *--first = static_cast<char>('0' + magnitude);
    }
    if (v < 0) *--first = '-';
    for (auto pad = width - (end - first); pad > 0; --pad) *p++ = ' ';
    return std::copy(first, end, p);
}

// An echo line "<name> %d:  %8d %8d %8d\n", formatted by hand: the echo of a
// big scene is a hundred thousand of them.
void write_record(std::ostream& out, std::string_view name, std::int32_t number, std::int32_t a,
                  std::int32_t b, std::int32_t c) {
    char line[80];
    char* p = std::copy(name.begin(), name.end(), line);
    p = put_int(p, number, 0);
    *p++ = ':';
    *p++ = ' ';
    for (const std::int32_t v : {a, b, c}) {
        *p++ = ' ';
        p = put_int(p, v, 8);
    }
    *p++ = '\n';
    out.write(line, p - line);
}

// The name of an object from the words that precede it: the word, or the
// quoted words, after "Named object:".
class NameTracker {
public:
    void see(std::string_view word);
    // The name seen last (taken, so that an object without its own name
    // line gets none).
    std::string take() { return std::exchange(name_, {}); }

private:
    enum class State { idle, named, object, quoted } state_ = State::idle;
    std::string name_;
};

void NameTracker::see(std::string_view word) {
    constexpr std::size_t kLongest = 256;
    switch (state_) {
        case State::quoted:
            if (name_.size() < kLongest) name_ += ' ';
            break;
        case State::object:
            name_.clear();
            if (word.empty() || word.front() != '"') {
                name_ = std::string(word.substr(0, kLongest));
                state_ = State::idle;
                return;
            }
            word.remove_prefix(1);
            state_ = State::quoted;
            break;
        case State::named:
            state_ = word.substr(0, 7) == "object:" ? State::object : State::idle;
            if (state_ == State::object && word.size() > 7) see(word.substr(7));
            return;
        case State::idle:
            if (word == "Named") state_ = State::named;
            return;
    }
    const bool closed = !word.empty() && word.back() == '"';
    if (closed) word.remove_suffix(1);
    if (name_.size() < kLongest) name_ += std::string(word.substr(0, kLongest - name_.size()));
    if (closed) state_ = State::idle;
}

// Records to make room for ahead, from a count in an object's header: the
// count itself up to a bound, so that a header claiming billions of records
// in a short file costs no more than the bound.
std::size_t reserve_hint(std::int32_t count) {
    constexpr std::int32_t kMostReserved = 1 << 22;
    return static_cast<std::size_t>(std::clamp(count, 0, kMostReserved));
}

class Reader {
public:
    Reader(SceneStream& s, scene::Mesh* m, formats::Model* model, std::string& header,
           const ReaderOutput& io, const SceneChoice& choice)
        : stream_(s), mesh_(m), model_(model), header_token_(header), io_(io), choice_(choice) {}

    void run();

private:
    void scan_for_keyword(std::string& buffer, std::string_view keyword, const char* message);
    void scan_for_record(std::string_view keyword, const char* message);
    [[noreturn]] void ended(const char* message);
    std::int32_t read_int(std::string_view what, const std::string& last_word);
    // The coordinate truncated toward zero; read receives the float.
    std::int32_t read_coordinate(std::string_view what, const std::string& last_word, float& read);
    std::int32_t read_index(std::string_view what);
    void read_through(int letter);
    void skip_to_object();
    bool skip_to_next_object();
    void read_object();
    void read_word(std::string& buffer);
    void read_vertex_record();
    void read_face_record();
    // A record as read, before it is echoed and stored.
    struct VertexRecord {
        std::int32_t number = 0;
        std::int32_t x = 0, y = 0, z = 0;  // truncated
        float fx = 0.0f, fy = 0.0f, fz = 0.0f;
    };
    struct FaceRecord {
        std::int32_t number = 0, a = 0, b = 0, c = 0;
    };
    // A record's hunt as the block held it: its text (from where the hunt
    // began to the end of the keyword's word) and the words it passed over,
    // the keyword's last. The next record's hunt usually passes over the
    // very same text; then it has the same words.
    struct Hunt {
        static constexpr std::size_t kMost = 8;  // words before the keyword
        struct Word {
            std::uint32_t offset, size;  // in text
        };
        std::string text;  // empty: nothing known
        std::array<Word, kMost + 1> words{};
        std::size_t count = 0;
    };
    bool hunt_in_block(SceneStream::Cursor& in, std::string_view keyword, Hunt& hunt) const;
    void commit_hunt(const Hunt& hunt);
    Hunt vertex_hunt_, face_hunt_;  // the latest of each
    bool read_vertex_in_block(VertexRecord& r);
    bool read_face_in_block(FaceRecord& r);

    void add_fitted_vertices();

    [[noreturn]] void invalid(const std::string& message);
    void warn(const std::string& message);
    std::string record_name() const;

    SceneStream& stream_;
    // Exactly one of the two receives what is read: the mesh (the viewer's
    // path), or the model (whole scenes, --info, --convert).
    scene::Mesh* mesh_;
    formats::Model* model_;
    NameTracker names_;
    std::string& header_token_;
    const ReaderOutput& io_;
    const SceneChoice& choice_;
    // With --fit: the vertex list as read, added to the mesh at its end.
    std::vector<formats::Point> fit_points_;
    // Words after the header go here; the first scan on it must read.
    std::string record_token_ = "blah blah blah";

    std::int32_t vertex_count_ = 0;
    std::int32_t face_count_ = 0;
    enum class Section { header_vertices, header_faces, vertex, face } section_ =
        Section::header_vertices;
    std::int32_t record_index_ = 0;
};

// The keyword test comes before the read, so a word already in the buffer
// can satisfy the hunt; the end of the file is noticed only after a read,
// and a read that ran into it ends the run even if its word matches.
void Reader::scan_for_keyword(std::string& buffer, std::string_view keyword, const char* message) {
    while (!begins_with(buffer, keyword)) {
        read_word(buffer);
        if (stream_.eof()) ended(message);
    }
}

// A word read between objects or in a header: the model's reading follows
// them for the object names.
void Reader::read_word(std::string& buffer) {
    stream_.read_word(buffer);
    if (model_ != nullptr) names_.see(c_text(buffer));
}

void Reader::ended(const char* message) {
    write_line(io_.out, message);
    io_.out.flush();
    throw ExitRequest{kStatusSceneEnded};
}

// A record cannot start once the file has ended. The hunt for its keyword
// then fails as if it had read, even when the word left in the buffer
// begins with the keyword: otherwise a label such as "Vertex" just before
// the end would start every remaining record of the declared count (up to
// 2^31 of them, each echoed and added to the mesh) without reading a byte.
void Reader::scan_for_record(std::string_view keyword, const char* message) {
    if (stream_.eof()) ended(message);
    scan_for_keyword(record_token_, keyword, message);
}

std::string Reader::record_name() const {
    switch (section_) {
        case Section::header_vertices: return "vertex count";
        case Section::header_faces: return "face count";
        case Section::vertex: return "vertex record " + std::to_string(record_index_);
        case Section::face: return "face record " + std::to_string(record_index_);
    }
    return {};
}

// A message quoting scene words, with their control bytes shown as \xHH so
// that a scene cannot ring the bell, move the cursor or end the line.
std::string printable(const std::string& message) {
    std::string shown;
    for (const char c : message) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F) {
            shown += c;
            continue;
        }
        char escaped[5];
        std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
        shown += escaped;
    }
    return shown;
}

void Reader::invalid(const std::string& message) {
    io_.out.flush();
    io_.err << "polyspin: invalid scene: " << record_name() << ": " << printable(message) << '\n';
    io_.err.flush();
    throw ExitRequest{kStatusInvalidScene};
}

void Reader::warn(const std::string& message) {
    io_.out.flush();
    io_.err << "polyspin: warning: " << record_name() << ": " << printable(message) << '\n';
}

// The text after the last colon of the word just read, when there is one:
// a count or value glued to its label ("Vertices:4", "X:-10.5").
std::string glued_text(const std::string& last_word) {
    const std::string_view text = c_text(last_word);
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return {};
    return std::string(text.substr(colon + 1));
}

std::int32_t Reader::read_int(std::string_view what, const std::string& last_word) {
    std::int32_t value = 0;
    const Number r = stream_.read_int(value);
    if (r == Number::ok) return value;
    if (r == Number::overflow) invalid(std::string(what) + " is beyond 32 bits");
    const std::string glued = glued_text(last_word);
    std::int32_t g = 0;
    const Number gr = glued.empty() ? Number::missing : parse_int(glued, g);
    if (gr == Number::overflow) invalid(std::string(what) + " is beyond 32 bits");
    if (gr == Number::ok) {
        warn("no number for " + std::string(what) + "; using " + std::to_string(g) + " from \"" +
             std::string(c_text(last_word)) + "\"");
        return g;
    }
    warn("no number for " + std::string(what) + "; using 0");
    return 0;
}

// A coordinate: read as a float, then truncated toward zero.
std::int32_t Reader::read_coordinate(std::string_view what, const std::string& last_word,
                                     float& read) {
    float value = 0.0f;
    Number r = stream_.read_real(value);
    if (r == Number::missing) {
        const std::string glued = glued_text(last_word);
        float g = 0.0f;
        const Number gr = glued.empty() ? Number::missing : parse_real(glued, g);
        if (gr == Number::missing) {
            warn("no number for " + std::string(what) + "; using 0");
            value = 0.0f;
        } else {
            if (gr == Number::ok) {
                warn("no number for " + std::string(what) + "; using " + glued + " from \"" +
                     std::string(c_text(last_word)) + "\"");
            }
            r = gr;
            value = g;
        }
    }
    // Beyond the float range the value was never stored: say so instead of
    // printing it.
    if (r == Number::overflow) invalid(std::string(what) + " is beyond 32 bits");
    if (!fixed::fits_i32(value)) {
        char text[64];
        std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
        invalid(std::string(what) + " " + text + " does not fit in 32 bits");
    }
    read = value;
    return static_cast<std::int32_t>(value);
}

// Characters up to and including the letter (upper case only). The end of
// the file first ends the run as the face hunt does.
void Reader::read_through(int letter) {
    for (;;) {
        const int c = stream_.read_char();
        if (c == letter) return;
        if (c < 0) ended("End-o-FILE and string \"Face\" NOT FOUND!!\n");
    }
}

std::int32_t Reader::read_index(std::string_view what) {
    const std::int32_t index = read_int(what, record_token_);
    return index;
}

// The record read the ordinary way, word by word, unless the block holds
// it in the common shape: then it is taken from there at once, with the
// same result (read_vertex_in_block).
void Reader::read_vertex_record() {
    VertexRecord r;
    if (!read_vertex_in_block(r)) {
        scan_for_record("Vertex", "End-o-FILE and string \"Vertex\" NOT FOUND!!\n");
        r.number = read_int("the record number", record_token_);
        stream_.read_word(record_token_);  // separator after the number
        stream_.read_word(record_token_);  // X label
        r.x = read_coordinate("x", record_token_, r.fx);
        stream_.read_word(record_token_);  // Y label
        r.y = read_coordinate("y", record_token_, r.fy);
        stream_.read_word(record_token_);  // Z label
        r.z = read_coordinate("z", record_token_, r.fz);
    }
    if (io_.echo && !io_.quiet) write_record(io_.out, "Vertex ", r.number, r.x, r.y, r.z);
    if (model_ != nullptr) {
        model_->objects.back().points.push_back({r.fx, r.fy, r.fz});
    } else if (choice_.fit) {
        fit_points_.push_back({r.fx, r.fy, r.fz});
    } else {
        mesh_->add_vertex(r.x, r.y, r.z);
    }
}

// --- Records taken from the block ---------------------------------------
//
// The reads of a record made on a cursor (SceneStream::Cursor) in the order
// the word-by-word reading makes them, for as long as each has the outcome
// that needs nothing more: a word, a number within range, a coordinate
// that fits, a corner within the vertex list. Anything else (a missing or
// glued number, a record cut by the block's end, a carriage return inside
// a word, a Ctrl-Z, the end of the file, a hunt over many words) gives up
// before anything is consumed or written, and the word-by-word reading
// takes the record from the same place, with its warnings and messages.

// The hunt of scan_for_record: it reads a word unless the buffer already
// begins with the keyword, stops at the first word that begins with it.
// Text the same as the latest hunt's, followed by a character that ends
// the keyword's word, is the same words: passed over at once.
bool Reader::hunt_in_block(SceneStream::Cursor& in, std::string_view keyword, Hunt& hunt) const {
    if (stream_.eof() || begins_with(record_token_, keyword)) return false;
    if (!hunt.text.empty() && in.literal(hunt.text)) return true;
    const char* const start = in.position();
    hunt.text.clear();
    for (hunt.count = 0; hunt.count <= Hunt::kMost;) {
        std::string_view word;
        if (!in.word(word)) return false;
        hunt.words[hunt.count++] = {static_cast<std::uint32_t>(word.data() - start),
                                    static_cast<std::uint32_t>(word.size())};
        if (begins_with(word, keyword)) {
            hunt.text.assign(start, in.position());
            return true;
        }
    }
    return false;
}

// What the hunt's words do besides: the model's reading follows them for
// the object names.
void Reader::commit_hunt(const Hunt& hunt) {
    if (model_ == nullptr) return;
    const std::string_view text(hunt.text);
    for (std::size_t i = 0; i < hunt.count; ++i) names_.see(c_text(text.substr(hunt.words[i].offset, hunt.words[i].size)));
}

bool Reader::read_vertex_in_block(VertexRecord& r) {
    SceneStream::Cursor in(stream_);
    std::string_view word;
    if (!hunt_in_block(in, "Vertex", vertex_hunt_) || !in.integer(r.number) || !in.word(word)) return false;
    float* const read[3] = {&r.fx, &r.fy, &r.fz};
    for (float* v : read) {
        // The label, then a coordinate that read_coordinate would take as it is.
        if (!in.word(word) || !in.real(*v) || !fixed::fits_i32(*v)) return false;
    }
    in.commit(stream_);
    commit_hunt(vertex_hunt_);
    record_token_.assign(word);  // the Z label
    r.x = static_cast<std::int32_t>(r.fx);
    r.y = static_cast<std::int32_t>(r.fy);
    r.z = static_cast<std::int32_t>(r.fz);
    return true;
}

bool Reader::read_face_in_block(FaceRecord& r) {
    SceneStream::Cursor in(stream_);
    std::string_view separator;
    if (!hunt_in_block(in, "Face", face_hunt_) || !in.integer(r.number) || !in.word(separator)) return false;
    if (!in.through_and_past('A') || !in.integer(r.a) || !in.through_and_past('B') || !in.integer(r.b) ||
        !in.through_and_past('C') || !in.integer(r.c)) {
        return false;
    }
    for (const std::int32_t index : {r.a, r.b, r.c}) {
        if (index < 0 || index >= vertex_count_) return false;
    }
    in.commit(stream_);
    commit_hunt(face_hunt_);
    record_token_.assign(separator);
    return true;
}

// The fitted vertex list: offsets from the bounding box's centre, scaled so
// that the farthest vertex lies kFitRadius from it. A list whose vertices
// all coincide is only centred.
void Reader::add_fitted_vertices() {
    if (fit_points_.empty()) return;
    const formats::Fit fit({&fit_points_}, kFitRadius);
    for (const formats::Point& p : fit_points_) {
        const auto v = fit(p);
        mesh_->add_vertex(v[0], v[1], v[2]);
    }
    fit_points_.clear();
}

void Reader::read_face_record() {
    FaceRecord r;
    if (!read_face_in_block(r)) {
        scan_for_record("Face", "End-o-FILE and string \"Face\" NOT FOUND!!\n");
        r.number = read_int("the record number", record_token_);
        stream_.read_word(record_token_);
        read_through('A');
        stream_.read_char();
        r.a = read_index("corner A");
        read_through('B');
        stream_.read_char();
        r.b = read_index("corner B");
        read_through('C');
        stream_.read_char();
        r.c = read_index("corner C");
        for (const std::int32_t index : {r.a, r.b, r.c}) {
            if (index < 0 || index >= vertex_count_) {
                if (vertex_count_ <= 0) {
                    invalid("corner index " + std::to_string(index) + " but the object has no vertices");
                }
                invalid("corner index " + std::to_string(index) + " outside 0.." +
                        std::to_string(vertex_count_ - 1));
            }
        }
    }
    if (io_.echo && !io_.quiet) write_record(io_.out, "Face ", r.number, r.a, r.b, r.c);
    if (model_ != nullptr) {
        model_->objects.back().faces.push_back({r.a, r.b, r.c});
    } else {
        mesh_->add_face(r.a, r.b, r.c, 1);
    }
}

// Objects before the chosen one are passed over word by word: the reading
// proper starts after the chosen object's "Tri-mesh" word.
void Reader::skip_to_object() {
    std::string word;
    for (std::int32_t found = 0; found < choice_.object;) {
        read_word(word);
        if (stream_.eof()) {
            io_.out.flush();
            io_.err << "polyspin: invalid scene: object " << choice_.object
                    << " chosen but the scene has " << found << " mesh object"
                    << (found == 1 ? "" : "s") << '\n';
            io_.err.flush();
            throw ExitRequest{kStatusInvalidScene};
        }
        if (begins_with(word, "Tri-mesh")) ++found;
    }
}

// The next object of a whole scene: the words up to and including the
// next one that begins with "Tri-mesh". False at the end of the file: the
// scene has no further object (a normal end).
bool Reader::skip_to_next_object() {
    std::string word;
    for (;;) {
        read_word(word);
        if (stream_.eof()) return false;
        if (begins_with(word, "Tri-mesh")) return true;
    }
}

void Reader::run() {
    if (choice_.object > 1) skip_to_object();
    read_object();
    while (choice_.all && skip_to_next_object()) read_object();
}

void Reader::read_object() {
    std::ostream& out = io_.out;
    const bool echo = io_.echo;
    section_ = Section::header_vertices;
    scan_for_keyword(header_token_, "Vertices", "End-o-FILE and string \"Vertex\" NOT FOUND!!\n");
    if (model_ != nullptr) {
        formats::MeshObject object;
        object.name = names_.take();
        model_->objects.push_back(std::move(object));
    }
    if (echo) out << "Found string: " << c_text(header_token_) << '\n';
    stream_.read_char();
    vertex_count_ = read_int("the vertex count", header_token_);
    if (echo) out << "Object has " << vertex_count_ << " vertices\n";

    scan_for_keyword(header_token_, "Faces", "End-o-FILE and string \"Faces\" NOT FOUND!!\n");
    if (echo) out << "Found string: " << c_text(header_token_) << '\n';
    stream_.read_char();
    section_ = Section::header_faces;
    face_count_ = read_int("the face count", header_token_);
    if (echo) out << "Object has " << face_count_ << " faces\n";
    if (mesh_ != nullptr) mesh_->reserve(reserve_hint(vertex_count_), reserve_hint(face_count_));

    scan_for_keyword(header_token_, "Vertex", "End-o-FILE and string \"Vertex\" NOT FOUND!!\n");
    scan_for_keyword(header_token_, "list:", "End-o-FILE and string \"list:\" NOT FOUND!!\n");
    if (echo) out << "\nVertex data:\n";
    section_ = Section::vertex;
    for (record_index_ = 0; record_index_ < vertex_count_; ++record_index_) read_vertex_record();
    add_fitted_vertices();

    scan_for_keyword(record_token_, "Face", "End-o-FILE and string \"Face\" NOT FOUND!!\n");
    if (echo) out << "\nFound string: " << c_text(record_token_) << '\n';
    scan_for_keyword(record_token_, "list", "End-o-FILE and string \"list\" NOT FOUND!!\n");
    if (echo) out << "Found string: " << c_text(record_token_) << '\n';
    if (echo) out << "\nFacial data:\n";
    section_ = Section::face;
    for (record_index_ = 0; record_index_ < face_count_; ++record_index_) read_face_record();
}

}  // namespace

void read_asc_scene(SceneStream& stream, scene::Mesh& mesh, std::string& header_token,
                    const ReaderOutput& io, const SceneChoice& choice) {
    Reader(stream, &mesh, nullptr, header_token, io, choice).run();
}

void read_asc_model(SceneStream& stream, formats::Model& model, std::string& header_token,
                    const ReaderOutput& io, const SceneChoice& choice) {
    Reader(stream, nullptr, &model, header_token, io, choice).run();
}

}  // namespace app
