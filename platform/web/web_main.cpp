// The page's entry: one run of the program, as on the command line, with
// standard output and standard error handed to the page as text.
#include <emscripten.h>

#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "app/driver.h"

EM_JS(void, polyspin_js_text, (int stream, const char* text, int length), {
    Module.polyspinPage.text(stream, UTF8ToString(text, length));
});

namespace {

// Collects output and hands it to the page in blocks (a large scene's echo
// runs to megabytes), and at every flush.
class PageBuf final : public std::streambuf {
public:
    explicit PageBuf(int stream) : stream_(stream), buffer_(kBlock) {
        setp(buffer_.data(), buffer_.data() + buffer_.size());
    }
    ~PageBuf() override { sync(); }

protected:
    int_type overflow(int_type c) override {
        hand_over();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
    int sync() override {
        hand_over();
        return 0;
    }

private:
    static constexpr std::size_t kBlock = 1 << 16;

    void hand_over() {
        const auto n = static_cast<int>(pptr() - pbase());
        if (n > 0) polyspin_js_text(stream_, pbase(), n);
        setp(buffer_.data(), buffer_.data() + buffer_.size());
    }

    int stream_;
    std::vector<char> buffer_;
};

}  // namespace

// args: the command line after the program name, one argument a line.
// Returns the exit status.
extern "C" EMSCRIPTEN_KEEPALIVE int polyspin_run(const char* args) {
    std::vector<std::string> words{"polyspin"};
    std::istringstream lines(args);
    for (std::string word; std::getline(lines, word);) words.push_back(word);
    std::vector<const char*> argv;
    for (const auto& w : words) argv.push_back(w.c_str());

    PageBuf out_buf(1);
    PageBuf err_buf(2);
    std::ostream out(&out_buf);
    std::ostream err(&err_buf);
    const int status = app::run_program(static_cast<int>(argv.size()), argv.data(), out, err);
    out.flush();
    err.flush();
    return status;
}

int main() { return 0; }
