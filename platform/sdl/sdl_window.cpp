#include "platform/sdl/sdl_window.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "platform/dos_keys.h"
#include "platform/view_geometry.h"

namespace platform {
namespace {

// Presents come at most once per retrace period (a little less, so that a
// paced run presents at every retrace despite jitter).
constexpr double kMinPresentInterval = 0.9 / kRefreshHz;
// While the program waits for a key with nothing new to show, the picture
// is still put up again this often (for window systems that lose it).
constexpr double kIdlePresentInterval = 0.5;

// The X server going away (killed, or its machine gone) is an I/O error on
// the connection. Xlib's own handlers print "X connection to ... broken" and
// exit(1); these mark the display lost and return instead, after which
// Xlib treats the connection as dead and every call on it returns at once.
// The run then ends as after a window close.
volatile std::sig_atomic_t x_connection_lost = 0;

int on_x_io_error(Display*) {
    x_connection_lost = 1;
    return 0;
}

void on_x_io_exit(Display*, void*) { x_connection_lost = 1; }

int modifiers(Uint16 mod) {
    int m = 0;
    if (mod & KMOD_SHIFT) m |= kModShift;
    if (mod & KMOD_CTRL) m |= kModCtrl;
    // Only the left Alt: the right one is AltGr on many layouts and types
    // characters.
    if (mod & KMOD_LALT) m |= kModAlt;
    return m;
}

bool named_key(SDL_Keycode key, NamedKey& out) {
    switch (key) {
        case SDLK_UP: out = NamedKey::up; return true;
        case SDLK_DOWN: out = NamedKey::down; return true;
        case SDLK_LEFT: out = NamedKey::left; return true;
        case SDLK_RIGHT: out = NamedKey::right; return true;
        case SDLK_HOME: out = NamedKey::home; return true;
        case SDLK_END: out = NamedKey::end; return true;
        case SDLK_PAGEUP: out = NamedKey::page_up; return true;
        case SDLK_PAGEDOWN: out = NamedKey::page_down; return true;
        case SDLK_INSERT: out = NamedKey::insert; return true;
        case SDLK_DELETE: out = NamedKey::del; return true;
        default: break;
    }
    if (key >= SDLK_F1 && key <= SDLK_F12) {
        out = static_cast<NamedKey>(static_cast<int>(NamedKey::f1) + (key - SDLK_F1));
        return true;
    }
    return false;
}

// Decodes UTF-8 text into code points (malformed bytes count as one each).
std::vector<std::uint32_t> code_points(const char* text) {
    std::vector<std::uint32_t> out;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p) {
        std::uint32_t c = *p;
        int extra = 0;
        if (c >= 0xF0) { c &= 0x07; extra = 3; }
        else if (c >= 0xE0) { c &= 0x0F; extra = 2; }
        else if (c >= 0xC0) { c &= 0x1F; extra = 1; }
        ++p;
        for (int i = 0; i < extra && (*p & 0xC0) == 0x80; ++i, ++p) c = (c << 6) | (*p & 0x3F);
        out.push_back(c);
    }
    return out;
}

class SdlWindow final : public Backend, public Keyboard, public Presenter {
public:
    ~SdlWindow() override {
        if (x_connection_lost) return;  // nothing left to tell the server
        if (texture_) SDL_DestroyTexture(texture_);
        if (renderer_) SDL_DestroyRenderer(renderer_);
        if (window_) SDL_DestroyWindow(window_);
        // No SDL_Quit: the run ends right after this, and the window system
        // lets go of everything the connection held. SDL_Quit would unload
        // the GL driver it loaded, whose remaining allocations then look
        // leaked (with no trace of where) to the leak checker.
    }

