/*
 * Runs the interactive session: start() sets up the display and draws one unspun frame, then
 * iterate() is called until it returns false, and finish() restores text mode and reports. Each
 * pass maps waiting keys to Control values through control_of_key and apply(), adds mouse drag and
 * wheel input, spins the mesh unless paused, and redraws only when changed_ is set. The mesh is
 * changed only through its own spin, move and shade_mode operations. Spins run on the packed
 * Mesh::Animation, and any other change drops it first, so the mesh objects are current when they
 * are edited. Messages, PNG saves and GIF recording end up either on the terminal's status line or
 * on err.
 */
#include "app/interactive.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>

#include "app/viewer.h"
#include "display/osd_font.h"
#include "display/vga.h"
#include "geom/trig.h"
#include "fixed/wrap.h"
#include "platform/capture/numbered_save.h"
#include "platform/capture/timed_gif.h"
#include "platform/dos_keys.h"
#include "platform/machine.h"

namespace app {
namespace {

// Scan codes of the extended keys used here.
constexpr int kScanUp = 72, kScanDown = 80, kScanLeft = 75, kScanRight = 77;
// Any other extended key maps to Control::none in control_of_key.
constexpr int kScanPageUp = 73, kScanPageDown = 81, kScanF12 = 134;

// How long a message stays on the terminal's status line, in seconds.
constexpr double kMessageSeconds = 3.0;

// The on-screen display's palette entries, above every shade ramp, in
// 6-bit DAC levels. Entries past kOverlayKey are a grey ramp kept for
// later use.
constexpr int kOverlayFirst = 239;
// The table below has one row of three levels for each index from kOverlayFirst to kOverlayLast,
// 17 rows in all; load_overlay_palette indexes it with i - kOverlayFirst.
constexpr int kOverlayLast = 255;
// Indices into that range, used as colours by draw_overlay's boxes and text.
constexpr int kOverlayPanel = 239;
constexpr int kOverlayEdge = 240;
constexpr int kOverlayShadow = 241;
constexpr int kOverlayLabel = 242;
constexpr int kOverlayText = 243;
constexpr int kOverlayKey = 244;
// Written only while the display or help is shown; otherwise the same entries are reloaded from
// platform::default_palette().
constexpr std::uint8_t kOverlayLevels[kOverlayLast - kOverlayFirst + 1][3] = {
    {2, 4, 10},   {14, 18, 30}, {0, 0, 0},    {42, 46, 54}, {63, 63, 63}, {63, 54, 16},
    {8, 8, 8},    {13, 13, 13}, {18, 18, 18}, {23, 23, 23}, {28, 28, 28}, {33, 33, 33},
    {38, 38, 38}, {43, 43, 43}, {48, 48, 48}, {53, 53, 53}, {58, 58, 58},
};

// One row of the help panel: draw_overlay prints keys in its own column and what at kKeyColumns
// glyphs to the right.
struct HelpLine {
    const char* keys;
    const char* what;
};
// The row count sets the help panel's height (two more rows go to the title and a gap), so adding
// an entry makes the box taller.
constexpr HelpLine kHelp[] = {
    {"arrows", "turn 5 degrees"},
    {"mouse drag", "turn"},
    {"+ - PgUp PgDn", "nearer, farther"},
    {"mouse wheel", "nearer, farther"},
    {"space", "pause, resume"},
    {".", "one frame (paused)"},
    {"0 1 2", "none, Lambert, Gouraud"},
    {"r", "start angles, distance"},
    {"f", "fit to the screen"},
    {"s F12", "save polyspin-NNNN.png"},
    {"g", "record polyspin-NNNN.gif"},
    {"Tab", "information"},
    {"h ?", "this help"},
    {"q Esc", "quit"},
};
// The key list on one status line, most wanted first (a narrow terminal
// cuts the end).
constexpr char kHelpStatus[] =
    "q quit  arrows turn  +/- zoom  space pause  . step  0/1/2 shade  r reset  f fit  "
    "s save  g gif  Tab info";

// Any value other than 0, 1 or 2 is shown as lambert with the raw number in brackets, for example
// "lambert (5)".
std::string shading_name(std::int32_t shading) {
    if (shading == 0) return "none";
    if (shading == 2) return "gouraud";
    if (shading == 1) return "lambert";
    return "lambert (" + std::to_string(shading) + ")";
}

}  // namespace

// An extended key comes as code 0, and its scan code is then looked up. Any other code is a
// character, and upper and lower case letters give the same control.
Control control_of_key(int code, int scan) {
    if (code == 0) {
        switch (scan) {
            case kScanUp: return Control::turn_up;
            case kScanDown: return Control::turn_down;
            case kScanLeft: return Control::turn_left;
            case kScanRight: return Control::turn_right;
            case kScanPageUp: return Control::nearer;
            case kScanPageDown: return Control::farther;
            case kScanF12: return Control::save;
            default: return Control::none;
        }
    }
    // '=' and '_' share keys with '+' and '-', so zooming works with or without shift.
    switch (code) {
        case '+': case '=': return Control::nearer;
        case '-': case '_': return Control::farther;
        case ' ': return Control::pause;
        case '.': return Control::step;
        case '0': return Control::shade_none;
        case '1': return Control::shade_lambert;
        case '2': return Control::shade_gouraud;
        case 'r': case 'R': return Control::reset;
        case 'f': case 'F': return Control::fit;
        case 's': case 'S': return Control::save;
        case 'g': case 'G': return Control::record;
        case platform::kKeyTab: return Control::info;
        case 'h': case 'H': case '?': return Control::help;
        case 'q': case 'Q': case platform::kKeyEsc: return Control::quit;
        default: return Control::none;
    }
}

// For example, k = 0 gives 4096, k = 1 gives 5120, k = -1 gives round(3276.8) = 3277, and the
// table's ends k = 12 and k = -12 give 59605 and 281. Step 0 itself is never used as a distance:
// set_zoom(0) goes back to start_distance_.
std::int32_t zoom_distance(int k) {
    return static_cast<std::int32_t>(std::lround(4096.0 * std::pow(1.25, k)));
}

// Faces that share corners visit them more than once, which leaves the maximum unchanged.
double mesh_radius(const scene::Mesh& mesh) {
    double r = 0.0;
    for (const auto& f : mesh.faces) {
        for (const geom::Vertex* v : {f->corner_a, f->corner_b, f->corner_c}) {
            r = std::max(r, std::hypot(double(v->model_x), double(v->model_y), double(v->model_z)));
        }
    }
    return r;
}

// fitted_ may be read from setup_ here because setup_ is declared, and so initialised, before
// fitted_.
InteractiveViewer::InteractiveViewer(std::unique_ptr<scene::Mesh>& mesh, std::uint8_t* offscreen,
                                     std::int32_t shading, InteractiveSetup setup,
                                     std::ostream& out, std::ostream& err)
    : mesh_(mesh), offscreen_(offscreen), shading_(shading), setup_(std::move(setup)), out_(out),
      err_(err), fitted_(setup_.fitted) {}

// Defined here, not in the header, because the unique_ptr's TimedGifRecorder is only
// forward-declared there.
InteractiveViewer::~InteractiveViewer() = default;

void InteractiveViewer::run() {
    start();
    while (iterate()) {
    }
    finish();
}

// Used both at start and on every mesh that f reloads, so both get the same face modes and
// normals.
void InteractiveViewer::prepare_mesh(scene::Mesh& mesh) const {
    for (auto& face : mesh.faces) {
        face->shade_mode = shading_;
        face->cull_mode = kCullTowardViewer;
    }
    mesh.build_vertex_normals();
}

// Packs the mesh only when no animation exists; pause_animation() drops it before any non-spin
// change.
void InteractiveViewer::resume_animation() {
    if (!animation_) animation_.emplace(*mesh_, frame_threads(setup_.threads));
}

// The steps must run in this order: text output is flushed before the mode switch, trig tables are
// built before any spin, and the palettes are loaded before the first frame.
void InteractiveViewer::start() {
    platform::Machine& m = platform::machine();
    out_.flush();  // the echo stands before the display changes mode
    geom::build_trig_tables();
    vga_open(offscreen_);
    load_palette_ramp();
    load_ramps(setup_.ramps);
    prepare_mesh(*mesh_);
    // Kept so that reset and zoom step 0 return to the distance the mesh was read at.
    start_distance_ = mesh_->origin->world_z;
    radius_ = mesh_radius(*mesh_);
    vga_select(1);
    running_since_ = m.seconds();
    rate_updated_ = running_since_;
    changed_ = true;
    render();
    update_status();
}

// A step asked for while paused allows exactly one spin, because step_ is cleared here.
bool InteractiveViewer::iterate() {
    platform::Machine& m = platform::machine();
    if (m.input_ended()) quit_ = true;
    if (!quit_) read_input();
    if (quit_) return false;
    const platform::PointerInput p = m.take_pointer();
    pointer(p.drag_x, p.drag_y, p.wheel);
    if (!paused_ || step_) {
        resume_animation();
        mesh_->spin(kStepX, kStepY, kStepZ);
        changed_ = true;
        step_ = false;
    }
    update_rate(m.seconds());
    // The display's figures change while nothing else does (the rate, once
    // a second): the frame is drawn again when its text would differ.
    if (!changed_ && !setup_.terminal && info_) {
        std::string text;
        for (const std::string& line : info_lines()) text += line + '\n';
        changed_ = text != overlay_drawn_;
    }
    if (changed_) {
        render();
    } else {
        // With nothing to draw, the loop sleeps one refresh period instead of spinning idle.
        m.sleep_for(1.0 / platform::kRefreshHz);
    }
    update_status();
    return !quit_;
}

// A negative code ends reading for this pass. After a 0 code the scan code is read without a
// further key_waiting() poll.
void InteractiveViewer::read_input() {
    platform::Machine& m = platform::machine();
    while (!quit_ && m.key_waiting()) {
        const int code = m.read_key();
        if (code < 0) break;
        const int scan = code == 0 ? m.read_key() : 0;
        apply(control_of_key(code, scan));
    }
}

// Recording is ended first so the GIF is saved while the display is still open. Unpaused time up
// to now is added before the rate is computed, and a run with no unpaused time prints a rate of 0.
void InteractiveViewer::finish() {
    platform::Machine& m = platform::machine();
    if (gif_) toggle_recording();
    animation_.reset();
    const double now = m.seconds();
    if (!paused_) running_seconds_ += now - running_since_;
    vga_close();
    const double rate = running_seconds_ > 0.0 ? running_frames_ / running_seconds_ : 0.0;
    out_ << rate_line(rate);
    out_.flush();
    for (const std::string& text : messages_) err_ << "polyspin: " << text << '\n';
    err_.flush();
}

// Up/down change the x angle and left/right the y angle, by kTurnDegrees each.
void InteractiveViewer::apply(Control control) {
    switch (control) {
        case Control::none: break;
        case Control::turn_up: turn(kTurnDegrees, 0); break;
        case Control::turn_down: turn(-kTurnDegrees, 0); break;
        case Control::turn_left: turn(0, kTurnDegrees); break;
        case Control::turn_right: turn(0, -kTurnDegrees); break;
        case Control::nearer:
            // Refuses a nearer step past the table's end or one that would leave less than
            // kNearMargin in front of the mesh. With radius 1000, step -6 (1074) is allowed, but
            // step -7 (859) is below 1064 and refused.
            if (zoom_ > -kZoomSteps && zoom_distance(zoom_ - 1) >= radius_ + kNearMargin) set_zoom(zoom_ - 1);
            break;
        case Control::farther:
            if (zoom_ < kZoomSteps) set_zoom(zoom_ + 1);
            break;
        // The clock for the average rate runs only while unpaused: pausing banks the elapsed time,
        // and resuming restarts the clock.
        case Control::pause: {
            const double now = platform::machine().seconds();
            if (paused_) {
                running_since_ = now;
            } else {
                running_seconds_ += now - running_since_;
            }
            paused_ = !paused_;
            step_ = false;
            break;
        }
        // Has no effect unless paused.
        case Control::step: step_ = paused_; break;
        case Control::shade_none: set_shading(0); break;
        case Control::shade_lambert: set_shading(1); break;
        case Control::shade_gouraud: set_shading(2); break;
        case Control::reset: reset(); break;
        case Control::fit: toggle_fit(); break;
        case Control::save: save_picture(); break;
        case Control::record: toggle_recording(); break;
        case Control::info:
            info_ = !info_;
            changed_ = true;
            break;
        case Control::help:
            help_ = !help_;
            changed_ = true;
            break;
        case Control::quit: quit_ = true; break;
    }
}

// Fractions of a degree are carried over between calls. With kDragPixelsPerDegree 2, a 5-pixel
// drag turns 2 degrees and keeps 1 pixel. A -5 drag turns -2 degrees and keeps -1, because the
// cast truncates toward zero.
void InteractiveViewer::pointer(double drag_x, double drag_y, int wheel) {
    drag_x_ += drag_x;
    drag_y_ += drag_y;
    // Whole degrees only; the rest of the drag waits for more.
    const auto degrees_y = static_cast<std::int32_t>(drag_x_ / kDragPixelsPerDegree);
    const auto degrees_x = static_cast<std::int32_t>(drag_y_ / kDragPixelsPerDegree);
    drag_x_ -= degrees_y * kDragPixelsPerDegree;
    drag_y_ -= degrees_x * kDragPixelsPerDegree;
    // Dragging right turns the near side right, as the Right key does;
    // dragging down turns it down.
    if (degrees_x != 0 || degrees_y != 0) turn(-degrees_x, -degrees_y);
    // Each wheel step goes through apply(), so it obeys the same limits as the keys.
    for (; wheel > 0; --wheel) apply(Control::nearer);
    for (; wheel < 0; ++wheel) apply(Control::farther);
}

std::int32_t InteractiveViewer::distance() const { return mesh_->origin->world_z; }

// The animation is resumed before spinning, so turns run on the packed copy.
void InteractiveViewer::turn(std::int32_t dx, std::int32_t dy) {
    resume_animation();
    mesh_->spin(dx, dy, 0);
    changed_ = true;
}

// zoom_ is updated even when the distance is already right. The animation is dropped before the
// move so the objects, not a stale packed copy, are moved.
void InteractiveViewer::set_zoom(int k) {
    zoom_ = k;
    const std::int32_t target = k == 0 ? start_distance_ : zoom_distance(k);
    if (target == distance()) return;
    pause_animation();
    mesh_->move(0, 0, fixed::sub32(target, distance()));
    changed_ = true;
}

// Choosing the current shading again is ignored and does not pause the animation.
void InteractiveViewer::set_shading(std::int32_t shading) {
    if (shading == shading_) return;
    shading_ = shading;
    pause_animation();
    for (auto& face : mesh_->faces) face->shade_mode = shading_;
    changed_ = true;
}

// Spins back only when some angle is non-zero, so a reset at the start angles does not pack the
// mesh for nothing.
void InteractiveViewer::reset() {
    scene::Mesh& m = *mesh_;
    if (m.angle_x != 0 || m.angle_y != 0 || m.angle_z != 0) turn_to_start();
    set_zoom(0);
}

// Spinning by minus each angle returns all three angles to 0.
void InteractiveViewer::turn_to_start() {
    scene::Mesh& m = *mesh_;
    resume_animation();
    m.spin(-m.angle_x, -m.angle_y, -m.angle_z);
    changed_ = true;
}

// Reloads with the opposite of the current fit setting. On failure, the reason is shown and the
// current mesh stays in place.
void InteractiveViewer::toggle_fit() {
    if (!setup_.reload) {
        message("this input cannot be read again to fit it");
        return;
    }
    std::string error;
    std::unique_ptr<scene::Mesh> fresh = setup_.reload(!fitted_, error);
    if (!fresh) {
        message(error);
        return;
    }
    // The new mesh takes the old one's place as the same operations would
    // have left it: normals at the start angles, then moved and turned.
    pause_animation();
    prepare_mesh(*fresh);
    fresh->move(0, 0, fixed::sub32(distance(), fresh->origin->world_z));
    fresh->spin(mesh_->angle_x, mesh_->angle_y, mesh_->angle_z);
    mesh_ = std::move(fresh);
    fitted_ = !fitted_;
    radius_ = mesh_radius(*mesh_);
    // The new mesh may be larger, so near zoom steps are raised until kNearMargin holds again.
    int k = zoom_;
    while (k < 0 && zoom_distance(k) < radius_ + kNearMargin) ++k;
    set_zoom(k);
    changed_ = true;
}

// The PNG is encoded from video memory, which is the last frame shown, overlay included. An empty
// name from save_numbered means failure, and its error is shown.
void InteractiveViewer::save_picture() {
    platform::Machine& m = platform::machine();
    const auto bytes = platform::encode_indexed_png(m.video_memory(), m.palette());
    std::string error;
    const std::string name = platform::save_numbered(bytes, ".png", next_png_, error);
    message(name.empty() ? error : "saved " + name);
}

// Stopping removes the sink before finishing. gif_ is moved out first, so the recorder is gone
// even when finishing fails.
void InteractiveViewer::toggle_recording() {
    platform::Machine& m = platform::machine();
    if (gif_) {
        m.remove_sink(gif_.get());
        std::unique_ptr<platform::TimedGifRecorder> gif = std::move(gif_);
        if (!gif->finish()) {
            message(gif->error());
            return;
        }
        std::string error;
        const std::string name = platform::save_numbered(gif->bytes(), ".gif", next_gif_, error);
        message(name.empty() ? error : "saved " + name);
        return;
    }
    // The recorder timestamps frames with the machine's clock.
    gif_ = std::make_unique<platform::TimedGifRecorder>([&m] { return m.seconds(); });
    m.add_sink(gif_.get());
    gif_->frame(m.video_memory(), m.palette());  // the picture of the moment comes first
    message("recording a GIF; g ends it");
}

// faces_drawn_ keeps its previous value when the mesh reports a negative count. Frames drawn while
// paused are not counted toward the average rate but are counted in the last-second rate.
void InteractiveViewer::render() {
    platform::Machine& m = platform::machine();
    vga_clear(0);
    mesh_->draw();
    if (mesh_->faces_drawn() >= 0) faces_drawn_ = mesh_->faces_drawn();
    draw_overlay();
    vga_show();
    const double now = m.seconds();
    if (!paused_) ++running_frames_;
    recent_frames_.push_back(now);
    changed_ = false;
}

// Drops frame times at least a second old. shown_rate_ changes at most once a second, so it stays
// negative, shown as "- fps", until the first second has passed.
void InteractiveViewer::update_rate(double now) {
    while (!recent_frames_.empty() && recent_frames_.front() <= now - 1.0) recent_frames_.pop_front();
    if (now - rate_updated_ >= 1.0) {
        shown_rate_ = static_cast<double>(recent_frames_.size());
        rate_updated_ = now;
    }
}

// The 17 entries are rewritten only when the on/off state changes.
void InteractiveViewer::load_overlay_palette(bool on) {
    if (on == overlay_palette_) return;
    overlay_palette_ = on;
    const platform::Palette& defaults = platform::default_palette();
    for (int i = kOverlayFirst; i <= kOverlayLast; ++i) {
        const std::uint8_t* level = on ? kOverlayLevels[i - kOverlayFirst] : &defaults[i * 3];
        vga_set_color(i, level[0], level[1], level[2]);
    }
}

// The display and the help, drawn over the mesh into the offscreen
// surface (not in the terminal view, which has its status line).
void InteractiveViewer::draw_overlay() {
    // Cleared every frame, so iterate() compares against empty text when the display is off.
    overlay_drawn_.clear();
    const bool shown = !setup_.terminal && (info_ || help_);
    load_overlay_palette(shown);
    if (!shown) return;
    // Each text line takes the glyph height plus 2 pixels.
    constexpr int kLine = kGlyphSize + 2;
    if (info_) {
        const std::vector<std::string> lines = info_lines();
        std::size_t widest = 0;
        for (const std::string& line : lines) {
            widest = std::max(widest, line.size());
            overlay_drawn_ += line + '\n';
        }
        // The box fits the widest line: an outer edge box with the panel inset by one pixel.
        const int w = static_cast<int>(widest) * kGlyphSize + 6;
        const int h = static_cast<int>(lines.size()) * kLine + 4;
        osd_box(2, 2, w, h, kOverlayEdge);
        osd_box(3, 3, w - 2, h - 2, kOverlayPanel);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            osd_text(5, 5 + static_cast<int>(i) * kLine, lines[i], kOverlayText, kOverlayShadow);
        }
    }
    if (help_) {
        // The help box is 38 glyphs wide and centred on the surface. Key text longer than
        // kKeyColumns glyphs would run into the description.
        constexpr int kKeyColumns = 14;
        constexpr int kRows = static_cast<int>(std::size(kHelp)) + 2;
        const int w = 38 * kGlyphSize + 8;
        const int h = kRows * kLine + 6;
        const int x = (kSurfaceWidth - w) / 2;
        const int y = (kSurfaceHeight - h) / 2;
        osd_box(x, y, w, h, kOverlayEdge);
        osd_box(x + 1, y + 1, w - 2, h - 2, kOverlayPanel);
        osd_text(x + 4, y + 4, "polyspin keys", kOverlayText, kOverlayShadow);
        int row = y + 4 + 2 * kLine;
        for (const HelpLine& line : kHelp) {
            osd_text(x + 4, row, line.keys, kOverlayKey, kOverlayShadow);
            osd_text(x + 4 + kKeyColumns * kGlyphSize, row, line.what, kOverlayLabel, kOverlayShadow);
            row += kLine;
        }
    }
}

