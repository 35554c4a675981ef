// mkscene - writes polyspin test scenes as 3D Studio style ASCII scene files.
//
// Build:  g++ -std=c++20 -O2 -Wall -Wextra -o mkscene samples/mkscene.cpp
//
// Usage:  mkscene [--radius R] [-o FILE] cube
//         mkscene [--radius R] [-o FILE] sphere LEVEL
//         mkscene [--radius R] [-o FILE] torus [MAJOR MINOR]
//         mkscene [--radius R] [-o FILE] pawn
//         mkscene [--radius R] [-o FILE] knot P Q TUBE_SEGMENTS RING_SEGMENTS
//         mkscene --check FILE...
//
// Conventions: x right, y up, z away from the viewer. Every object is
// centred on the origin and scaled so that its farthest vertex lies exactly
// R units from it (default 380). For every face (A, B, C) the cross product
// (B - A) x (C - A) points out of the solid. Meshes are closed, share their
// seam vertices and have no zero-area faces; each shape is checked for that
// before it is written, and --check re-reads a written file and checks it
// again from scratch.
//
// Lines end with CR LF, as the files 3D Studio wrote did.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <numbers>
#include <numeric>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kDefaultRadius = 380.0;
constexpr std::size_t kMaxFaces = std::size_t{1} << 23;

// ---------------------------------------------------------------- vectors