    bool open(const BackendOptions& options, std::string& error) {
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");  // the program's own handlers rule
        SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
        if (!init_video(error)) return false;
        aspect_ = options.aspect;
        title_ = options.title;
        const int scale = std::max(1, options.scale);
        const int w = picture_aspect_w(aspect_) * scale;
        const int h = picture_aspect_h(aspect_) * scale;
        window_ = SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_UNDEFINED,
                                   SDL_WINDOWPOS_UNDEFINED, w, h,
                                   SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE);
        if (!window_) return fail("window: ", error);
        renderer_ = SDL_CreateRenderer(window_, -1, 0);
        if (!renderer_) renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
        if (!renderer_) return fail("window renderer: ", error);
        texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888,
                                     SDL_TEXTUREACCESS_STREAMING, kScreenWidth, kScreenHeight);
        if (!texture_) return fail("window texture: ", error);
        SDL_SetTextureScaleMode(texture_, SDL_ScaleModeNearest);
        watch_connection();
        SDL_StartTextInput();
        present();
        return true;
    }

    Keyboard& keyboard() override { return *this; }
    Presenter* presenter() override { return this; }
    DisplayKind kind() const override { return DisplayKind::window; }
    bool display_lost() const override { return x_connection_lost != 0; }

    bool key_waiting() override {
        pump();
        present_if_due();
        return !keys_.empty() || closed_;
    }

    int read_key() override {
        for (;;) {
            pump();
            if (!keys_.empty()) {
                const int c = keys_.front();
                keys_.pop_front();
                return c;
            }
            if (closed_) return kKeyEsc;
            present_if_due();
            if (x_connection_lost) continue;
            const double idle = last_present_ + kIdlePresentInterval - now_seconds();
            if (idle <= 0.0) {
                present();
                continue;
            }
            double wait = idle;
            if (dirty_) wait = std::min(wait, last_present_ + kMinPresentInterval - now_seconds());
            SDL_Event event;
            const int ms = std::clamp(static_cast<int>(wait * 1000.0) + 1, 1, 100);
            if (SDL_WaitEventTimeout(&event, ms)) handle(event);
        }
    }

    void mode_changed(int mode) override {
        mode_ = mode;
        present();
    }

    void refresh(const std::uint8_t* pixels, const Palette& palette, int mode) override {
        pixels_ = pixels;
        palette_ = &palette;
        mode_ = mode;
        dirty_ = true;
        present_if_due();
    }

    PointerInput take_pointer() override {
        pump();
        PointerInput taken = pointer_;
        pointer_ = {};
        return taken;
    }

    // The status stands after the title: "polyspin - FILE - STATUS".
    void set_status(const std::string& text) override {
        const std::string title = text.empty() ? title_ : title_ + " - " + text;
        SDL_SetWindowTitle(window_, title.c_str());
    }

    void mouse(int function) override {
        // A fresh mouse driver (function 0) starts with its cursor hidden.
        if (function == 0 || function == 2) SDL_ShowCursor(SDL_DISABLE);
        if (function == 1) SDL_ShowCursor(SDL_ENABLE);
    }

