/*
 * Turns a Model into the engine's mesh and palette plan, and gives the sums, bounding box and
 * number text that --info and --fit rely on. plan_ramps gives each object a shade ramp from its
 * colour through hue_of, ramp_hues and hue_distance. build_mesh then takes that plan and, when
 * fitting, a Fit over every object's points, and appends points and coloured faces to a
 * scene::Mesh. ramp_entry gives the palette levels of each ramp's hue.
 */
#include "formats/model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace formats {

std::size_t Model::vertex_total() const {
    std::size_t n = 0;
    for (const MeshObject& o : objects) n += o.points.size();
    return n;
}

std::size_t Model::face_total() const {
    std::size_t n = 0;
    for (const MeshObject& o : objects) n += o.faces.size();
    return n;
}

void Box::add(double x, double y, double z) {
    const double v[3] = {x, y, z};
    for (int k = 0; k < 3; ++k) {
        // While the box is empty, the first point sets both lo and hi, so the zero-initialised
        // arrays never count as a point.
        if (empty || v[k] < lo[k]) lo[k] = v[k];
        if (empty || v[k] > hi[k]) hi[k] = v[k];
    }
    empty = false;
}

// The scene reader's --fit arithmetic: every step in double precision from
// the single-precision values, the centre halved per end so that it cannot
// overflow.
Fit::Fit(const std::vector<const std::vector<Point>*>& sets, double radius) {
    Box box;
    for (const auto* set : sets) {
        for (const Point& p : *set) box.add(p[0], p[1], p[2]);
    }
    if (box.empty) return;
    // Example: lo -2 and hi 6 give -1 + 3 = 2.
    for (int k = 0; k < 3; ++k) centre_[k] = box.lo[k] / 2.0 + box.hi[k] / 2.0;
    double farthest = 0.0;
    for (const auto* set : sets) {
        for (const Point& p : *set) {
            const double d = std::hypot(p[0] - centre_[0], p[1] - centre_[1], p[2] - centre_[2]);
            if (d > farthest) farthest = d;
        }
    }
    // Example: radius 100 with the farthest point 4 away gives a scale of 25. When all points
    // coincide, farthest stays 0 and the scale stays 1.
    scale_ = farthest > 0.0 ? radius / farthest : 1.0;
}

std::array<std::int32_t, 3> Fit::operator()(const Point& p) const {
    // |offset| <= radius, so the truncation always fits.
    return {static_cast<std::int32_t>((p[0] - centre_[0]) * scale_),
            static_cast<std::int32_t>((p[1] - centre_[1]) * scale_),
            static_cast<std::int32_t>((p[2] - centre_[2]) * scale_)};
}

Hue hue_of(const Rgb& colour) {
    const float hi = std::max({colour[0], colour[1], colour[2]});
    const float lo = std::min({colour[0], colour[1], colour[2]});
    // A grey, with all channels equal, would divide by zero below, so it gets the neutral weights
    // instead.
    if (!(hi > lo)) return {0.5f, 0.5f, 0.5f};
    Hue h;
    // Example: (0.2, 0.6, 0.4) has lo 0.2 and hi 0.6, giving (0, 1, 0.5).
    for (int k = 0; k < 3; ++k) h[k] = (colour[k] - lo) / (hi - lo);
    return h;
}

namespace {

// Full-saturation channel weights of a hue angle in degrees (HSV, S = V = 1).
Hue hue_at(double degrees) {
    // h is the 60-degree sector plus its fraction. Example: 325.7 degrees gives h 5.43 and x 0.57,
    // so the default case gives (1, 0, 0.57).
    const double h = std::fmod(degrees, 360.0) / 60.0;
    const double x = 1.0 - std::fabs(std::fmod(h, 2.0) - 1.0);
    const auto f = static_cast<float>(x);
    switch (static_cast<int>(h)) {
        case 0: return {1.0f, f, 0.0f};
        case 1: return {f, 1.0f, 0.0f};
        case 2: return {0.0f, 1.0f, f};
        case 3: return {0.0f, f, 1.0f};
        case 4: return {f, 0.0f, 1.0f};
        default: return {1.0f, 0.0f, f};
    }
}

// This is a squared distance, with no root, because it is only ever compared.
float hue_distance(const Hue& a, const Hue& b) {
    float d = 0.0f;
    for (int k = 0; k < 3; ++k) d += (a[k] - b[k]) * (a[k] - b[k]);
    return d;
}

}  // namespace