struct Vec3 {
    double x = 0, y = 0, z = 0;
};

Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 operator*(double s, Vec3 a) { return {s * a.x, s * a.y, s * a.z}; }
double dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 cross(Vec3 a, Vec3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double length(Vec3 a) { return std::sqrt(dot(a, a)); }
Vec3 normalized(Vec3 a) { return (1.0 / length(a)) * a; }

// ------------------------------------------------------------------- mesh

struct Face {
    std::array<int, 3> v{};
    std::array<int, 3> edge{1, 1, 1};  // AB, BC, CA visibility flags
};

// Gives, for a face centroid, the direction the face is meant to face.
using OutwardHint = std::function<Vec3(Vec3 centroid)>;

struct Mesh {
    std::string name;
    std::vector<Vec3> verts;
    std::vector<Face> faces;
    std::vector<Vec3> hint;  // expected outward direction per face, build time only

    int add(Vec3 p) {
        verts.push_back(p);
        return static_cast<int>(verts.size()) - 1;
    }
    void tri(int a, int b, int c, const OutwardHint& out, std::array<int, 3> edge = {1, 1, 1}) {
        faces.push_back({{a, b, c}, edge});
        Vec3 centroid = (1.0 / 3.0) * (verts[a] + verts[b] + verts[c]);
        hint.push_back(out(centroid));
    }
    // Quad a-b-c-d split along a-c; the diagonal is marked as a hidden edge.
    void quad(int a, int b, int c, int d, const OutwardHint& out) {
        tri(a, b, c, out, {1, 1, 0});
        tri(a, c, d, out, {0, 1, 1});
    }
};

Vec3 faceCross(const std::vector<Vec3>& v, const Face& f) {
    return cross(v[f.v[1]] - v[f.v[0]], v[f.v[2]] - v[f.v[0]]);
}

[[noreturn]] void die(const std::string& msg) {
    std::fprintf(stderr, "mkscene: %s\n", msg.c_str());
    std::exit(1);
}

// Build-time self-check: every face has area and faces the way its shape
// says it should.
void verifyBuild(const Mesh& m) {
    double extent = 0;
    for (const Vec3& p : m.verts) extent = std::max(extent, length(p));
    const double tiny = 1e-12 * extent * extent;
    std::size_t degenerate = 0, inward = 0;
    for (std::size_t i = 0; i < m.faces.size(); ++i) {
        Vec3 n = faceCross(m.verts, m.faces[i]);
        if (length(n) <= tiny) ++degenerate;
        else if (dot(n, m.hint[i]) <= 0) ++inward;
    }
    if (degenerate || inward)
        die("internal error building " + m.name + ": " + std::to_string(degenerate) +
            " degenerate and " + std::to_string(inward) + " inward faces");
}

// Centre the bounding box on the origin and scale to the requested radius.
void fit(Mesh& m, double radius) {
    Vec3 lo = m.verts.front(), hi = m.verts.front();
    for (const Vec3& p : m.verts) {
        lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
        hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
    }
    Vec3 centre = 0.5 * (lo + hi);
    double far = 0;
    for (Vec3& p : m.verts) {
        p = p - centre;
        far = std::max(far, length(p));
    }
    const double s = radius / far;
    for (Vec3& p : m.verts) p = s * p;
}

// ----------------------------------------------------------------- shapes

Mesh makeCube() {
    Mesh m;
    m.name = "Cube";
    // Bottom ring 0-3, top ring 4-7, both walking (-,-) (+,-) (+,+) (-,+) in x/z.
    const double xz[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (double y : {-1.0, 1.0})
        for (const auto& c : xz) m.add({c[0], y, c[1]});
    const OutwardHint fromCentre = [](Vec3 c) { return c; };
    m.quad(0, 1, 2, 3, fromCentre);  // bottom
    m.quad(4, 7, 6, 5, fromCentre);  // top
    for (int i = 0; i < 4; ++i) {
        int j = (i + 1) % 4;
        m.quad(i, i + 4, j + 4, j, fromCentre);
    }
    return m;
}

Mesh makeSphere(int level) {
    Mesh m;
    m.name = "Sphere";
    const double t = (1.0 + std::sqrt(5.0)) / 2.0;
    const Vec3 base[12] = {{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0},
                           {0, -1, t}, {0, 1, t}, {0, -1, -t}, {0, 1, -t},
                           {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
    const int tris[20][3] = {{0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11},
                             {1, 5, 9},  {5, 11, 4}, {11, 10, 2}, {10, 7, 6}, {7, 1, 8},
                             {3, 9, 4},  {3, 4, 2},  {3, 2, 6},   {3, 6, 8},  {3, 8, 9},
                             {4, 9, 5},  {2, 4, 11}, {6, 2, 10},  {8, 6, 7},  {9, 8, 1}};

    std::size_t finalVerts = 10 * (std::size_t{1} << (2 * level)) + 2;
    std::vector<Vec3> verts;
    verts.reserve(finalVerts);
    for (const Vec3& p : base) verts.push_back(normalized(p));
    std::vector<std::array<int, 3>> faces;
    for (const auto& f : tris) {
        std::array<int, 3> face{f[0], f[1], f[2]};
        Vec3 a = verts[face[0]], b = verts[face[1]], c = verts[face[2]];
        if (dot(cross(b - a, c - a), a + b + c) < 0) std::swap(face[1], face[2]);
        faces.push_back(face);
    }

    for (int l = 0; l < level; ++l) {
        std::unordered_map<std::uint64_t, int> midpoints;
        midpoints.reserve(faces.size() * 2);
        auto mid = [&](int a, int b) {
            std::uint64_t key = (std::uint64_t(std::min(a, b)) << 32) | std::uint32_t(std::max(a, b));
            auto [it, fresh] = midpoints.try_emplace(key, static_cast<int>(verts.size()));
            if (fresh) verts.push_back(normalized(verts[a] + verts[b]));
            return it->second;
        };
        std::vector<std::array<int, 3>> next;
        next.reserve(faces.size() * 4);
        for (const auto& f : faces) {
            int ab = mid(f[0], f[1]), bc = mid(f[1], f[2]), ca = mid(f[2], f[0]);
            next.push_back({f[0], ab, ca});
            next.push_back({f[1], bc, ab});
            next.push_back({f[2], ca, bc});
            next.push_back({ab, bc, ca});
        }
        faces = std::move(next);
    }

    m.verts = std::move(verts);
    const OutwardHint fromCentre = [](Vec3 c) { return c; };
    m.faces.reserve(faces.size());
    m.hint.reserve(faces.size());
    for (const auto& f : faces) m.tri(f[0], f[1], f[2], fromCentre);
    return m;
}

// Ring torus around the z axis (it faces the viewer): MAJOR segments around
// the ring, MINOR around the tube.
Mesh makeTorus(int major, int minor) {
    Mesh m;
    m.name = "Torus";
    const double R = 1.0, r = 0.4;
    for (int i = 0; i < major; ++i) {
        double u = 2 * kPi * i / major;
        for (int j = 0; j < minor; ++j) {
            double v = 2 * kPi * j / minor;
            double w = R + r * std::cos(v);
            m.add({w * std::cos(u), w * std::sin(u), r * std::sin(v)});
        }
    }
    // Outward means away from the nearest point of the tube's centre circle.
    const OutwardHint fromTubeCentre = [R](Vec3 c) {
        return c - R * normalized(Vec3{c.x, c.y, 0});
    };
    auto at = [&](int i, int j) { return (i % major) * minor + (j % minor); };
    for (int i = 0; i < major; ++i)
        for (int j = 0; j < minor; ++j)
            m.quad(at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1), fromTubeCentre);
    return m;
}

// (P, Q) torus knot: winds P times around the z axis and Q times through the
// hole, drawn as a tube of RING_SEGMENTS sides and TUBE_SEGMENTS sections.
Mesh makeKnot(int p, int q, int sections, int sides) {
    Mesh m;
    m.name = "Knot";
    const double R = 1.0, r = 0.45;
    auto curve = [&](double t) {
        double w = R + r * std::cos(q * t);
        return Vec3{w * std::cos(p * t), w * std::sin(p * t), r * std::sin(q * t)};
    };
    auto tangent = [&](double t) {
        double w = R + r * std::cos(q * t);
        double dw = -r * q * std::sin(q * t);
        return normalized(Vec3{dw * std::cos(p * t) - p * w * std::sin(p * t),
                               dw * std::sin(p * t) + p * w * std::cos(p * t),
                               r * q * std::cos(q * t)});
    };

    // Tube radius: no more than 0.16, well under the tightest bend, and small
    // enough that distant parts of the curve keep their tubes apart.
    const int samples = [&] {
        double len = 2 * kPi * std::hypot(p * (R + r), q * r);
        return std::clamp(static_cast<int>(len / 0.01), 720, 4000);
    }();
    std::vector<Vec3> pts(samples);
    std::vector<double> arc(samples + 1, 0.0);
    for (int k = 0; k < samples; ++k) pts[k] = curve(2 * kPi * k / samples);
    for (int k = 0; k < samples; ++k) arc[k + 1] = arc[k] + length(pts[(k + 1) % samples] - pts[k]);
    const double total = arc[samples];
    double bend = 1e30;
    for (int k = 0; k < samples; ++k) {
        Vec3 a = pts[(k + samples - 1) % samples], b = pts[k], c = pts[(k + 1) % samples];
        double area2 = length(cross(b - a, c - a));
        if (area2 > 0) bend = std::min(bend, length(b - a) * length(c - b) * length(c - a) / (2 * area2));
    }
    double tube = std::min(0.16, 0.7 * bend);
    for (int round = 0; round < 40; ++round) {
        double closest = 1e30;
        for (int a = 0; a < samples; ++a)
            for (int b = a + 1; b < samples; ++b) {
                double along = arc[b] - arc[a];
                if (std::min(along, total - along) <= 4 * tube) continue;
                closest = std::min(closest, length(pts[b] - pts[a]));
            }
        if (closest >= 2.5 * tube) break;
        tube = closest / 2.5;
    }

    for (int i = 0; i < sections; ++i) {
        double t = 2 * kPi * i / sections;
        Vec3 c = curve(t), T = tangent(t);
        Vec3 d = c - R * normalized(Vec3{c.x, c.y, 0});  // off the torus core, never along T
        Vec3 N = normalized(d - dot(d, T) * T);
        Vec3 B = cross(T, N);
        for (int j = 0; j < sides; ++j) {
            double a = 2 * kPi * j / sides;
            m.add(c + tube * (std::cos(a) * N + std::sin(a) * B));
        }
    }
    auto at = [&](int i, int j) { return (i % sections) * sides + (j % sides); };
    for (int i = 0; i < sections; ++i) {
        Vec3 centre = curve(2 * kPi * (i + 0.5) / sections);
        const OutwardHint fromTubeCentre = [centre](Vec3 c) { return c - centre; };
        for (int j = 0; j < sides; ++j)
            m.quad(at(i, j), at(i, j + 1), at(i + 1, j + 1), at(i + 1, j), fromTubeCentre);
    }
    return m;
}

// Solid of revolution about the y axis. The profile is a list of (r, y)
// points from the bottom pole (r = 0) to the top pole (r = 0), walked so the
// solid lies to its left, i.e. up the outside.
Mesh makeLathe(const std::string& name, const std::vector<std::array<double, 2>>& profile, int sides) {
    Mesh m;
    m.name = name;
    const int rings = static_cast<int>(profile.size()) - 2;
    const int bottom = m.add({0, profile.front()[1], 0});
    for (int k = 1; k <= rings; ++k)
        for (int i = 0; i < sides; ++i) {
            double a = 2 * kPi * i / sides;
            m.add({profile[k][0] * std::cos(a), profile[k][1], profile[k][0] * std::sin(a)});
        }
    const int top = m.add({0, profile.back()[1], 0});
    auto at = [&](int k, int i) { return 1 + (k - 1) * sides + i % sides; };
    // The outward normal of profile step k -> k+1 is (dy, -dr) in the (r, y) plane.
    auto stepNormal = [&](int k, int i) {
        double dr = profile[k + 1][0] - profile[k][0];
        double dy = profile[k + 1][1] - profile[k][1];
        double a = 2 * kPi * (i + 0.5) / sides;
        Vec3 n{dy * std::cos(a), -dr, dy * std::sin(a)};
        return OutwardHint([n](Vec3) { return n; });
    };
    for (int i = 0; i < sides; ++i) m.tri(bottom, at(1, i), at(1, i + 1), stepNormal(0, i));
    for (int k = 1; k < rings; ++k)
        for (int i = 0; i < sides; ++i)
            m.quad(at(k, i), at(k + 1, i), at(k + 1, i + 1), at(k, i + 1), stepNormal(k, i));
    for (int i = 0; i < sides; ++i) m.tri(at(rings, i), top, at(rings, i + 1), stepNormal(rings, i));
    return m;
}

// A turned chess pawn: rounded foot, a bead, a hollow flank, a collar, a
// short neck and a ball for a head.
Mesh makePawn() {
    std::vector<std::array<double, 2>> p;
    auto arc = [&](double cr, double cy, double rad, double fromDeg, double toDeg, int steps) {
        for (int s = 0; s <= steps; ++s) {
            double a = (fromDeg + (toDeg - fromDeg) * s / steps) * kPi / 180.0;
            p.push_back({cr + rad * std::cos(a), cy + rad * std::sin(a)});
        }
    };
    p.push_back({0.0, 0.0});                 // bottom pole
    p.push_back({0.45, 0.0});                // flat underside
    arc(0.74, 0.08, 0.08, -90, 90, 4);       // rounded rim of the foot
    arc(0.66, 0.23, 0.05, -90, 90, 4);       // bead above the foot
    for (int s = 0; s <= 8; ++s) {           // hollow flank narrowing upward
        double f = s / 8.0;
        p.push_back({0.25 + 0.31 * (1 - f) * (1 - f), 0.30 + 0.72 * f});
    }
    arc(0.40, 1.085, 0.045, -90, 90, 4);     // collar
    p.push_back({0.24, 1.15});               // top of the collar
    p.push_back({0.19, 1.175});              // neck
    for (int s = 0; s <= 9; ++s) {           // ball head, centre y 1.50, radius 0.36
        double a = (34.0 + (180.0 - 34.0) * s / 9) * kPi / 180.0;
        p.push_back({0.36 * std::sin(a), 1.50 - 0.36 * std::cos(a)});
    }
    p.back() = {0.0, 1.86};                  // top pole exactly on the axis
    return makeLathe("Pawn", p, 24);
}

// ----------------------------------------------------------------- output

std::string number(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6f", v);
    if (std::strcmp(buf, "-0.000000") == 0) return "0.000000";
    return buf;
}

// Writes the scene text, handing it to `sink` in pieces.
void writeScene(const Mesh& m, const std::function<void(const std::string&)>& sink) {
    std::string out;
    char line[256];
    auto flush = [&](bool force) {
        if (force || out.size() > (1u << 20)) {
            sink(out);
            out.clear();
        }
    };
    out += "Ambient light color: Red=0.3 Green=0.3 Blue=0.3\r\n";
    out += "\r\n";
    out += "Named object: \"" + m.name + "\"\r\n";
    std::snprintf(line, sizeof line, "Tri-mesh, Vertices: %zu     Faces: %zu\r\n", m.verts.size(), m.faces.size());
    out += line;
    out += "Vertex list:\r\n";
    for (std::size_t i = 0; i < m.verts.size(); ++i) {
        const Vec3& p = m.verts[i];
        std::snprintf(line, sizeof line, "Vertex %zu:  X: %s     Y: %s     Z: %s\r\n", i, number(p.x).c_str(),
                      number(p.y).c_str(), number(p.z).c_str());
        out += line;
        flush(false);
    }
    out += "Face list:\r\n";
    for (std::size_t i = 0; i < m.faces.size(); ++i) {
        const Face& f = m.faces[i];
        std::snprintf(line, sizeof line, "Face %zu:    A:%d B:%d C:%d AB:%d BC:%d CA:%d\r\nSmoothing:  1\r\n", i,
                      f.v[0], f.v[1], f.v[2], f.edge[0], f.edge[1], f.edge[2]);
        out += line;
        flush(false);
    }
    flush(true);
}

// ------------------------------------------------------------------ check

bool readFile(const std::string& path, std::string& text) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    char buf[1 << 16];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
    return true;
}

// Reads back a file in the layout writeScene produces.
bool parseScene(const std::string& text, Mesh& m, std::string& error) {
    std::size_t declaredVerts = 0, declaredFaces = 0;
    bool header = false;
    std::size_t pos = 0, lineNo = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        ++lineNo;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line.rfind("Ambient light color:", 0) == 0 || line == "Vertex list:" ||
            line == "Face list:")
            continue;
        auto bad = [&] {
            error = "line " + std::to_string(lineNo) + " not understood: " + line;
            return false;
        };
        if (line.rfind("Named object: \"", 0) == 0) {
            std::size_t close = line.find('"', 15);
            if (close == std::string::npos) return bad();
            m.name = line.substr(15, close - 15);
            continue;
        }
        unsigned long a = 0, b = 0;
        if (std::sscanf(line.c_str(), "Tri-mesh, Vertices: %lu Faces: %lu", &a, &b) == 2) {
            declaredVerts = a;
            declaredFaces = b;
            header = true;
            continue;
        }
        unsigned long idx = 0;
        Vec3 v;
        if (std::sscanf(line.c_str(), "Vertex %lu: X: %lf Y: %lf Z: %lf", &idx, &v.x, &v.y, &v.z) == 4) {
            if (idx != m.verts.size()) return bad();
            m.verts.push_back(v);
            continue;
        }
        Face f;
        if (std::sscanf(line.c_str(), "Face %lu: A:%d B:%d C:%d AB:%d BC:%d CA:%d", &idx, &f.v[0], &f.v[1],
                        &f.v[2], &f.edge[0], &f.edge[1], &f.edge[2]) == 7) {
            if (idx != m.faces.size()) return bad();
            m.faces.push_back(f);
            continue;
        }
        int smoothing = 0;
        if (std::sscanf(line.c_str(), "Smoothing: %d", &smoothing) == 1) continue;
        return bad();
    }
    if (!header) {
        error = "no Tri-mesh header";
        return false;
    }
    if (declaredVerts != m.verts.size() || declaredFaces != m.faces.size()) {
        error = "header promises " + std::to_string(declaredVerts) + " vertices and " +
                std::to_string(declaredFaces) + " faces, file has " + std::to_string(m.verts.size()) + " and " +
                std::to_string(m.faces.size());
        return false;
    }
    for (const Face& f : m.faces)
        for (int i : f.v)
            if (i < 0 || static_cast<std::size_t>(i) >= m.verts.size()) {
                error = "face refers to vertex " + std::to_string(i) + " out of range";
                return false;
            }
    return true;
}

