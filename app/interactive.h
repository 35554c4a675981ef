// The interactive viewer (-i): the mesh spins at the loop's rates until the
// user quits, and keys (and, in a window, the mouse) turn it, move it nearer
// or farther, switch its shading, pause it, fit it, save pictures and show
// an on-screen display.
//
// Every change goes through the mesh's own operations (Mesh::spin with
// whole degrees, Mesh::move, the faces' shade_mode), so every frame is the
// one the mesh's objects would draw after the same sequence of spins, moves
// and shading changes.
//
// One pass of the loop (iterate()): if the input has ended, quit; read every
// waiting key (one key_waiting() poll before each key and one that finds
// none; an extended key's second code is read without a poll); take the
// mouse's movement; spin by the loop's step unless paused (or paused with a
// step asked for); draw and show a frame if anything changed, else sleep
// one refresh period.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "formats/model.h"
#include "scene/mesh.h"

namespace platform {
class TimedGifRecorder;
}

namespace app {

enum class Control {
    none,
    turn_up, turn_down, turn_left, turn_right,  // the x or y angle by 5 degrees
    nearer, farther,                            // one step of the distance table
    pause, step,                                // space: pause/resume; ".": one frame
    shade_none, shade_lambert, shade_gouraud,   // 0, 1, 2
    reset, fit,                                 // r: start angles and distance; f: fit
    save, record,                               // s or F12: PNG; g: GIF on/off
    info, help,                                 // Tab, h or ?
    quit,                                       // q, Esc, window closed
};

// The control of a key as the DOS keyboard delivers it: a character code,
// or 0 and the scan code of an extended key.
Control control_of_key(int code, int scan);

// Degrees a turn key adds; the distance table's last step each way.
constexpr std::int32_t kTurnDegrees = 5;
constexpr int kZoomSteps = 12;
// Pixels of the 320-wide picture that a drag needs for one degree.
constexpr int kDragPixelsPerDegree = 2;
// The nearest distance leaves this much room in front of the mesh.
constexpr std::int32_t kNearMargin = 64;

// The distance of zoom step k: round(4096 x 1.25^k).
std::int32_t zoom_distance(int k);
// The largest distance of a face corner from the mesh's origin (model
// offsets); 0 for a mesh without faces.
double mesh_radius(const scene::Mesh& mesh);

struct InteractiveSetup {
    // The terminal view: the on-screen display and messages go to its
    // status line instead of into the picture.
    bool terminal = false;
    // Reads the input again, fitted or not (as --fit); null with a reason
    // when it cannot. Unset: f is refused.
    std::function<std::unique_ptr<scene::Mesh>(bool fit, std::string& error)> reload;
    bool fitted = false;  // the mesh was read with --fit
    // The shade ramps of a whole scene or a foreign model (run_viewer's
    // ramps); empty: the viewer's own ramp alone.
    std::vector<formats::Hue> ramps;
    // Threads for the frames, as run_viewer takes them.
    unsigned threads = 0;
};

class InteractiveViewer {
public:
    // mesh: the driver's, replaced when f reloads it. offscreen: 64000
    // bytes. Messages go to err ("polyspin: ..." lines), the rate line to out.
    InteractiveViewer(std::unique_ptr<scene::Mesh>& mesh, std::uint8_t* offscreen,
                      std::int32_t shading, InteractiveSetup setup, std::ostream& out,
                      std::ostream& err);
    ~InteractiveViewer();
    InteractiveViewer(const InteractiveViewer&) = delete;
    InteractiveViewer& operator=(const InteractiveViewer&) = delete;

    // The whole session: start(), iterate() until it returns false, finish().
    void run();
    // Graphics mode, palette, face modes, normals; the first frame (unspun).
    void start();
    // One pass of the loop; false once the user has quit.
    bool iterate();
    // Ends a GIF being recorded, returns to text mode, prints the rate line
    // and repeats the terminal's messages on err.
    void finish();

    // Acts on one control at once.
    void apply(Control control);
    // A drag in picture pixels and wheel steps (away from the user: nearer).
    void pointer(double drag_x, double drag_y, int wheel);

    scene::Mesh& mesh() { return *mesh_; }
    int zoom() const { return zoom_; }
    std::int32_t distance() const;
    std::int32_t shading() const { return shading_; }
    bool paused() const { return paused_; }
    bool info_shown() const { return info_; }
    bool help_shown() const { return help_; }
    bool fitted() const { return fitted_; }
    bool recording() const { return gif_ != nullptr; }
    bool quitting() const { return quit_; }
    // The status text of the moment (after "polyspin - FILE" in the window's
    // title; the terminal view's status line).
    std::string status_text() const;
    // The lines of the on-screen display.
    std::vector<std::string> info_lines() const;
    // Frames shown in the last second, as the display and title show it.
    std::string rate_text() const;

private:
    void set_shading(std::int32_t shading);
    void set_zoom(int k);
    void turn(std::int32_t dx, std::int32_t dy);
    void reset();
    void turn_to_start();
    void toggle_fit();
    void save_picture();
    void toggle_recording();
    void prepare_mesh(scene::Mesh& mesh) const;
    // The mesh spins and draws on its packed copy (Mesh::Animation) from
    // a spin on; anything else ends the animation first, which brings the
    // objects up to date, and they draw until the next spin packs them
    // again. (The first frame is drawn on the objects, unspun.)
    void pause_animation() { animation_.reset(); }
    void resume_animation();
    void render();
    void draw_overlay();
    void load_overlay_palette(bool on);
    void update_rate(double now);
    void update_status();
    void message(const std::string& text);
    void read_input();

    std::unique_ptr<scene::Mesh>& mesh_;
    std::uint8_t* offscreen_;
    std::int32_t shading_;
    InteractiveSetup setup_;
    std::ostream& out_;
    std::ostream& err_;
    std::optional<scene::Mesh::Animation> animation_;

    std::int32_t start_distance_ = 0;
    int zoom_ = 0;
    double radius_ = 0.0;
    bool paused_ = false;
    bool step_ = false;
    bool changed_ = false;
    bool info_ = false;
    bool help_ = false;
    bool overlay_palette_ = false;
    bool fitted_ = false;
    bool quit_ = false;
    double drag_x_ = 0.0, drag_y_ = 0.0;  // picture pixels not yet turned into degrees

    // Rates: frames shown while running over the seconds not paused (the
    // rate line), and frames shown in the last second (display, title).
    long running_frames_ = 0;
    double running_seconds_ = 0.0;
    double running_since_ = 0.0;
    std::deque<double> recent_frames_;
    double shown_rate_ = -1.0;  // negative until a second has passed
    double rate_updated_ = 0.0;
    std::string overlay_drawn_;
    std::int32_t faces_drawn_ = -1;  // by the latest packed draw; -1: none yet  // the display's text in the last frame

    long next_png_ = 1;
    long next_gif_ = 1;
    std::unique_ptr<platform::TimedGifRecorder> gif_;
    std::string status_;  // as last handed to the presenter
    std::string flash_;  // a message on the terminal's status line
    double flash_until_ = 0.0;
    std::vector<std::string> messages_;  // the terminal's messages, repeated at the end
};

}  // namespace app