// Shows the last-second frame count, for example "60 fps".
std::string InteractiveViewer::rate_text() const {
    if (shown_rate_ < 0.0) return "- fps";
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.0f fps", shown_rate_);
    return rate;
}

// faces shows "?" until a packed draw has reported a count, and a "paused" line is added only
// while paused.
std::vector<std::string> InteractiveViewer::info_lines() const {
    const scene::Mesh& m = *mesh_;
    const std::int32_t drawn = faces_drawn_;
    std::vector<std::string> lines = {
        rate_text(),
        "faces " + (drawn < 0 ? std::string("?") : std::to_string(drawn)) + " of " +
            std::to_string(m.face_count()),
        "shading " + shading_name(shading_),
        "angles x " + std::to_string(m.angle_x) + " y " + std::to_string(m.angle_y) + " z " +
            std::to_string(m.angle_z),
        "distance " + std::to_string(distance()),
    };
    if (paused_) lines.emplace_back("paused");
    return lines;
}

// The terminal shows, in order of priority, the key list, a message still within its
// kMessageSeconds, then the display joined on one line. Otherwise, and always in a window, it
// shows the rate and the hint.
std::string InteractiveViewer::status_text() const {
    if (setup_.terminal) {
        if (help_) return kHelpStatus;
        if (!flash_.empty() && platform::machine().seconds() < flash_until_) return flash_;
        if (info_) {
            std::string text;
            for (const std::string& line : info_lines()) text += (text.empty() ? "" : "  ") + line;
            return text;
        }
    }
    // The window puts it after "polyspin - FILE" in its title.
    const std::string rate = shown_rate_ < 0.0 ? "" : rate_text() + " - ";
    return rate + "q quits, h help";
}

// set_status is called only when the text changes.
void InteractiveViewer::update_status() {
    std::string text = status_text();
    if (text == status_) return;
    status_ = std::move(text);
    platform::machine().set_status(status_);
}

// In the terminal, a message is flashed on the status line and kept for finish() to repeat on err.
// In a window, it goes straight to err.
void InteractiveViewer::message(const std::string& text) {
    if (setup_.terminal) {
        flash_ = text;
        flash_until_ = platform::machine().seconds() + kMessageSeconds;
        messages_.push_back(text);
        return;
    }
    err_ << "polyspin: " << text << '\n';
    err_.flush();
}

}  // namespace app