const std::array<Hue, kMaxRamps>& ramp_hues() {
    // The viewer's ramp is magenta (300 degrees); the others follow it round
    // the wheel in steps of 360/14 degrees.
    static const std::array<Hue, kMaxRamps> hues = [] {
        std::array<Hue, kMaxRamps> h{};
        h[0] = {1.0f, 0.0f, 1.0f};
        // hue_at(300) would also give (1, 0, 1). Later angles pass 360, for instance 634.3 for j =
        // 13, and fmod wraps them back into range.
        for (int j = 1; j < kMaxRamps; ++j) h[j] = hue_at(300.0 + 360.0 * j / kMaxRamps);
        return h;
    }();
    return hues;
}

std::array<std::uint8_t, 3> ramp_entry(const Hue& h, int k) {
    std::array<std::uint8_t, 3> level{};
    for (int c = 0; c < 3; ++c) {
        // Weights 0..1 and k 1..17 give levels 11..37. Example: weight 1 at k = 17 gives 37.
        level[c] = static_cast<std::uint8_t>(10 + k + std::lround(10.0f * h[c]));
    }
    return level;
}

RampPlan plan_ramps(const Model& model) {
    RampPlan plan;
    std::vector<Hue> distinct;
    std::vector<Hue> object_hue;
    for (const MeshObject& o : model.objects) {
        // An object without a colour counts as the viewer's hue, both in the distinct list and
        // when matched to a ramp.
        const Hue h = o.colour ? hue_of(*o.colour) : ramp_hues()[0];
        object_hue.push_back(h);
        // Hues are distinct only when they differ exactly, float for float.
        if (std::find(distinct.begin(), distinct.end(), h) == distinct.end()) distinct.push_back(h);
    }
    // In this case plan.hues stays empty, which marks the viewer's ramp as the only one in use.
    if (distinct.size() < 2) {
        plan.object_ramp.assign(model.objects.size(), 0);
        return plan;
    }
    plan.hues.assign(distinct.begin(),
                     distinct.begin() + std::min<std::size_t>(distinct.size(), kMaxRamps));
    for (const Hue& h : object_hue) {
        int best = 0;
        for (int r = 1; r < static_cast<int>(plan.hues.size()); ++r) {
            // The comparison is strict, so a tie keeps the lower ramp. A hue among the first 14
            // matches its own ramp at distance 0.
            if (hue_distance(h, plan.hues[r]) < hue_distance(h, plan.hues[best])) best = r;
        }
        plan.object_ramp.push_back(best);
    }
    return plan;
}

void build_mesh(const Model& model, const RampPlan& ramps, bool fit, double radius,
                scene::Mesh& mesh) {
    std::vector<const std::vector<Point>*> sets;
    for (const MeshObject& o : model.objects) sets.push_back(&o.points);
    // Without fit, the Fit gets no points and keeps a centre of 0 and a scale of 1, and it is
    // never called.
    const Fit fitted(fit ? sets : std::vector<const std::vector<Point>*>{}, radius);
    mesh.reserve(model.vertex_total(), model.face_total());
    std::int32_t base = 0;
    for (std::size_t i = 0; i < model.objects.size(); ++i) {
        const MeshObject& o = model.objects[i];
        for (const Point& p : o.points) {
            if (fit) {
                const auto v = fitted(p);
                mesh.add_vertex(v[0], v[1], v[2]);
            } else {
                mesh.add_vertex(static_cast<std::int32_t>(p[0]), static_cast<std::int32_t>(p[1]),
                                static_cast<std::int32_t>(p[2]));
            }
        }
        // Each face takes its ramp's first entry. Example: ramp 2 gives 1 + 34 = 35.
        const std::int32_t colour = 1 + kRampLength * ramps.object_ramp[i];
        for (const Triangle& t : o.faces) mesh.add_face(base + t[0], base + t[1], base + t[2], colour);
        // add_face appended a normal vertex per face: the next object's
        // points start after them.
        base = mesh.vertex_count();
    }
}

std::string number_text(double v) {
    char text[64];
    // Adding 0 turns -0 (a negated 0 coordinate) into 0.
    std::snprintf(text, sizeof text, "%g", v + 0.0);
    return text;
}

}  // namespace formats
