// A model as files hold it: named mesh objects of single-precision points
// in the viewer's axes (x right, y up, z away from the viewer) and
// triangles of indices into their object's points. The scene reader fills
// it for whole scenes (--all, --info, --convert); the foreign-format
// module converts it to and from other formats. build_mesh turns it into
// the engine's Mesh.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "scene/mesh.h"

namespace formats {

using Point = std::array<float, 3>;
using Triangle = std::array<std::int32_t, 3>;  // indices into the object's points
using Rgb = std::array<float, 3>;              // 0..1 per channel

struct MeshObject {
    std::string name;
    std::vector<Point> points;
    std::vector<Triangle> faces;
    std::optional<Rgb> colour;  // the object's diffuse colour, when it has one
};

struct Model {
    std::vector<MeshObject> objects;
    std::size_t vertex_total() const;
    std::size_t face_total() const;
};

// Bounding box of a set of points: lo and hi per axis.
struct Box {
    std::array<double, 3> lo{}, hi{};
    bool empty = true;
    void add(double x, double y, double z);
};

// --fit's mapping: each point's offset from the centre of the box of all
// points (double precision), scaled so that the farthest point lies
// `radius` from it, truncated toward zero. All points coinciding: only
// centred.
class Fit {
public:
    Fit(const std::vector<const std::vector<Point>*>& sets, double radius);
    std::array<std::int32_t, 3> operator()(const Point& p) const;

private:
    std::array<double, 3> centre_{};
    double scale_ = 1.0;
};

// Shade ramps: 17 palette entries each, ramp r on entries 1 + 17r .. 17 +
// 17r. Ramp 0 is the viewer's own (entries 1..17); ramps 1..13 fill entries
// 18..238; 239..255 stay free.
constexpr int kRampLength = 17;
constexpr int kMaxRamps = 14;

// A ramp's colour: the hue as channel weights 0..1 (the largest 1, the
// smallest 0; all 0.5 for a grey). Entry k (1..17) of a ramp has the 6-bit
// level 10 + k + round(10 * weight) per channel: the viewer's ramp (red
// 20+k, green 10+k, blue 20+k) is the weights (1, 0, 1).
using Hue = std::array<float, 3>;
Hue hue_of(const Rgb& colour);
// The viewer's hue first, then 13 hues spaced evenly around the colour
// wheel from it.
const std::array<Hue, kMaxRamps>& ramp_hues();
// The 6-bit red, green, blue levels of entry k (1..17) of a ramp of hue h.
std::array<std::uint8_t, 3> ramp_entry(const Hue& h, int k);

// Which ramp each object's faces use, and the hue of each ramp in use.
struct RampPlan {
    std::vector<int> object_ramp;  // per object, 0..13
    std::vector<Hue> hues;         // per ramp in use; empty: the viewer's ramp only
};
// One ramp per distinct object colour, in order of first appearance; the
// 15th distinct colour and later share the ramp of the nearest hue. Fewer
// than two distinct colours: every object on the viewer's ramp.
RampPlan plan_ramps(const Model& model);

// Appends every object of the model to mesh (points, then faces with the
// base colour of their ramp), as the scene reader would: coordinates
// truncated toward zero, or fitted to radius when fit is set. Faces refer
// to their own object's points.
void build_mesh(const Model& model, const RampPlan& ramps, bool fit, double radius,
                scene::Mesh& mesh);

// The %g text of a number, as --info prints it.
std::string number_text(double v);

}  // namespace formats