// Number of times the ray from o along d crosses faces other than `skip`.
// Returns -1 when the ray passes too close to an edge to be trusted.
int crossings(const std::vector<Vec3>& v, const std::vector<Face>& faces, std::size_t skip, Vec3 o, Vec3 d,
              double tmin) {
    int count = 0;
    const double eps = 1e-7;
    for (std::size_t g = 0; g < faces.size(); ++g) {
        if (g == skip) continue;
        const Face& f = faces[g];
        Vec3 p0 = v[f.v[0]];
        Vec3 e1 = v[f.v[1]] - p0, e2 = v[f.v[2]] - p0;
        Vec3 h = cross(d, e2);
        double a = dot(e1, h);
        if (std::fabs(a) < 1e-14 * dot(e1, e1)) continue;
        double inv = 1.0 / a;
        Vec3 s = o - p0;
        double u = inv * dot(s, h);
        if (u < -eps || u > 1 + eps) continue;
        Vec3 qv = cross(s, e1);
        double w = inv * dot(d, qv);
        if (w < -eps || u + w > 1 + eps) continue;
        double t = inv * dot(e2, qv);
        if (t <= tmin) continue;
        if (u < eps || w < eps || u + w > 1 - eps) return -1;
        ++count;
    }
    return count;
}

struct DisjointSets {
    std::vector<int> parent;
    explicit DisjointSets(std::size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), 0); }
    int find(int x) {
        while (parent[x] != x) x = parent[x] = parent[parent[x]];
        return x;
    }
    void join(int a, int b) { parent[find(a)] = find(b); }
};

