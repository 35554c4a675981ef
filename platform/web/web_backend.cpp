// The browser backend: the picture on the page's canvas, keys from the
// page's DOM key events, time from performance.now(). The retrace wait
// sleeps through emscripten_sleep, which hands control back to the browser
// (ASYNCIFY) so the page keeps drawing and receiving events mid-run.
//
// JavaScript is never called into while the program sleeps: the page keeps
// its key events in its own queue and this side pulls them.
#include <emscripten.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/backend.h"
#include "platform/dos_keys.h"

// The page's side (web/page.js, object Module.polyspinPage).
// Next DOM key event as three integers (kind, value, modifier bits); 0 when
// the queue is empty. Kinds: 0 a typed character (value its code point),
// 1 an extended key (value a NamedKey), 2 a control key (value 0 Enter,
// 1 Esc, 2 Backspace, 3 Tab).
EM_JS(int, polyspin_js_next_key, (int* event), {
    return Module.polyspinPage.nextKey(event);
});
// rgba: 320x200 pixels, 4 bytes each; indices: the 64000 palette indices;
// colours: the palette in force as 256 RGBA entries; mode: the video mode.
EM_JS(void, polyspin_js_present, (const std::uint8_t* rgba, const std::uint8_t* indices,
                                  const std::uint8_t* colours, int mode), {
    Module.polyspinPage.present(rgba, indices, colours, mode);
});
// The status line beside the picture (empty: none).
EM_JS(void, polyspin_js_status, (const char* text), {
    Module.polyspinPage.status(UTF8ToString(text));
});
// Ends the run after this many loop frames (a key arrives at the next
// poll); negative: never.
EM_JS(int, polyspin_js_stop_after, (), {
    return Module.polyspinPage.stopAfter();
});

namespace platform {
namespace {

constexpr int kKindCharacter = 0;
constexpr int kKindExtended = 1;
constexpr int kKindControl = 2;
constexpr int kLastNamedKey = static_cast<int>(NamedKey::f12);
// How long a blocking key read sleeps between looks at the page's queue.
constexpr unsigned kKeyWaitMilliseconds = 10;

// Translates one DOM key event as the window backend translates its key
// events, so a key gives the same codes in both.
void translate(int kind, int value, int mods, std::vector<int>& codes) {
    if (kind == kKindExtended && value >= 0 && value <= kLastNamedKey) {
        append_extended(static_cast<NamedKey>(value), mods, codes);
    } else if (kind == kKindControl) {
        switch (value) {
            case 0: codes.push_back((mods & kModCtrl) ? 10 : kKeyEnter); break;
            case 1: codes.push_back(kKeyEsc); break;
            case 2: codes.push_back((mods & kModCtrl) ? 127 : kKeyBackspace); break;
            case 3:
                if (mods & kModShift) {
                    codes.push_back(0);
                    codes.push_back(15);  // Shift-Tab's scan code
                } else {
                    codes.push_back(kKeyTab);
                }
                break;
            default: break;
        }
    } else if (kind == kKindCharacter && value > 0) {
        append_character(static_cast<std::uint32_t>(value), mods, codes);
    }
}

// The viewer polls once before each loop frame, so the polls since the
// last key read count the loop frames shown so far, plus one.
class PageKeyboard final : public Keyboard {
public:
    bool key_waiting() override {
        pull();
        ++polls_;
        if (codes_.empty() && reads_ > 0 && stop_after_ >= 0 && polls_ > stop_after_) {
            codes_.push_back(kKeyEsc);
        }
        return !codes_.empty();
    }

    int read_key() override {
        for (pull(); codes_.empty(); pull()) emscripten_sleep(kKeyWaitMilliseconds);
        const int code = codes_.front();
        codes_.pop_front();
        ++reads_;
        polls_ = 0;
        return code;
    }

private:
    void pull() {
        int event[3];
        std::vector<int> codes;
        while (polyspin_js_next_key(event)) translate(event[0], event[1], event[2], codes);
        codes_.insert(codes_.end(), codes.begin(), codes.end());
    }

    std::deque<int> codes_;
    const long stop_after_ = polyspin_js_stop_after();
    long polls_ = 0;
    long reads_ = 0;
};

// Widens the screen through the palette in force (6-bit levels, bit
// replication as on the other displays) into RGBA for the canvas.
class CanvasPresenter final : public Presenter {
public:
    void refresh(const std::uint8_t* pixels, const Palette& palette, int mode) override {
        // An unpaced run never sleeps: hand the browser a moment now and
        // then so the page shows frames and takes keys.
        const double now = emscripten_get_now();
        if (now - last_yield_ >= kMaxBusyMilliseconds) {
            emscripten_sleep(0);
            last_yield_ = emscripten_get_now();
        }
        if (mode == kModeGraphics) {
            for (int i = 0; i < 256; ++i) {
                const std::uint32_t r = widen_level(palette[i * 3]);
                const std::uint32_t g = widen_level(palette[i * 3 + 1]);
                const std::uint32_t b = widen_level(palette[i * 3 + 2]);
                colours_[i] = r | (g << 8) | (b << 16) | 0xFF000000u;  // wasm is little-endian
            }
            for (int i = 0; i < kScreenBytes; ++i) rgba_[i] = colours_[pixels[i]];
        }
        polyspin_js_present(reinterpret_cast<const std::uint8_t*>(rgba_.data()), pixels,
                            reinterpret_cast<const std::uint8_t*>(colours_.data()), mode);
    }

    void set_status(const std::string& text) override { polyspin_js_status(text.c_str()); }

private:
    static constexpr double kMaxBusyMilliseconds = 250.0;

    std::array<std::uint32_t, 256> colours_{};  // RGBA bytes in memory order
    double last_yield_ = emscripten_get_now();
    std::vector<std::uint32_t> rgba_ = std::vector<std::uint32_t>(kScreenBytes, 0xFF000000u);
};

class PageBackend final : public Backend {
public:
    Keyboard& keyboard() override { return keyboard_; }
    Presenter* presenter() override { return &presenter_; }
    DisplayKind kind() const override { return DisplayKind::window; }

private:
    PageKeyboard keyboard_;
    CanvasPresenter presenter_;
};

}  // namespace

// Only the page is a display here; every choice shows on it.
bool display_server_named() { return true; }

std::unique_ptr<Backend> open_backend(const BackendOptions& /*options*/, std::string& /*error*/) {
    return std::make_unique<PageBackend>();
}

double SteadyClock::now() { return emscripten_get_now() / 1000.0; }

void SteadyClock::sleep_until(double t) {
    const double dt = t - now();
    // Whole milliseconds, rounded up so the wake-up is never early.
    if (dt > 0) emscripten_sleep(static_cast<unsigned>(std::ceil(dt * 1000.0)));
}

}  // namespace platform