private:
    // A window needs a display server. Unless the user names SDL's video
    // driver, only the servers the environment names are tried: SDL would
    // otherwise fall back to an invisible offscreen "display".
    bool init_video(std::string& error) {
        const char* chosen = std::getenv("SDL_VIDEODRIVER");
        if (chosen != nullptr && *chosen != '\0') {
            if (SDL_Init(SDL_INIT_VIDEO) != 0) return fail("window: ", error);
            return true;
        }
        std::vector<const char*> drivers;
        if (set("DISPLAY")) drivers.push_back("x11");
        if (set("WAYLAND_DISPLAY")) drivers.push_back("wayland");
        if (drivers.empty()) {
            error = "window: no display server (DISPLAY and WAYLAND_DISPLAY are not set)";
            return false;
        }
        std::string reasons;
        for (const char* driver : drivers) {
            SDL_SetHint(SDL_HINT_VIDEODRIVER, driver);
            if (SDL_Init(SDL_INIT_VIDEO) == 0) return true;
            // SDL says only that the driver is not available.
            const char* variable = std::string(driver) == "x11" ? "DISPLAY" : "WAYLAND_DISPLAY";
            reasons += (reasons.empty() ? "" : "; ") + std::string("cannot reach the display server named by ") +
                       variable + " (" + std::getenv(variable) + ")";
            SDL_Quit();
        }
        error = "window: " + reasons;
        return false;
    }

    void watch_connection() {
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        if (!SDL_GetWindowWMInfo(window_, &info) || info.subsystem != SDL_SYSWM_X11) return;
        XSetIOErrorHandler(on_x_io_error);
        XSetIOErrorExitHandler(info.info.x11.display, on_x_io_exit, nullptr);
    }

    static bool set(const char* name) {
        const char* v = std::getenv(name);
        return v != nullptr && *v != '\0';
    }

    bool fail(const char* what, std::string& error) {
        error = std::string(what) + SDL_GetError();
        return false;
    }

    void pump() {
        SDL_Event event;
        while (!x_connection_lost && SDL_PollEvent(&event)) handle(event);
        if (x_connection_lost) closed_ = true;
    }

    void close() {
        if (closed_) return;
        closed_ = true;
        if (!x_connection_lost) SDL_HideWindow(window_);
    }

    void handle(const SDL_Event& event) {
        switch (event.type) {
            case SDL_QUIT:
                close();
                break;
            case SDL_WINDOWEVENT:
                if (event.window.event == SDL_WINDOWEVENT_CLOSE) close();
                if (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
                    event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
                    exposed_ = true;
                }
                break;
            case SDL_KEYDOWN:
                key_down(event.key.keysym);
                break;
            case SDL_TEXTINPUT:
                text_input(event.text.text);
                break;
            case SDL_MOUSEBUTTONDOWN:
            case SDL_MOUSEBUTTONUP:
                // A drag that leaves the window keeps turning the mesh.
                if (event.button.button == SDL_BUTTON_LEFT) {
                    SDL_CaptureMouse(event.type == SDL_MOUSEBUTTONDOWN ? SDL_TRUE : SDL_FALSE);
                }
                break;
            case SDL_MOUSEMOTION:
                if (event.motion.state & SDL_BUTTON_LMASK) drag(event.motion.xrel, event.motion.yrel);
                break;
            case SDL_MOUSEWHEEL:
                pointer_.wheel += event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -event.wheel.y
                                                                                 : event.wheel.y;
                break;
            default:
                break;
        }
    }

    // Keys that type no text, and every key held with Ctrl or Alt, are
    // translated here; plain characters arrive as text input, which follows
    // the keyboard layout.
    void key_down(const SDL_Keysym& sym) {
        const int mods = modifiers(sym.mod);
        std::vector<int> codes;
        NamedKey named;
        if (named_key(sym.sym, named)) {
            append_extended(named, mods, codes);
        } else if (sym.sym == SDLK_RETURN || sym.sym == SDLK_KP_ENTER) {
            codes.push_back((mods & kModCtrl) ? 10 : kKeyEnter);
        } else if (sym.sym == SDLK_ESCAPE) {
            codes.push_back(kKeyEsc);
        } else if (sym.sym == SDLK_BACKSPACE) {
            codes.push_back((mods & kModCtrl) ? 127 : kKeyBackspace);
        } else if (sym.sym == SDLK_TAB) {
            if (mods & kModShift) {
                codes.push_back(0);
                codes.push_back(15);
            } else {
                codes.push_back(kKeyTab);
            }
        } else if ((mods & (kModCtrl | kModAlt)) && sym.sym >= 32 && sym.sym < 127) {
            append_character(static_cast<std::uint32_t>(sym.sym), mods, codes);
        }
        keys_.insert(keys_.end(), codes.begin(), codes.end());
    }

    void text_input(const char* text) {
        // Ctrl and Alt combinations were taken from the key itself.
        if (modifiers(static_cast<Uint16>(SDL_GetModState())) & (kModCtrl | kModAlt)) return;
        std::vector<int> codes;
        for (const std::uint32_t c : code_points(text)) append_character(c, 0, codes);
        keys_.insert(keys_.end(), codes.begin(), codes.end());
    }

    // A drag in window pixels, counted in pixels of the 320x200 picture as
    // it is shown now.
    void drag(int dx, int dy) {
        int w = 0, h = 0;
        SDL_GetWindowSize(window_, &w, &h);
        const Rect r = picture_rect(w, h, aspect_);
        if (r.w <= 0 || r.h <= 0) return;
        pointer_.drag_x += static_cast<double>(dx) * kScreenWidth / r.w;
        pointer_.drag_y += static_cast<double>(dy) * kScreenHeight / r.h;
    }

    void present_if_due() {
        const double t = now_seconds();
        if (exposed_ || (dirty_ && t - last_present_ >= kMinPresentInterval)) present();
    }

    // Puts the picture up: the surface through the palette in mode 13h,
    // nothing drawn in text mode.
    void present() {
        if (x_connection_lost) return;
        const bool graphics = mode_ == kModeGraphics && pixels_ != nullptr;
        if (graphics) {
            const Palette& p = *palette_;
            std::uint32_t colours[256];
            for (int i = 0; i < 256; ++i) {
                colours[i] = 0xFF000000u | (std::uint32_t(widen_level(p[i * 3])) << 16) |
                             (std::uint32_t(widen_level(p[i * 3 + 1])) << 8) |
                             widen_level(p[i * 3 + 2]);
            }
            for (int i = 0; i < kScreenBytes; ++i) argb_[i] = colours[pixels_[i]];
            SDL_UpdateTexture(texture_, nullptr, argb_.data(), kScreenWidth * 4);
        }
        SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
        SDL_RenderClear(renderer_);
        if (graphics) {
            int w = 0, h = 0;
            SDL_GetRendererOutputSize(renderer_, &w, &h);
            const Rect r = picture_rect(w, h, aspect_);
            const SDL_Rect dst{r.x, r.y, r.w, r.h};
            SDL_RenderCopy(renderer_, texture_, nullptr, &dst);
        }
        SDL_RenderPresent(renderer_);
        last_present_ = now_seconds();
        dirty_ = false;
        exposed_ = false;
    }

    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;
    PixelAspect aspect_ = PixelAspect::square;
    std::string title_;
    std::vector<std::uint32_t> argb_ = std::vector<std::uint32_t>(kScreenBytes);

    // The machine's video memory and palette as last handed over; they live
    // as long as the machine, which ends before this backend.
    const std::uint8_t* pixels_ = nullptr;
    const Palette* palette_ = nullptr;
    int mode_ = kModeText;
    bool dirty_ = false;
    bool exposed_ = false;
    double last_present_ = 0.0;

    std::deque<int> keys_;
    bool closed_ = false;
    PointerInput pointer_;
};

}  // namespace

std::unique_ptr<Backend> open_sdl_window(const BackendOptions& options, std::string& error) {
    auto window = std::make_unique<SdlWindow>();
    if (!window->open(options, error)) return nullptr;
    return window;
}

}  // namespace platform