constexpr std::size_t kRayTestLimit = 20000;

// Prints a report on one file; returns true when it passes.
bool checkFile(const std::string& path) {
    std::printf("%s\n", path.c_str());
    std::string text;
    if (!readFile(path, text)) {
        std::printf("  FAIL: cannot read the file\n");
        return false;
    }
    Mesh m;
    std::string error;
    if (!parseScene(text, m, error)) {
        std::printf("  FAIL: %s\n", error.c_str());
        return false;
    }
    bool ok = true;
    auto verdict = [&](bool good) {
        ok = ok && good;
        return good ? "ok" : "FAIL";
    };
    const std::size_t V = m.verts.size(), F = m.faces.size();
    std::printf("  object \"%s\": %zu vertices, %zu faces\n", m.name.c_str(), V, F);
    if (V == 0 || F == 0) {
        std::printf("  FAIL: empty mesh\n");
        return false;
    }

    // Layout: writing the parsed mesh again must give the file back exactly.
    std::string again;
    writeScene(m, [&](const std::string& piece) { again += piece; });
    std::size_t diff = 0;
    while (diff < text.size() && diff < again.size() && text[diff] == again[diff]) ++diff;
    bool same = text == again;
    if (same) std::printf("  layout: identical to what mkscene writes (CR LF lines): %s\n", verdict(true));
    else
        std::printf("  layout: differs from what mkscene writes at byte %zu: %s\n", diff, verdict(false));

    // Size and placement.
    Vec3 lo = m.verts[0], hi = m.verts[0];
    double radius = 0, largest = 0;
    for (const Vec3& p : m.verts) {
        lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
        hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
        radius = std::max(radius, length(p));
        largest = std::max({largest, std::fabs(p.x), std::fabs(p.y), std::fabs(p.z)});
    }
    Vec3 mid = 0.5 * (lo + hi);
    std::printf("  bounding radius: %.6f, box %.3f x %.3f x %.3f, box centre (%.6f, %.6f, %.6f)\n", radius,
                hi.x - lo.x, hi.y - lo.y, hi.z - lo.z, mid.x, mid.y, mid.z);
    std::printf("  largest coordinate: %.6f: %s\n", largest, verdict(largest < 32767));

    // Faces with no area, as written and as the viewer sees them (truncated).
    auto truncated = [](Vec3 p) { return Vec3{std::trunc(p.x), std::trunc(p.y), std::trunc(p.z)}; };
    std::size_t degenerate = 0, flatInt = 0, flippedInt = 0;
    const double tiny = 1e-12 * radius * radius;
    std::vector<Vec3> normals(F);
    for (std::size_t i = 0; i < F; ++i) {
        const Face& f = m.faces[i];
        normals[i] = faceCross(m.verts, f);
        if (length(normals[i]) <= tiny) ++degenerate;
        Vec3 a = truncated(m.verts[f.v[0]]), b = truncated(m.verts[f.v[1]]), c = truncated(m.verts[f.v[2]]);
        Vec3 ni = cross(b - a, c - a);
        if (ni.x == 0 && ni.y == 0 && ni.z == 0) ++flatInt;
        else if (dot(ni, normals[i]) < 0) ++flippedInt;
    }
    std::printf("  degenerate faces: %zu: %s\n", degenerate, verdict(degenerate == 0));
    std::printf("  after truncating coordinates to integers: %zu faces without area, %zu turned over\n", flatInt,
                flippedInt);

    // Vertices: repeated positions and vertices no face uses.
    std::vector<std::size_t> order(V);
    std::iota(order.begin(), order.end(), 0);
    auto key = [&](std::size_t i) { return std::array<double, 3>{m.verts[i].x, m.verts[i].y, m.verts[i].z}; };
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return key(a) < key(b); });
    std::size_t duplicates = 0;
    for (std::size_t i = 1; i < V; ++i) duplicates += key(order[i]) == key(order[i - 1]);
    std::vector<char> used(V, 0);
    std::size_t repeatedCorner = 0;
    for (const Face& f : m.faces) {
        for (int i : f.v) used[i] = 1;
        repeatedCorner += f.v[0] == f.v[1] || f.v[1] == f.v[2] || f.v[2] == f.v[0];
    }
    std::size_t unused = static_cast<std::size_t>(std::count(used.begin(), used.end(), 0));
    std::printf("  duplicate vertices: %zu, unused vertices: %zu, faces repeating a vertex: %zu: %s\n", duplicates,
                unused, repeatedCorner, verdict(duplicates == 0 && unused == 0 && repeatedCorner == 0));

    // Edges: each must be shared by exactly two faces that run it in
    // opposite directions.
    std::vector<std::pair<std::uint64_t, bool>> edges;  // undirected key, runs low->high
    edges.reserve(3 * F);
    for (const Face& f : m.faces)
        for (int k = 0; k < 3; ++k) {
            std::uint32_t a = f.v[k], b = f.v[(k + 1) % 3];
            edges.push_back({(std::uint64_t(std::min(a, b)) << 32) | std::max(a, b), a < b});
        }
    std::sort(edges.begin(), edges.end());
    std::size_t edgeCount = 0, open = 0, crowded = 0, against = 0;
    for (std::size_t i = 0; i < edges.size();) {
        std::size_t j = i;
        while (j < edges.size() && edges[j].first == edges[i].first) ++j;
        ++edgeCount;
        std::size_t n = j - i;
        if (n == 1) ++open;
        else if (n > 2) ++crowded;
        else if (edges[i].second == edges[i + 1].second) ++against;
        i = j;
    }
    long euler = static_cast<long>(V) - static_cast<long>(edgeCount) + static_cast<long>(F);
    std::printf("  edges: %zu, open %zu, shared by more than two faces %zu, wound against a neighbour %zu: %s\n",
                edgeCount, open, crowded, against, verdict(open == 0 && crowded == 0 && against == 0));

    // Enclosed volume of each connected piece must be positive.
    DisjointSets pieces(V);
    for (const Face& f : m.faces) {
        pieces.join(f.v[0], f.v[1]);
        pieces.join(f.v[1], f.v[2]);
    }
    std::unordered_map<int, double> volume;
    for (const Face& f : m.faces)
        volume[pieces.find(f.v[0])] += dot(m.verts[f.v[0]], cross(m.verts[f.v[1]], m.verts[f.v[2]])) / 6.0;
    std::size_t inverted = 0;
    double totalVolume = 0;
    for (const auto& [piece, vol] : volume) {
        totalVolume += vol;
        inverted += vol <= 0;
    }
    std::printf("  pieces: %zu, Euler characteristic %ld, volume %.0f, pieces with no positive volume: %zu: %s\n",
                volume.size(), euler, totalVolume, inverted, verdict(inverted == 0));

    // Per-face test 1: a ray shot from a face's centroid along its normal
    // leaves a closed solid after an even number of crossings only if the
    // face points out.
    if (F <= kRayTestLimit) {
        std::size_t inward = 0, unsure = 0;
        const Vec3 nudges[3] = {{0.0123, 0.0071, -0.0047}, {-0.0083, 0.0112, 0.0061}, {0.0052, -0.0094, 0.0131}};
        for (std::size_t i = 0; i < F; ++i) {
            if (length(normals[i]) <= tiny) continue;
            const Face& f = m.faces[i];
            Vec3 c = (1.0 / 3.0) * (m.verts[f.v[0]] + m.verts[f.v[1]] + m.verts[f.v[2]]);
            int hits = -1;
            for (const Vec3& nudge : nudges) {
                hits = crossings(m.verts, m.faces, i, c, normalized(normalized(normals[i]) + nudge), 1e-9 * radius);
                if (hits >= 0) break;
            }
            if (hits < 0) ++unsure;
            else if (hits % 2) ++inward;
        }
        std::printf("  faces wound inward (ray parity): %zu, undecided %zu: %s\n", inward, unsure,
                    verdict(inward == 0 && unsure == 0));
    } else {
        std::printf("  faces wound inward (ray parity): skipped above %zu faces; the edge and volume tests "
                    "above cover orientation\n",
                    kRayTestLimit);
    }

    // Per-face test 2, by shape: against the centre for the convex ones,
    // against the tube's centre circle for the torus.
    if (m.name == "Cube" || m.name == "Sphere" || m.name == "Torus") {
        double ring = 0;
        if (m.name == "Torus") {
            double inner = 1e30, outer = 0;
            for (const Vec3& p : m.verts) {
                double d = std::hypot(p.x, p.y);
                inner = std::min(inner, d);
                outer = std::max(outer, d);
            }
            ring = 0.5 * (inner + outer);
        }
        std::size_t inward = 0;
        for (std::size_t i = 0; i < F; ++i) {
            const Face& f = m.faces[i];
            Vec3 c = (1.0 / 3.0) * (m.verts[f.v[0]] + m.verts[f.v[1]] + m.verts[f.v[2]]);
            Vec3 ref = ring > 0 ? ring * normalized(Vec3{c.x, c.y, 0}) : Vec3{};
            if (dot(normals[i], c - ref) <= 0) ++inward;
        }
        std::printf("  faces wound inward (%s test): %zu: %s\n", ring > 0 ? "tube centre" : "centroid", inward,
                    verdict(inward == 0));
    }

    std::printf("  result: %s\n", ok ? "OK" : "FAILED");
    return ok;
}

// ---------------------------------------------------------------- command

[[noreturn]] void usage() {
    std::fprintf(stderr,
                 "usage: mkscene [--radius R] [-o FILE] cube\n"
                 "       mkscene [--radius R] [-o FILE] sphere LEVEL\n"
                 "       mkscene [--radius R] [-o FILE] torus [MAJOR MINOR]\n"
                 "       mkscene [--radius R] [-o FILE] pawn\n"
                 "       mkscene [--radius R] [-o FILE] knot P Q TUBE_SEGMENTS RING_SEGMENTS\n"
                 "       mkscene --check FILE...\n"
                 "Writes to standard output unless -o is given. R defaults to 380.\n");
    std::exit(2);
}

long integer(const std::string& s, long lo, long hi, const char* what) {
    char* end = nullptr;
    long v = std::strtol(s.c_str(), &end, 10);
    if (s.empty() || *end || v < lo || v > hi)
        die(std::string(what) + " must be a whole number from " + std::to_string(lo) + " to " + std::to_string(hi));
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    double radius = kDefaultRadius;
    std::string outPath;
    bool check = false;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--radius") {
            if (++i >= argc) usage();
            char* end = nullptr;
            radius = std::strtod(argv[i], &end);
            if (*end || !(radius > 0) || radius > 32000) die("--radius must be a number above 0 and at most 32000");
        } else if (a == "-o") {
            if (++i >= argc) usage();
            outPath = argv[i];
        } else if (a == "--check") {
            check = true;
        } else if (a == "-h" || a == "--help") {
            usage();
        } else {
            args.push_back(a);
        }
    }

    if (check) {
        if (args.empty()) usage();
        bool all = true;
        for (const std::string& path : args) all = checkFile(path) && all;
        return all ? 0 : 1;
    }
    if (args.empty()) usage();

    const std::string& shape = args[0];
    const std::size_t extra = args.size() - 1;
    Mesh mesh;
    if (shape == "cube" && extra == 0) {
        mesh = makeCube();
    } else if (shape == "sphere" && extra == 1) {
        mesh = makeSphere(static_cast<int>(integer(args[1], 0, 8, "LEVEL")));
    } else if (shape == "torus" && (extra == 0 || extra == 2)) {
        int major = extra ? static_cast<int>(integer(args[1], 3, 4096, "MAJOR")) : 24;
        int minor = extra ? static_cast<int>(integer(args[2], 3, 4096, "MINOR")) : 12;
        if (2.0 * major * minor > kMaxFaces) die("torus too large");
        mesh = makeTorus(major, minor);
    } else if (shape == "pawn" && extra == 0) {
        mesh = makePawn();
    } else if (shape == "knot" && extra == 4) {
        int p = static_cast<int>(integer(args[1], 1, 64, "P"));
        int q = static_cast<int>(integer(args[2], 1, 64, "Q"));
        int sections = static_cast<int>(integer(args[3], 3, 1 << 20, "TUBE_SEGMENTS"));
        int sides = static_cast<int>(integer(args[4], 3, 4096, "RING_SEGMENTS"));
        if (std::gcd(p, q) != 1) die("P and Q must have no common factor, or the curve is not a single knot");
        if (2.0 * sections * sides > kMaxFaces) die("knot too large");
        mesh = makeKnot(p, q, sections, sides);
    } else {
        usage();
    }

    verifyBuild(mesh);
    mesh.hint.clear();
    mesh.hint.shrink_to_fit();
    fit(mesh, radius);

    FILE* out = stdout;
    if (!outPath.empty()) {
        out = std::fopen(outPath.c_str(), "wb");
        if (!out) die("cannot write " + outPath);
    }
    bool failed = false;
    writeScene(mesh, [&](const std::string& piece) {
        if (std::fwrite(piece.data(), 1, piece.size(), out) != piece.size()) failed = true;
    });
    if (std::fflush(out) != 0) failed = true;
    if (out != stdout && std::fclose(out) != 0) failed = true;
    if (failed) die("write failed");
    return 0;
}
