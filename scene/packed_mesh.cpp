#include "scene/packed_mesh.h"

#include <algorithm>
#include <cstdint>
#include <functional>

#include "display/raster.h"
#include "display/raster_reference.h"
#include "fixed/formulas.h"
#include "fixed/vector_clones.h"
#include "fixed/wrap.h"
#include "parallel/team.h"
#include "scene/mesh.h"
#include "scene/scene_axes.h"

#if defined(POLYSPIN_GATHERS)
// set by the build
#elif defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define POLYSPIN_GATHERS 1
#else
#define POLYSPIN_GATHERS 0
#endif
#if POLYSPIN_GATHERS
#include <immintrin.h>
#endif

namespace scene {
namespace {

#if POLYSPIN_GATHERS
// Read once, before anything runs a frame.
const bool kGathers = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
#endif

using fixed::i32;
using fixed::u32;

constexpr std::uint32_t kAbsent = 0xFFFFFFFFu;
constexpr std::size_t kPrefetch = 32;  // faces ahead

// Every formula below is the one Vertex and Face use (fixed/formulas.h);
// these loops only lay the values out as arrays.

// The z of fixed::turn: all a dot product with (0, 0, 1) needs (the
// compiler drops the rest).
inline i32 turned_z(const fixed::Rotation& r, i32 x, i32 y, i32 z) { return fixed::turn(r, x, y, z).z; }

// Vertex::dot of a turned vector with a fixed one.
inline i32 dot(const fixed::Turned& t, const i32 v[3]) { return fixed::dot(t.x, t.y, t.z, v[0], v[1], v[2]); }

// A face's top and bottom rows as rows_ holds them.
inline std::uint32_t rows_of(i32 ya, i32 yb, i32 yc) {
    const i32 top = std::clamp(std::min(std::min(ya, yb), yc), -1, kSurfaceHeight);
    const i32 bottom = std::clamp(std::max(std::max(ya, yb), yc), -1, kSurfaceHeight);
    return u32(top + 1) | u32(bottom + 1) << 16;
}
inline i32 top_of(std::uint32_t rows) { return i32(rows & 0xFFFF) - 1; }
inline i32 bottom_of(std::uint32_t rows) { return i32(rows >> 16) - 1; }

// What a face's corners on the screen tell of it: bit 0, it reaches a row
// (vga_triangle_draws_rows); bit 1, it may also fill pixels there: its
// corners are not all in one column. (A triangle in one column fills no
// pixel: each row's run starts and ends on that column. At a million faces
// most faces on the screen are such slivers. One with its corners on one
// row reaches no row at all.)
// Bits 2..7: the stripes of rows (kStripeRows each, the last one longer)
// that the face's rows meet, set only with bit 1, so that one drawing
// thread of several can pass over the faces that miss its rows without
// reading them.
constexpr int kStripeShift = 5;  // kStripeRows = 32
constexpr i32 kLastStripe = 5;   // rows 160..199
constexpr int kStripeBit = 2;
inline i32 stripe_of(i32 row) { return std::min(std::clamp(row, 0, kSurfaceHeight - 1) >> kStripeShift, kLastStripe); }
// The stripe bits of rows first..last (first <= last).
inline std::uint32_t stripes(i32 first, i32 last) {
    return ((2u << stripe_of(last)) - (1u << stripe_of(first))) << kStripeBit;
}
inline std::uint8_t reach_of(i32 xa, i32 ya, i32 xb, i32 yb, i32 xc, i32 yc) {
    const auto rows = std::uint32_t(vga_triangle_draws_rows(ya, yb, yc));
    const std::uint32_t paints = rows & std::uint32_t(!((xa == xb) & (xb == xc)));
    const i32 top = std::min(std::min(ya, yb), yc), bottom = std::max(std::max(ya, yb), yc);
    return static_cast<std::uint8_t>(rows | paints << 1 | (stripes(top, bottom) & (0u - paints)));
}
constexpr std::uint8_t kOnRows = 1, kPaints = 2;

// Face::draw's culling and colour: a face is culled when its (for cull
// mode 1 negated) dot with the eye is >= 0, and not at all in cull mode 0.
// A flat face's colour is colour + (-(normal . light) >> 11), colour alone
// unshaded; a Gouraud face keeps the term of its own normal, for corners
// without a vertex normal. A two-sided face's flat term is |normal . light|
// >> 11. Faces that draw no row are left out too: a face's visible byte
// holds its reach_of bits when it is kept, else 0.
inline std::uint8_t visible_of(i32 cull_mode, i32 eye_dot, std::uint8_t on_rows) {
    const bool kept = !fixed::culled(cull_mode, fixed::facing(cull_mode, eye_dot));
    return static_cast<std::uint8_t>(on_rows & (0u - std::uint32_t{kept}));
}
inline i32 shade_of(i32 colour, i32 shade_mode, bool two_sided, i32 light_dot) {
    const i32 lit = fixed::two_sided_intensity(fixed::lambert_intensity(light_dot), two_sided);
    const i32 intensity = shade_mode == 0 ? 0 : lit;
    const i32 flat = fixed::flat_colour(colour, intensity);
    return shade_mode == 2 ? fixed::gouraud_term(light_dot) : flat;
}

// Vertex::rotate of one corner (model offsets m at origin o): its world z
// and screen position.
struct TurnedCorner {
    i32 world_z;
    fixed::Screen screen;
};
inline TurnedCorner turn_corner(const geom::Rotation& r, i32 mx, i32 my, i32 mz, i32 ox, i32 oy, i32 oz) {
    const fixed::Turned l = fixed::turn(r, mx, my, mz);
    const i32 wz = fixed::add32(oz, l.z);
    return {wz, fixed::project(fixed::add32(ox, l.x), fixed::add32(oy, l.y), wz)};
}

// Vertex::rotate for every corner: world position, then screen position.
POLYSPIN_VECTOR_CLONES
void turn_corners(const geom::Rotation& r, std::size_t n, const i32* __restrict mx,
                  const i32* __restrict my, const i32* __restrict mz, const i32* __restrict ox,
                  const i32* __restrict oy, const i32* __restrict oz, i32* __restrict world_z,
                  i32* __restrict screen_x, i32* __restrict screen_y) {
    for (std::size_t i = 0; i < n; ++i) {
        const TurnedCorner t = turn_corner(r, mx[i], my[i], mz[i], ox[i], oy[i], oz[i]);
        world_z[i] = t.world_z;
        screen_x[i] = t.screen.x;
        screen_y[i] = t.screen.y;
    }
}

// The Gouraud term of each corner's vertex normal, with the light along z
// (axial) or any light.
POLYSPIN_VECTOR_CLONES
void corner_terms_axial(const geom::Rotation& r, std::size_t n, const i32* __restrict nx,
                        const i32* __restrict ny, const i32* __restrict nz, i32* __restrict term) {
    for (std::size_t i = 0; i < n; ++i) term[i] = fixed::gouraud_term(turned_z(r, nx[i], ny[i], nz[i]));
}

POLYSPIN_VECTOR_CLONES
void corner_terms(const geom::Rotation& r, const i32 light[3], std::size_t n, const i32* __restrict nx,
                  const i32* __restrict ny, const i32* __restrict nz, i32* __restrict term) {
    for (std::size_t i = 0; i < n; ++i) term[i] = fixed::gouraud_term(dot(fixed::turn(r, nx[i], ny[i], nz[i]), light));
}

// Face::depth, the turned face normal's dot products, and whether the face
// reaches any row.
POLYSPIN_VECTOR_CLONES
void turn_faces_axial(const geom::Rotation& r, std::size_t n, const std::uint32_t* __restrict corner_a,
                      const std::uint32_t* __restrict corner_b, const std::uint32_t* __restrict corner_c,
                      const i32* __restrict world_z, const i32* __restrict screen_x,
                      const i32* __restrict screen_y, const i32* __restrict nx, const i32* __restrict ny,
                      const i32* __restrict nz, i32* __restrict depth, i32* __restrict eye_dot,
                      std::uint8_t* __restrict on_rows) {
    for (std::size_t f = 0; f < n; ++f) {
        const std::uint32_t a = corner_a[f], b = corner_b[f], c = corner_c[f];
        depth[f] = fixed::depth_of(world_z[a], world_z[b], world_z[c]);
        eye_dot[f] = turned_z(r, nx[f], ny[f], nz[f]);
        on_rows[f] = reach_of(screen_x[a], screen_y[a], screen_x[b], screen_y[b], screen_x[c], screen_y[c]);
    }
}

// PackedMesh::place for the corners: Vertex::place_at (world = origin +
// model offsets, then the screen position) and the Gouraud term of the
// unturned vertex normal.
POLYSPIN_VECTOR_CLONES
void place_corners(const i32 light[3], std::size_t n, const i32* __restrict mx, const i32* __restrict my,
                   const i32* __restrict mz, const i32* __restrict ox, const i32* __restrict oy,
                   const i32* __restrict oz, const i32* __restrict nx, const i32* __restrict ny,
                   const i32* __restrict nz, i32* __restrict world_z, i32* __restrict screen_x,
                   i32* __restrict screen_y, i32* __restrict term) {
    const i32 lx = light[0], ly = light[1], lz = light[2];
    for (std::size_t i = 0; i < n; ++i) {
        const i32 wz = fixed::add32(oz[i], mz[i]);
        const fixed::Screen s = fixed::project(fixed::add32(ox[i], mx[i]), fixed::add32(oy[i], my[i]), wz);
        world_z[i] = wz;
        screen_x[i] = s.x;
        screen_y[i] = s.y;
        term[i] = fixed::gouraud_term(fixed::dot(nx[i], ny[i], nz[i], lx, ly, lz));
    }
}

// PackedMesh::place for the faces: the depth keys, the unturned face
// normals' dot products, and whether the face reaches any row.
POLYSPIN_VECTOR_CLONES
void place_faces(const i32 eye[3], const i32 light[3], std::size_t n, const std::uint32_t* __restrict corner_a,
                 const std::uint32_t* __restrict corner_b, const std::uint32_t* __restrict corner_c,
                 const i32* __restrict world_z, const i32* __restrict screen_x, const i32* __restrict screen_y,
                 const i32* __restrict nx, const i32* __restrict ny, const i32* __restrict nz,
                 i32* __restrict depth, i32* __restrict eye_dot, i32* __restrict light_dot,
                 std::uint8_t* __restrict on_rows) {
    const i32 ex = eye[0], ey = eye[1], ez = eye[2], lx = light[0], ly = light[1], lz = light[2];
    for (std::size_t f = 0; f < n; ++f) {
        const std::uint32_t a = corner_a[f], b = corner_b[f], c = corner_c[f];
        depth[f] = fixed::depth_of(world_z[a], world_z[b], world_z[c]);
        eye_dot[f] = fixed::dot(nx[f], ny[f], nz[f], ex, ey, ez);
        light_dot[f] = fixed::dot(nx[f], ny[f], nz[f], lx, ly, lz);
        on_rows[f] = reach_of(screen_x[a], screen_y[a], screen_x[b], screen_y[b], screen_x[c], screen_y[c]);
    }
}

#if POLYSPIN_GATHERS
// The screen x, screen y and world z of corners index[i], for i < n (n a
// multiple of 8), from their 16-byte records (screen x, screen y, term,
// world z): each record is one 16-byte load, and eight of them are
// transposed into vectors of 8 values. (AVX2's gathers fetch one value a
// lane, three times over for the three fields, which share the record's
// cache line: about three times the work.)
//
// Kept out of line: inlined and unrolled, the loads make one block of code
// too big for some tools (valgrind's translator gives up on it).
__attribute__((target("avx2"), noinline)) void gather_corners(const i32* __restrict records,
                                                              const std::uint32_t* __restrict index, std::size_t n,
                                                              i32* __restrict x, i32* __restrict y,
                                                              i32* __restrict z) {
    auto record = [&](std::uint32_t c) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(records + std::size_t{4} * c));
    };
    for (std::size_t i = 0; i < n; i += 8) {
        const std::uint32_t* at = index + i;
        // Records k and k + 4 side by side: (x y t z | x y t z).
        const __m256i r04 = _mm256_inserti128_si256(_mm256_castsi128_si256(record(at[0])), record(at[4]), 1);
        const __m256i r15 = _mm256_inserti128_si256(_mm256_castsi128_si256(record(at[1])), record(at[5]), 1);
        const __m256i r26 = _mm256_inserti128_si256(_mm256_castsi128_si256(record(at[2])), record(at[6]), 1);
        const __m256i r37 = _mm256_inserti128_si256(_mm256_castsi128_si256(record(at[3])), record(at[7]), 1);
        const __m256i xy01 = _mm256_unpacklo_epi32(r04, r15);  // x0 x1 y0 y1 | x4 x5 y4 y5
        const __m256i tz01 = _mm256_unpackhi_epi32(r04, r15);  // t0 t1 z0 z1 | t4 t5 z4 z5
        const __m256i xy23 = _mm256_unpacklo_epi32(r26, r37);
        const __m256i tz23 = _mm256_unpackhi_epi32(r26, r37);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(x + i), _mm256_unpacklo_epi64(xy01, xy23));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(y + i), _mm256_unpackhi_epi64(xy01, xy23));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(z + i), _mm256_unpackhi_epi64(tz01, tz23));
    }
}

// The faces' cull and shade modes and two-sidedness, read per face, or one
// set for every face (meshes from the compact store, and most others): the
// faces' pass then reads none of the three arrays.
struct ModesByFace {
    const i32* cull;
    const i32* shade;
    const std::uint8_t* two_sided;
    i32 cull_mode(std::size_t f) const { return cull[f]; }
    i32 shade_mode(std::size_t f) const { return shade[f]; }
    bool is_two_sided(std::size_t f) const { return two_sided[f] != 0; }
};
struct OneMode {
    i32 cull, shade;
    bool two_sided;
    i32 cull_mode(std::size_t) const { return cull; }
    i32 shade_mode(std::size_t) const { return shade; }
    bool is_two_sided(std::size_t) const { return two_sided; }
};

// Faces kept on a row, and the lowest and highest depth key.
struct FaceTotals {
    std::size_t drawn = 0;
    i32 lo = INT32_MAX, hi = INT32_MIN;
};

// The faces' pass of a spin with the eye and the light along z: what
// turn_faces_axial, cull_and_colour and find_rows give, in one pass, with
// the corners' values gathered 64 faces at a time into small blocks, over
// which the arithmetic then runs as plain vector loops. records: the
// corners' records (screen x, screen y, term, world z); kRows: the rows
// each face reaches (several bands); Key: i32 for the depth keys, or
// std::uint16_t for their low 16 bits (what the sort reads of a large
// mesh's keys, half the memory); kShades: whether drawing reads the faces'
// shades (not when every face is Gouraud-shaded from its corners' normals).
template <bool kRows, bool kShades, class Modes, class Key, class Normal>
__attribute__((target("avx2"))) FaceTotals spin_faces_axial(
    const geom::Rotation& r, std::size_t n, const std::uint32_t* __restrict corner_a,
    const std::uint32_t* __restrict corner_b, const std::uint32_t* __restrict corner_c,
    const Normal* __restrict nx, const Normal* __restrict ny, const Normal* __restrict nz,
    const i32* __restrict colour, Modes modes,
    const i32* __restrict records, Key* __restrict depth, i32* __restrict shade, std::uint8_t* __restrict visible,
    std::uint32_t* __restrict rows) {
    constexpr std::size_t kBlock = 64;
    alignas(32) i32 za[kBlock], zb[kBlock], zc[kBlock], xa[kBlock], xb[kBlock], xc[kBlock], ya[kBlock],
        yb[kBlock], yc[kBlock], eye_dot[kBlock], key[kBlock];
    alignas(32) std::uint8_t reach[kBlock];
    alignas(32) std::uint32_t padded[3][kBlock];
    std::size_t drawn = 0;
    i32 lo = INT32_MAX, hi = INT32_MIN;
    for (std::size_t f0 = 0; f0 < n; f0 += kBlock) {
        const std::size_t m = std::min(kBlock, n - f0);
        const std::uint32_t *ia = corner_a + f0, *ib = corner_b + f0, *ic = corner_c + f0;
        std::size_t gathered = kBlock;
        if (m < kBlock) {
            // The last faces: their corners padded with corner 0 to whole
            // vectors of 8.
            gathered = (m + 7) & ~std::size_t{7};
            for (auto& p : padded) std::fill_n(p, gathered, 0u);
            std::copy_n(ia, m, padded[0]);
            std::copy_n(ib, m, padded[1]);
            std::copy_n(ic, m, padded[2]);
            ia = padded[0];
            ib = padded[1];
            ic = padded[2];
        }
        gather_corners(records, ia, gathered, xa, ya, za);
        gather_corners(records, ib, gathered, xb, yb, zb);
        gather_corners(records, ic, gathered, xc, yc, zc);
        for (std::size_t i = 0; i < m; ++i) {
            const std::size_t f = f0 + i;
            const i32 d = fixed::depth_of(za[i], zb[i], zc[i]);
            key[i] = d;
            lo = std::min(lo, d);
            hi = std::max(hi, d);
            eye_dot[i] = turned_z(r, nx[f], ny[f], nz[f]);
            reach[i] = reach_of(xa[i], ya[i], xb[i], yb[i], xc[i], yc[i]);
        }
        // Apart, so that both loops stay plain vector loops.
        for (std::size_t i = 0; i < m; ++i) depth[f0 + i] = static_cast<Key>(key[i]);  // (16 bits: modulo 65536)
        for (std::size_t i = 0; i < m; ++i) {
            const std::size_t f = f0 + i;
            // The light is along z too: its dot product is the eye's.
            const std::uint8_t v = visible_of(modes.cull_mode(f), eye_dot[i], reach[i]);
            visible[f] = v;
            if constexpr (kShades) shade[f] = shade_of(colour[f], modes.shade_mode(f), modes.is_two_sided(f), eye_dot[i]);
            drawn += v & kOnRows;
            // No rows for a face culled or that fills no pixel.
            if constexpr (kRows) rows[f] = rows_of(ya[i], yb[i], yc[i]) & (0u - ((std::uint32_t{v} & kPaints) >> 1));
        }
    }
    return {drawn, lo, hi};
}

// Vertex::rotate and the Gouraud term (light along z) of corners begin ..
// end - 1, straight into their records (screen x, screen y, term, world z;
// the term 0 without kTerms), a block at a time so that the values stay
// in the first-level cache between the arithmetic and the interleaving.
// kOneOrigin: every corner at origin[0] (the compact store's meshes).
// Model: the model offsets' type, Normal the normals', each i32 or
// std::int16_t.
template <bool kTerms, bool kOneOrigin, class Model, class Normal>
__attribute__((target("avx2"))) void turn_corner_records(const geom::Rotation& r, std::size_t begin,
                                                         std::size_t end, const Model* __restrict mx,
                                                         const Model* __restrict my, const Model* __restrict mz,
                                                         const i32* __restrict ox, const i32* __restrict oy,
                                                         const i32* __restrict oz, const Normal* __restrict nx,
                                                         const Normal* __restrict ny, const Normal* __restrict nz,
                                                         i32* __restrict records) {
    constexpr std::size_t kBlock = 64;
    alignas(32) i32 sx[kBlock], sy[kBlock], term[kBlock], wz[kBlock];
    auto block = [&](std::size_t c0, std::size_t m) __attribute__((always_inline)) {
        for (std::size_t i = 0; i < m; ++i) {
            const std::size_t c = c0 + i;
            const std::size_t o = kOneOrigin ? 0 : c;
            const TurnedCorner t = turn_corner(r, mx[c], my[c], mz[c], ox[o], oy[o], oz[o]);
            wz[i] = t.world_z;
            sx[i] = t.screen.x;
            sy[i] = t.screen.y;
            term[i] = kTerms ? fixed::gouraud_term(turned_z(r, nx[c], ny[c], nz[c])) : 0;
        }
        i32* const out = records + 4 * c0;
        for (std::size_t i = 0; i < m; ++i) {
            out[4 * i] = sx[i];
            out[4 * i + 1] = sy[i];
            out[4 * i + 2] = term[i];
            out[4 * i + 3] = wz[i];
        }
    };
    std::size_t c0 = begin;
    for (; c0 + kBlock <= end; c0 += kBlock) block(c0, kBlock);
    if (c0 < end) block(c0, end - c0);
}
#endif

POLYSPIN_VECTOR_CLONES
void turn_faces(const geom::Rotation& r, const i32 eye[3], const i32 light[3], std::size_t n,
                const std::uint32_t* __restrict corner_a, const std::uint32_t* __restrict corner_b,
                const std::uint32_t* __restrict corner_c, const i32* __restrict world_z,
                const i32* __restrict screen_x, const i32* __restrict screen_y, const i32* __restrict nx,
                const i32* __restrict ny, const i32* __restrict nz, i32* __restrict depth,
                i32* __restrict eye_dot, i32* __restrict light_dot, std::uint8_t* __restrict on_rows) {
    for (std::size_t f = 0; f < n; ++f) {
        const std::uint32_t a = corner_a[f], b = corner_b[f], c = corner_c[f];
        depth[f] = fixed::depth_of(world_z[a], world_z[b], world_z[c]);
        const fixed::Turned t = fixed::turn(r, nx[f], ny[f], nz[f]);
        eye_dot[f] = dot(t, eye);
        light_dot[f] = dot(t, light);
        on_rows[f] = reach_of(screen_x[a], screen_y[a], screen_x[b], screen_y[b], screen_x[c], screen_y[c]);
    }
}

// Culling and colour (visible_of, shade_of) over arrays of faces.
POLYSPIN_VECTOR_CLONES
void cull_and_colour(std::size_t n, const i32* __restrict eye_dot, const i32* __restrict light_dot,
                     const i32* __restrict colour, const i32* __restrict cull_mode,
                     const i32* __restrict shade_mode, const std::uint8_t* __restrict two_sided,
                     const std::uint8_t* __restrict on_rows, i32* __restrict shade,
                     std::uint8_t* __restrict visible) {
    for (std::size_t f = 0; f < n; ++f) {
        visible[f] = visible_of(cull_mode[f], eye_dot[f], on_rows[f]);
        shade[f] = shade_of(colour[f], shade_mode[f], two_sided[f] != 0, light_dot[f]);
    }
}

// Index of each listed vertex (its first place in the list), by address: an
// open-addressing table, far quicker to build for a big mesh than a node
// map.
class ListedVertices {
public:
    explicit ListedVertices(const std::vector<geom::Vertex*>& vertices) {
        std::size_t size = 16;
        while (size < 2 * vertices.size()) size *= 2;
        slots_.assign(size, {nullptr, kAbsent});
        mask_ = size - 1;
        for (std::uint32_t i = 0; i < vertices.size(); ++i) {
            Slot& s = slot(vertices[i]);
            if (!s.vertex) s = {vertices[i], i};
        }
    }
    // kAbsent when v is not listed.
    std::uint32_t find(const geom::Vertex* v) { return v ? slot(v).index : kAbsent; }

private:
    struct Slot {
        const geom::Vertex* vertex;
        std::uint32_t index;
    };
    Slot& slot(const geom::Vertex* v) {
        std::size_t h = (reinterpret_cast<std::uintptr_t>(v) >> 4) * 0x9E3779B97F4A7C15ull;
        for (h = (h >> 20) & mask_;; h = (h + 1) & mask_) {
            if (slots_[h].vertex == v || !slots_[h].vertex) return slots_[h];
        }
    }
    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
};

}  // namespace

std::unique_ptr<PackedMesh> PackedMesh::pack(const Mesh& mesh) {
    ListedVertices listed(mesh.vertices.pointers());
    std::vector<std::uint32_t> corner_of(mesh.vertices.size(), kAbsent);

    std::unique_ptr<PackedMesh> p(new PackedMesh);
    const std::size_t n = mesh.faces.size();
    p->face_corners_.reserve(n);
    for (auto* v : {&p->normal_x_, &p->normal_y_, &p->normal_z_, &p->colour_, &p->cull_mode_, &p->shade_mode_}) {
        v->reserve(n);
    }
    for (const auto& f : mesh.faces) {
        if (!p->pack_face(*f, listed, corner_of)) return nullptr;
    }
    p->size_frame_arrays();
    p->take_axes();
    p->take_short_inputs();
    return p;
}

std::unique_ptr<PackedMesh> PackedMesh::pack(const CompactView& mesh) {
    std::unique_ptr<PackedMesh> p(new PackedMesh);
    const std::size_t n = mesh.faces.size();
    // Corners numbered by first use, as pack_face numbers them.
    std::vector<std::uint32_t> corner_of(mesh.model.size(), kAbsent);
    std::size_t corners = 0;
    for (const CompactFace& f : mesh.faces) {
        for (const std::uint32_t v : {f.a, f.b, f.c}) {
            if (corner_of[v] == kAbsent) corner_of[v] = static_cast<std::uint32_t>(corners++);
        }
    }
    for (auto* v : {&p->corner_model_x_, &p->corner_model_y_, &p->corner_model_z_, &p->corner_normal_x_,
                    &p->corner_normal_y_, &p->corner_normal_z_}) {
        v->resize(corners);
    }
    p->corner_origin_x_.assign(corners, mesh.origin[0]);
    p->corner_origin_y_.assign(corners, mesh.origin[1]);
    p->corner_origin_z_.assign(corners, mesh.origin[2]);
    std::vector<std::uint8_t> has_normal(corners);
    {
        // Local pointers: the stores cannot then be taken to change them.
        i32* __restrict mx = p->corner_model_x_.data();
        i32* __restrict my = p->corner_model_y_.data();
        i32* __restrict mz = p->corner_model_z_.data();
        i32* __restrict nx = p->corner_normal_x_.data();
        i32* __restrict ny = p->corner_normal_y_.data();
        i32* __restrict nz = p->corner_normal_z_.data();
        for (std::size_t v = 0; v < corner_of.size(); ++v) {
            const std::uint32_t c = corner_of[v];
            if (c == kAbsent) continue;
            const ModelOffsets& m = mesh.model[v];
            mx[c] = m[0];
            my[c] = m[1];
            mz[c] = m[2];
            const std::uint32_t normal = v < mesh.vertex_normal.size() ? mesh.vertex_normal[v] : kNoVertexNormal;
            if (normal == kNoVertexNormal) continue;
            has_normal[c] = 1;
            const ModelOffsets& nm = mesh.model[normal];
            nx[c] = nm[0];
            ny[c] = nm[1];
            nz[c] = nm[2];
        }
    }
    p->face_corners_.resize(n);
    for (auto* v : {&p->corner_a_, &p->corner_b_, &p->corner_c_}) v->resize(n);
    for (auto* v : {&p->normal_x_, &p->normal_y_, &p->normal_z_, &p->colour_}) v->resize(n);
    p->cull_mode_.assign(n, mesh.cull_mode);
    p->shade_mode_.assign(n, mesh.shade_mode);
    p->two_sided_.assign(n, mesh.two_sided ? 1 : 0);
    p->own_normal_.assign(n, 0);
    FaceRecord* __restrict face_corners = p->face_corners_.data();
    std::uint32_t* __restrict ca = p->corner_a_.data();
    std::uint32_t* __restrict cb = p->corner_b_.data();
    std::uint32_t* __restrict cc = p->corner_c_.data();
    i32* __restrict nx = p->normal_x_.data();
    i32* __restrict ny = p->normal_y_.data();
    i32* __restrict nz = p->normal_z_.data();
    i32* __restrict colour = p->colour_.data();
    std::uint8_t* __restrict own_normal = p->own_normal_.data();
    const bool gouraud = mesh.shade_mode == 2;
    bool any_own = false;
    for (std::size_t i = 0; i < n; ++i) {
        const CompactFace& f = mesh.faces[i];
        const std::array<std::uint32_t, 3> c = {corner_of[f.a], corner_of[f.b], corner_of[f.c]};
        face_corners[i] = {c, f.colour};
        ca[i] = c[0];
        cb[i] = c[1];
        cc[i] = c[2];
        const ModelOffsets& nm = mesh.model[f.normal];
        nx[i] = nm[0];
        ny[i] = nm[1];
        nz[i] = nm[2];
        colour[i] = f.colour;
        if (gouraud) {
            const auto own = static_cast<std::uint8_t>((has_normal[c[0]] ? 0u : 1u) | (has_normal[c[1]] ? 0u : 2u) |
                                                       (has_normal[c[2]] ? 0u : 4u));
            own_normal[i] = own;
            any_own = any_own || own != 0;
        }
    }
    p->any_own_normal_ = any_own;
    p->size_frame_arrays();
    p->take_axes();
    p->take_short_inputs();
    return p;
}

void PackedMesh::place() {
    const std::size_t corners = corner_model_x_.size();
    place_corners(light_, corners, corner_model_x_.data(), corner_model_y_.data(), corner_model_z_.data(),
                  corner_origin_x_.data(), corner_origin_y_.data(), corner_origin_z_.data(), corner_normal_x_.data(),
                  corner_normal_y_.data(), corner_normal_z_.data(), corner_world_z_.data(), corner_screen_x_.data(),
                  corner_screen_y_.data(), corner_term_.data());
    fill_corner_records(0, corners);
    const std::size_t n = face_corners_.size();
    place_faces(eye_, light_, n, corner_a_.data(), corner_b_.data(), corner_c_.data(), corner_world_z_.data(),
                corner_screen_x_.data(), corner_screen_y_.data(), normal_x_.data(), normal_y_.data(),
                normal_z_.data(), depth_.data(), eye_dot_.data(), light_dot_.data(), on_rows_.data());
    visible_count_ = cull_faces(0, n);
    keys_known_ = false;
    if (banded()) find_rows(0, n);
}

// corner_of maps a listed vertex's index to its packed corner (kAbsent until
// packed). A Gouraud corner without a vertex normal takes its face's normal,
// marked in own_normal.
template <class Listed>
bool PackedMesh::pack_face(const Face& f, Listed& listed, std::vector<std::uint32_t>& corner_of) {
    auto is_listed = [&](const geom::Vertex* v) { return listed.find(v) != kAbsent; };
    if (!is_listed(f.face_normal)) return false;
    const geom::Vertex* corners[3] = {f.corner_a, f.corner_b, f.corner_c};
    std::array<std::uint32_t, 3> packed{};
    std::uint8_t own_normal = 0;
    for (int k = 0; k < 3; ++k) {
        const geom::Vertex* v = corners[k];
        const std::uint32_t listed_at = listed.find(v);
        if (listed_at == kAbsent) return false;
        const geom::Vertex* normal = v->vertex_normal;
        if (f.shade_mode == 2) {
            if (!normal) {
                own_normal |= static_cast<std::uint8_t>(1u << k);
            } else if (!is_listed(normal)) {
                return false;
            }
        }
        std::uint32_t& c = corner_of[listed_at];
        if (c == kAbsent) {
            c = static_cast<std::uint32_t>(corner_model_x_.size());
            add_corner(*v, normal);
        }
        packed[k] = c;
    }
    add_face(f, packed, own_normal);
    return true;
}

void PackedMesh::add_corner(const geom::Vertex& v, const geom::Vertex* normal) {
    corner_model_x_.push_back(v.model_x);
    corner_model_y_.push_back(v.model_y);
    corner_model_z_.push_back(v.model_z);
    corner_origin_x_.push_back(v.origin_x);
    corner_origin_y_.push_back(v.origin_y);
    corner_origin_z_.push_back(v.origin_z);
    corner_normal_x_.push_back(normal ? normal->model_x : 0);
    corner_normal_y_.push_back(normal ? normal->model_y : 0);
    corner_normal_z_.push_back(normal ? normal->model_z : 0);
}

void PackedMesh::add_face(const Face& f, const std::array<std::uint32_t, 3>& corners, std::uint8_t own_normal) {
    face_corners_.push_back({corners, f.colour});
    corner_a_.push_back(corners[0]);
    corner_b_.push_back(corners[1]);
    corner_c_.push_back(corners[2]);
    normal_x_.push_back(f.face_normal->model_x);
    normal_y_.push_back(f.face_normal->model_y);
    normal_z_.push_back(f.face_normal->model_z);
    colour_.push_back(f.colour);
    cull_mode_.push_back(f.cull_mode);
    shade_mode_.push_back(f.shade_mode);
    two_sided_.push_back(f.two_sided ? 1 : 0);
    own_normal_.push_back(own_normal);
    any_own_normal_ = any_own_normal_ || own_normal != 0;
}

void PackedMesh::size_frame_arrays() {
    const std::size_t corners = corner_model_x_.size();
    for (auto* v : {&corner_world_z_, &corner_screen_x_, &corner_screen_y_, &corner_term_}) v->resize(corners);
    corner_out_.resize(corners);
    all_gouraud_ = !any_own_normal_;
    all_flat_ = true;
    auto all_same = [](const auto& values) {
        return std::adjacent_find(values.begin(), values.end(), std::not_equal_to<>()) == values.end();
    };
    one_origin_ = all_same(corner_origin_x_) && all_same(corner_origin_y_) && all_same(corner_origin_z_);
    one_mode_ = all_same(cull_mode_) && all_same(shade_mode_) && all_same(two_sided_);
    for (const std::int32_t m : shade_mode_) {
        any_gouraud_ = any_gouraud_ || m == 2;
        all_gouraud_ = all_gouraud_ && m == 2;
        all_flat_ = all_flat_ && m != 2;
    }
    const std::size_t n = face_corners_.size();
    for (auto* v : {&depth_, &eye_dot_, &light_dot_, &shade_}) v->resize(n);
#if POLYSPIN_GATHERS
    if (kGathers && n >= PainterSort::kNarrowFrom) depth_low_.resize(n);
#endif
    visible_.resize(n);
    on_rows_.resize(n);
    order_.resize(n);
    for (std::uint32_t i = 0; i < n; ++i) order_[i] = i;
    to_draw_.resize(n);
    part_drawn_.assign(1, 0);
    part_keys_.resize(1);
    painter_.reserve(n);
    bands_.assign(1, kAllRows);
    batches_.resize(1);
}

void PackedMesh::take_axes() {
    const geom::Vertex& eye = *scene_axes.eye;
    const geom::Vertex& light = *scene_axes.light;
    eye_[0] = eye.local_x;
    eye_[1] = eye.local_y;
    eye_[2] = eye.local_z;
    light_[0] = light.local_x;
    light_[1] = light.local_y;
    light_[2] = light.local_z;
    axial_ = eye.local_x == 0 && eye.local_y == 0 && eye.local_z == 1 && light.local_x == 0 &&
             light.local_y == 0 && light.local_z == 1;
}

void PackedMesh::take_short_inputs() {
    short_ = {};
    if (!fused()) return;
    auto fits = [](i32 v) { return v >= INT16_MIN && v <= INT16_MAX; };
    auto take = [&](const std::array<const std::vector<i32>*, 3>& wide, std::array<std::vector<std::int16_t>, 3>& out) {
        for (const auto* values : wide) {
            if (!std::all_of(values->begin(), values->end(), fits)) return;
        }
        for (std::size_t k = 0; k < 3; ++k) out[k].assign(wide[k]->begin(), wide[k]->end());
    };
    take({&corner_model_x_, &corner_model_y_, &corner_model_z_}, short_.model);
    take({&normal_x_, &normal_y_, &normal_z_}, short_.face_normal);
    // A vertex normal along an axis, the positive way, reaches 2^15 (a
    // sphere's corners on the axes, every corner of a flat patch): a few
    // such corners are worked out again from the 32-bit values after the
    // pass.
    const std::size_t corners = corner_normal_x_.size();
    std::vector<std::uint32_t> wide;
    for (std::size_t c = 0; c < corners; ++c) {
        if (fits(corner_normal_x_[c]) && fits(corner_normal_y_[c]) && fits(corner_normal_z_[c])) continue;
        wide.push_back(static_cast<std::uint32_t>(c));
        if (wide.size() > corners / kMostWideNormals) return;
    }
    for (std::size_t k = 0; k < 3; ++k) short_.corner_normal[k].resize(corners);
    const std::array<const i32*, 3> from = {corner_normal_x_.data(), corner_normal_y_.data(), corner_normal_z_.data()};
    for (std::size_t c = 0; c < corners; ++c) {
        for (std::size_t k = 0; k < 3; ++k) {
            short_.corner_normal[k][c] = static_cast<std::int16_t>(fits(from[k][c]) ? from[k][c] : 0);
        }
    }
    short_.wide_normals = std::move(wide);
}

namespace {
PackedMesh::TestSplit test_split;
}  // namespace

void PackedMesh::split_for_test(const TestSplit& split) { test_split = split; }

PackedMesh::~PackedMesh() = default;

void PackedMesh::set_threads(unsigned threads) {
    team_.reset();
    members_ = 1;
    part_drawn_.assign(1, 0);
    part_keys_.resize(1);
    bands_.assign(1, kAllRows);
    batches_.resize(1);
    fixed_bands_ = false;
    test_hand_over_ = test_split.hand_over_at;
    if (threads <= 1 || face_corners_.size() < test_split.threaded_faces) return;
    auto team = std::make_unique<parallel::Team>(
        threads, face_corners_.size() < kPatientFaces ? kShortPatience : parallel::Team::kLongPatience);
    const unsigned members = team->size();
    if (members <= 1) return;
    team_ = std::move(team);
    members_ = members;
    // The first thread sorts, the others draw a band each.
    const unsigned bands = members - 1;
    batches_.resize(bands + 1);  // and one for the sorting thread when it joins
    bands_.resize(bands);
    part_drawn_.resize(members);
    part_keys_.resize(members);
    if (bands > 1) rows_.resize(face_corners_.size());
    painter_.reserve(face_corners_.size(), sort_parts());
    band_faces_.resize(bands + 1);
    for (auto& faces : band_faces_) faces.resize(face_corners_.size());
    if (banded()) find_rows(0, face_corners_.size());  // for a draw before the next spin
    if (!test_split.band_starts.empty()) {
        // Band k from start k to the row before start k + 1; the starts
        // given run 0 = s0 <= s1 <= ... (empty bands allowed), one per
        // drawing thread and any left over joined to the last band.
        const auto& starts = test_split.band_starts;
        for (unsigned k = 0; k < bands; ++k) {
            const std::int32_t first = k < starts.size() ? starts[k] : kSurfaceHeight;
            const std::int32_t next = k + 1 < bands && k + 1 < starts.size() ? starts[k + 1] : kSurfaceHeight;
            bands_[k] = {first, next - 1};
        }
        fixed_bands_ = true;
    } else {
        row_load_.fill(1);  // equal bands of rows to begin with
        balance_bands();
    }
}

unsigned PackedMesh::threads() const { return members_; }

unsigned PackedMesh::parts() const { return threads(); }

// One part per thread; on one thread, the one part at once. The team gets
// the part by reference: a std::function holding the lambda itself could
// allocate every frame.
template <class Part>
void PackedMesh::for_parts(Part part) {
    if (!team_) {
        part(0u);
        return;
    }
    team_->run(parts(), std::ref(part));
}

void PackedMesh::balance_bands() {
    // Each band gets about an equal share of the faces drawn first on its
    // rows; the pixels do not depend on where the bands begin.
    if (fixed_bands_ || bands_.size() <= 1) return;
    std::uint64_t total = 0;
    for (const std::uint32_t n : row_load_) total += n;
    const std::size_t parts = bands_.size();
    std::int32_t row = 0;
    std::uint64_t sum = 0;
    for (std::size_t k = 0; k < parts; ++k) {
        const std::int32_t first = row;
        if (k + 1 == parts) {
            row = kSurfaceHeight;
        } else {
            const std::uint64_t share = total * (k + 1) / parts;
            while (row < kSurfaceHeight && sum + row_load_[static_cast<std::size_t>(row)] <= share) {
                sum += row_load_[static_cast<std::size_t>(row++)];
            }
            if (row == first && row < kSurfaceHeight) sum += row_load_[static_cast<std::size_t>(row++)];
        }
        bands_[k] = {first, row - 1};
    }
}

void PackedMesh::spin(const geom::Rotation& r) {
    // Corners first, then the faces that read them; every element of each
    // written once, by one part.
    const std::size_t corners = corner_model_x_.size(), n = face_corners_.size();
    const unsigned p = parts();
    for_parts([&](unsigned k) {
        const parallel::Range c = parallel::part_of(corners, k, p, 64);
        spin_corners(r, c.begin, c.end);
    });
    for_parts([&](unsigned k) {
        const parallel::Range f = parallel::part_of(n, k, p, 64);
        part_drawn_[k] = spin_faces(r, f.begin, f.end, part_keys_[k]);
    });
    visible_count_ = 0;
    keys_known_ = fused();
    keys_ = {INT32_MAX, INT32_MIN};
    for (unsigned k = 0; k < p; ++k) {
        visible_count_ += part_drawn_[k];
        keys_.lo = std::min(keys_.lo, part_keys_[k].lo);
        keys_.hi = std::max(keys_.hi, part_keys_[k].hi);
    }
}

bool PackedMesh::fused() const {
#if POLYSPIN_GATHERS
    return axial_ && kGathers;
#else
    return false;
#endif
}

// Culling and colours depend on the face alone, not on the order: they are
// worked out with the turn, while the face's values are at hand. Returns
// the faces kept on a row (the faces a draw counts).
std::size_t PackedMesh::cull_faces(std::size_t begin, std::size_t end) {
    const i32* light_dot = axial_ ? eye_dot_.data() : light_dot_.data();
    cull_and_colour(end - begin, eye_dot_.data() + begin, light_dot + begin, colour_.data() + begin,
                    cull_mode_.data() + begin, shade_mode_.data() + begin, two_sided_.data() + begin,
                    on_rows_.data() + begin, shade_.data() + begin, visible_.data() + begin);
    std::size_t drawn = 0;
    for (std::size_t f = begin; f < end; ++f) drawn += visible_[f] & kOnRows;
    return drawn;
}

void PackedMesh::spin_corners(const geom::Rotation& r, std::size_t begin, std::size_t end) {
#if POLYSPIN_GATHERS
    if (fused()) {
        if (begin == end) return;  // (a part of no corners, or a mesh without any)
        auto turn = [&](auto terms, auto one_origin) {
            auto with = [&](const auto& model, const auto& normal) {
                turn_corner_records<decltype(terms)::value, decltype(one_origin)::value>(
                    r, begin, end, model[0]->data(), model[1]->data(), model[2]->data(), corner_origin_x_.data(),
                    corner_origin_y_.data(), corner_origin_z_.data(), normal[0]->data(), normal[1]->data(),
                    normal[2]->data(), &corner_out_.front().screen_x);
            };
            auto with_model = [&](const auto& model) {
                if (short_.corner_normal[0].empty()) {
                    with(model, std::array{&corner_normal_x_, &corner_normal_y_, &corner_normal_z_});
                } else {
                    with(model, std::array{&short_.corner_normal[0], &short_.corner_normal[1],
                                           &short_.corner_normal[2]});
                }
            };
            if (short_.model[0].empty()) {
                with_model(std::array{&corner_model_x_, &corner_model_y_, &corner_model_z_});
            } else {
                with_model(std::array{&short_.model[0], &short_.model[1], &short_.model[2]});
            }
        };
        auto with_terms = [&](auto one_origin) {
            if (any_gouraud_) {
                turn(std::true_type{}, one_origin);
            } else {
                turn(std::false_type{}, one_origin);
            }
        };
        if (one_origin_) {
            with_terms(std::true_type{});
        } else {
            with_terms(std::false_type{});
        }
        if (any_gouraud_ && !short_.corner_normal[0].empty()) {
            // The corners whose normals the 16-bit copy could not hold.
            const auto& wide = short_.wide_normals;
            for (auto at = std::lower_bound(wide.begin(), wide.end(), begin); at != wide.end() && *at < end; ++at) {
                const std::uint32_t c = *at;
                corner_out_[c].term = fixed::gouraud_term(
                    turned_z(r, corner_normal_x_[c], corner_normal_y_[c], corner_normal_z_[c]));
            }
        }
        return;
    }
#endif
    const std::size_t count = end - begin;
    turn_corners(r, count, corner_model_x_.data() + begin, corner_model_y_.data() + begin,
                 corner_model_z_.data() + begin, corner_origin_x_.data() + begin, corner_origin_y_.data() + begin,
                 corner_origin_z_.data() + begin, corner_world_z_.data() + begin, corner_screen_x_.data() + begin,
                 corner_screen_y_.data() + begin);
    if (any_gouraud_) {
        if (axial_) {
            corner_terms_axial(r, count, corner_normal_x_.data() + begin, corner_normal_y_.data() + begin,
                               corner_normal_z_.data() + begin, corner_term_.data() + begin);
        } else {
            corner_terms(r, light_, count, corner_normal_x_.data() + begin, corner_normal_y_.data() + begin,
                         corner_normal_z_.data() + begin, corner_term_.data() + begin);
        }
    }
    fill_corner_records(begin, end);
}

void PackedMesh::fill_corner_records(std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
        corner_out_[i] = {corner_screen_x_[i], corner_screen_y_[i], corner_term_[i], corner_world_z_[i]};
    }
}

std::size_t PackedMesh::spin_faces(const geom::Rotation& r, std::size_t begin, std::size_t end,
                                   PainterSort::KeyRange& keys) {
    const std::size_t n = end - begin;
    keys = {INT32_MAX, INT32_MIN};
    if (n == 0) return 0;  // (a part of no faces, or a mesh without any)
    const std::uint32_t *a = corner_a_.data() + begin, *b = corner_b_.data() + begin,
                        *c = corner_c_.data() + begin;
    const i32 *nx = normal_x_.data() + begin, *ny = normal_y_.data() + begin, *nz = normal_z_.data() + begin;
#if POLYSPIN_GATHERS
    if (fused()) {
        auto pass = [&](const auto& modes, auto* depth) {
            const i32* records = &corner_out_.front().screen_x;
            i32* shade = shade_.data() + begin;
            std::uint8_t* visible = visible_.data() + begin;
            const i32* colour = colour_.data() + begin;
            std::uint32_t* rows = banded() ? rows_.data() + begin : nullptr;
            auto run = [&](auto with_rows, auto with_shades) {
                constexpr bool kRows = decltype(with_rows)::value, kShades = decltype(with_shades)::value;
                if (short_.face_normal[0].empty()) {
                    return spin_faces_axial<kRows, kShades>(r, n, a, b, c, nx, ny, nz, colour, modes, records,
                                                            depth, shade, visible, rows);
                }
                return spin_faces_axial<kRows, kShades>(r, n, a, b, c, short_.face_normal[0].data() + begin,
                                                        short_.face_normal[1].data() + begin,
                                                        short_.face_normal[2].data() + begin, colour, modes,
                                                        records, depth, shade, visible, rows);
            };
            auto with_shades = [&](auto with_rows) {
                // Drawing reads no shade when every face takes its corners'.
                return all_gouraud_ ? run(with_rows, std::false_type{}) : run(with_rows, std::true_type{});
            };
            return rows ? with_shades(std::true_type{}) : with_shades(std::false_type{});
        };
        auto with_modes = [&](auto* depth) {
            return one_mode_ ? pass(OneMode{cull_mode_[0], shade_mode_[0], two_sided_[0] != 0}, depth)
                             : pass(ModesByFace{cull_mode_.data() + begin, shade_mode_.data() + begin,
                                                two_sided_.data() + begin},
                                    depth);
        };
        const FaceTotals totals =
            depth_low_.empty() ? with_modes(depth_.data() + begin) : with_modes(depth_low_.data() + begin);
        keys = {totals.lo, totals.hi};
        return totals.drawn;
    }
#endif
    i32* depth = depth_.data() + begin;
    i32* eye_dot = eye_dot_.data() + begin;
    std::uint8_t* on_rows = on_rows_.data() + begin;
    const i32 *x = corner_screen_x_.data(), *y = corner_screen_y_.data(), *z = corner_world_z_.data();
    if (axial_) {
        turn_faces_axial(r, n, a, b, c, z, x, y, nx, ny, nz, depth, eye_dot, on_rows);
    } else {
        turn_faces(r, eye_, light_, n, a, b, c, z, x, y, nx, ny, nz, depth, eye_dot, light_dot_.data() + begin,
                   on_rows);
    }
    const std::size_t drawn = cull_faces(begin, end);
    if (banded()) find_rows(begin, end);
    return drawn;
}

// The rows each face reaches, for the bands to pick their faces by; none
// for a face whose visible_ byte says it is culled or fills no pixel. Only
// on several threads.
void PackedMesh::find_rows(std::size_t begin, std::size_t end) {
    for (std::size_t f = begin; f < end; ++f) {
        const auto& c = face_corners_[f].corners;
        rows_[f] = visible_[f] & kPaints ? rows_of(corner_out_[c[0]].screen_y, corner_out_[c[1]].screen_y,
                                                   corner_out_[c[2]].screen_y)
                                         : 0;
    }
}

void PackedMesh::draw() {
    if (!team_ || raster_reference::fills_routed()) {
        sort();
        render();
        return;
    }
    // The sort's passes over every face on every thread; then the
    // selection on one thread with the bands drawn behind it on the others.
    draw_count_ = visible_count_;
    sort_and_draw(prepare_sort());
}

void PackedMesh::sort() {
    if (prepare_sort()) painter_.finish_gathered(order_);
}

// The sort's passes over every face (the keys' range, the keys gathered by
// face), on the threads when there are several; the order does not depend
// on the parts. They read the keys' low bits when the spin left only those
// and the sort can take them, else the whole keys, worked out first from
// the corners' records if the spin left only the low bits (a spread too
// wide for them).
bool PackedMesh::prepare_sort() {
    auto run_parts = [&](std::size_t count, const auto& job) {
        if (!team_) {
            for (std::size_t p = 0; p < count; ++p) job(p);
            return;
        }
        auto part = [&](unsigned p) { job(p); };
        team_->run(static_cast<unsigned>(count), std::ref(part));
    };
    const std::size_t parts = team_ ? sort_parts() : 1;
    if (keys_low()) {
        if (painter_.takes_low_keys(order_.size(), keys_)) {
            return painter_.prepare_gathered(order_, std::span<const std::uint16_t>(depth_low_), parts, run_parts,
                                             keys_);
        }
        const std::size_t n = depth_.size();
        run_parts(parts, [&](std::size_t p) { whole_keys(n * p / parts, n * (p + 1) / parts); });
    }
    return painter_.prepare_gathered(order_, std::span<const std::int32_t>(depth_), parts, run_parts, known_keys());
}

void PackedMesh::whole_keys(std::size_t begin, std::size_t end) {
    for (std::size_t f = begin; f < end; ++f) {
        const auto& c = face_corners_[f].corners;
        depth_[f] = fixed::depth_of(corner_out_[c[0]].world_z, corner_out_[c[1]].world_z, corner_out_[c[2]].world_z);
    }
}

std::size_t PackedMesh::sort_parts() const { return std::min<std::size_t>(threads(), PainterSort::kMaxParts); }

void PackedMesh::render() {
    if (team_) {
        draw_count_ = visible_count_;
    } else {
        list_faces();
    }
    rasterize();
}

// One thread: the faces that fill pixels, in painter's order; the count of
// those on a row.
void PackedMesh::list_faces() {
    std::size_t count = 0, painting = 0;
    for (const std::uint32_t f : order_) {
        to_draw_[painting] = f;
        count += visible_[f] & kOnRows;
        painting += (visible_[f] & kPaints) >> 1;
    }
    draw_count_ = count;
    paint_count_ = painting;
}

void PackedMesh::sort_and_draw(bool sorting) {
    const auto n = static_cast<std::uint32_t>(order_.size());
    placed_.store(sorting ? 0 : n, std::memory_order_relaxed);
    sort_failed_.store(false, std::memory_order_relaxed);
    join_wanted_.store(false, std::memory_order_relaxed);
    join_at_.store(kNoJoin, std::memory_order_relaxed);
    join_load_.fill(0);
    // The team starts the parts after these stores. Part 0 is the calling
    // thread's own and the first it takes, so a band never waits for a
    // sort that no thread has begun, and the band that part 0 joins is
    // drawn by another thread.
    for_parts([&](unsigned k) {
        if (k > 0) {
            draw_streamed(k - 1);
            return;
        }
        if (sorting) {
            try {
                painter_.finish_gathered(order_, &placed_);
            } catch (...) {
                sort_failed_.store(true, std::memory_order_release);
                throw;
            }
        }
        draw_joined();
    });
    // The rows the joining thread drew count for the next frame's bands.
    for (std::size_t row = 0; row < row_load_.size(); ++row) row_load_[row] += join_load_[row];
    balance_bands();
}

std::uint32_t PackedMesh::wait_for_placed(std::uint32_t done) const {
    // A stretch of kDrawStretch positions at least, or the rest: each
    // stretch drawn costs a few batches' setting up.
    const std::uint32_t want = std::min(done + kDrawStretch, static_cast<std::uint32_t>(order_.size()));
    for (unsigned spins = 0;; ++spins) {
        const std::uint32_t placed = placed_.load(std::memory_order_acquire);
        if (placed >= want || sort_failed_.load(std::memory_order_acquire)) return placed;
        parallel::relax(spins);
    }
}

// The faces of order_ positions [begin, end) that band reaches, appended to
// list from listed on; the new count. Without a branch on the face: bands
// are reached in no order a processor could predict.
std::size_t PackedMesh::pick(std::uint32_t begin, std::uint32_t end, RowBand band, std::uint32_t* list,
                             std::size_t listed) const {
    const std::uint32_t* const order = order_.data();
    if (banded()) {
        const std::uint32_t* const rows = rows_.data();
        for (std::uint32_t i = begin; i < end; ++i) {
            const std::uint32_t f = order[i], r = rows[f];
            // No rows (0) gives top and bottom -1, before every band.
            list[listed] = f;
            listed += std::size_t{bottom_of(r) >= band.first} & std::size_t{top_of(r) <= band.last};
        }
    } else {
        // One band (every row until the sorting thread joins): the faces
        // that fill pixels in the band's stripes of rows (the rasterizer
        // clips them to its rows). A byte a face stays in the caches, rows_
        // would not.
        const std::uint8_t* const visible = visible_.data();
        const auto wanted = static_cast<std::uint8_t>(stripes(band.first, band.last));
        for (std::uint32_t i = begin; i < end; ++i) {
            const std::uint32_t f = order[i];
            list[listed] = f;
            listed += (visible[f] & wanted) != 0;
        }
    }
    return listed;
}

// Band b's faces in painter's order as the sort places them, clipped to
// its rows. Band 0 also answers the sorting thread once it is done: it
// hands over the lower part of its rows for the rest of the order.
void PackedMesh::draw_streamed(std::size_t b) {
    const RowBand whole = bands_[b];
    const auto n = static_cast<std::uint32_t>(order_.size());
    bool answered = b != 0;
    if (whole.first > whole.last) {
        if (!answered) join_at_.store(n, std::memory_order_release);
        return;
    }
    RowBand band = whole;
    std::uint32_t* const list = band_faces_[b].data();
    RowLoad load{};
    std::size_t listed = 0;
    for (std::uint32_t done = 0; done < n;) {
        const std::uint32_t placed = wait_for_placed(done);
        if (placed <= done) return;  // the sort failed
        // Until it has answered, band 0 looks for the sorting thread's
        // call between stretches of at most kJoinStretch positions. Once
        // every position is placed the call is on its way: band 0 waits
        // for it rather than draw another stretch alone (a test may set
        // the position instead).
        if (!answered) {
            const bool due = test_hand_over_ == kNoJoin ? placed == n : done == test_hand_over_;
            if (due) {
                for (unsigned spins = 0; !join_wanted_.load(std::memory_order_acquire); ++spins) {
                    parallel::relax(spins);
                }
            }
            if (join_wanted_.load(std::memory_order_acquire)) {
                answered = true;
                band = hand_over(band, done, load);
            }
        }
        std::uint32_t end = answered ? placed : std::min(placed, done + kJoinStretch);
        if (!answered && done < test_hand_over_) end = std::min(end, test_hand_over_);
        const std::size_t from = listed;
        listed = pick(done, end, band, list, listed);
        draw_faces(b, band, {list + from, listed - from}, &load);
        done = end;
    }
    if (!answered) join_at_.store(n, std::memory_order_release);
    for (std::int32_t row = whole.first; row <= whole.last; ++row) {
        row_load_[static_cast<std::size_t>(row)] = load[static_cast<std::size_t>(row)];
    }
}

// Band 0, every position before `at` drawn on its rows (`drawn` of them by
// row): gives its lower rows, with about half of what is left to draw (the
// previous frame's faces per row less those drawn so far), to the joining
// thread, for positions from `at` on. Returns the rows kept.
RowBand PackedMesh::hand_over(RowBand band, std::uint32_t at, const RowLoad& drawn) {
    if (band.first == band.last) {
        join_at_.store(static_cast<std::uint32_t>(order_.size()), std::memory_order_release);
        return band;
    }
    RowLoad left{};
    std::uint64_t total = 0;
    for (std::int32_t row = band.first; row <= band.last; ++row) {
        const auto r = static_cast<std::size_t>(row);
        left[r] = row_load_[r] > drawn[r] ? row_load_[r] - drawn[r] : 0;
        total += left[r];
    }
    std::int32_t split = band.first + 1;
    std::uint64_t sum = left[static_cast<std::size_t>(band.first)];
    while (split < band.last && 2 * sum < total) sum += left[static_cast<std::size_t>(split++)];
    join_band_ = {split, band.last};
    join_at_.store(at, std::memory_order_release);
    return {band.first, split - 1};
}

// Part 0 after the sort: asks band 0 for rows, waits for its answer, and
// draws them for the positions it was given (none when band 0 had
// finished or has one row).
void PackedMesh::draw_joined() {
    const auto n = static_cast<std::uint32_t>(order_.size());
    join_wanted_.store(true, std::memory_order_release);
    std::uint32_t at = kNoJoin;
    for (unsigned spins = 0; (at = join_at_.load(std::memory_order_acquire)) == kNoJoin; ++spins) {
        parallel::relax(spins);
    }
    if (at >= n) return;
    const std::size_t b = bands_.size();  // the joining thread's list and batch
    std::uint32_t* const list = band_faces_[b].data();
    const std::size_t listed = pick(at, n, join_band_, list, 0);
    draw_faces(b, join_band_, {list, listed}, &join_load_);
}

// Inlined into each of rasterize_as's loops.
[[gnu::always_inline]] inline ShadeTriangle PackedMesh::shade_triangle(std::uint32_t f) const {
    const FaceRecord& face = face_corners_[f];
    const auto& c = face.corners;
    const CornerOut& a = corner_out_[c[0]];
    const CornerOut& b = corner_out_[c[1]];
    const CornerOut& d = corner_out_[c[2]];
    i32 ta = a.term, tb = b.term, td = d.term;
    if (any_own_normal_) {
        // Corners without a vertex normal take the face's own term.
        const std::uint8_t own = own_normal_[f];
        if (own & 1) ta = shade_[f];
        if (own & 2) tb = shade_[f];
        if (own & 4) td = shade_[f];
    }
    const i32 colour = face.colour;
    return {a.screen_x, a.screen_y, fixed::corner_shade(colour, ta), b.screen_x, b.screen_y,
            fixed::corner_shade(colour, tb), d.screen_x, d.screen_y, fixed::corner_shade(colour, td)};
}

[[gnu::always_inline]] inline FlatTriangle PackedMesh::flat_triangle(std::uint32_t f) const {
    const auto& c = face_corners_[f].corners;
    const CornerOut& a = corner_out_[c[0]];
    const CornerOut& b = corner_out_[c[1]];
    const CornerOut& d = corner_out_[c[2]];
    return {a.screen_x, a.screen_y, b.screen_x, b.screen_y, d.screen_x, d.screen_y, shade_[f]};
}

void PackedMesh::rasterize() {
    if (!team_) {
        draw_faces(0, kAllRows, {to_draw_.data(), paint_count_}, nullptr);
        return;
    }
    if (raster_reference::fills_routed()) {
        // The reference fills (tests) draw whole triangles: every face
        // drawn, on this thread.
        list_faces();
        draw_faces(0, kAllRows, {to_draw_.data(), paint_count_}, nullptr);
        return;
    }
    sort_and_draw(false);  // the order is complete
}

void PackedMesh::draw_faces(std::size_t b, RowBand band, std::span<const std::uint32_t> faces, RowLoad* load) {
    if (all_gouraud_) {
        rasterize_as<Fills::gouraud>(b, band, faces, load);
    } else if (all_flat_) {
        rasterize_as<Fills::flat>(b, band, faces, load);
    } else {
        rasterize_as<Fills::mixed>(b, band, faces, load);
    }
}

template <PackedMesh::Fills kFills>
void PackedMesh::rasterize_as(std::size_t b, RowBand band, std::span<const std::uint32_t> faces, RowLoad* load) {
    // The faces go to the rasterizer in batches, in painter's order; a
    // batch ends where the kind of fill changes. Gathering a batch apart
    // from drawing it lets the scattered reads of corners overlap. The
    // band's counts of faces by their first row go to the caller's stack
    // (neighbouring bands' counters would share cache lines).
    const std::uint32_t* list = faces.data();
    const std::size_t count = faces.size();
    if (count == 0) return;
    auto is_gouraud = [&](std::uint32_t f) {
        return kFills == Fills::gouraud || (kFills == Fills::mixed && shade_mode_[f] == 2);
    };
    const std::size_t last = count - 1;
    // The faces from k on into batch while their kind is `gouraud`, at most
    // kBatch of them; k moves past them. Returns how many.
    auto gather = [&](std::size_t& k, bool gouraud, auto& batch, auto triangle, auto clipped) {
        const std::size_t end = std::min(count, k + kBatch);
        std::size_t n = 0;
        for (; k < end; ++k) {
            const std::uint32_t f = list[k];
            if (kFills == Fills::mixed && is_gouraud(f) != gouraud) break;
            // The faces come in painter's order, scattered over the face
            // arrays: ask for a later one's record (corner numbers and
            // colour) early, and for the corners of one nearer, whose
            // numbers have arrived.
            __builtin_prefetch(&face_corners_[list[std::min(k + kPrefetch, last)]]);
            const std::uint32_t near_face = list[std::min(k + kPrefetch / 2, last)];
            const auto& near = face_corners_[near_face].corners;
            // The face's other values: its shade (flat, or a Gouraud
            // corner without a normal), its kind (mixed).
            if (kFills != Fills::gouraud || any_own_normal_) __builtin_prefetch(&shade_[near_face]);
            if constexpr (kFills == Fills::mixed) __builtin_prefetch(&shade_mode_[near_face]);
            __builtin_prefetch(&corner_out_[near[0]]);
            __builtin_prefetch(&corner_out_[near[1]]);
            __builtin_prefetch(&corner_out_[near[2]]);
            const auto t = triangle(f);
            batch[n] = t;
            const i32 top = std::min(std::min(t.y0, t.y1), t.y2);
            bool inside = true;
            if constexpr (decltype(clipped)::value) {
                // A face that reaches none of the band's rows draws
                // nothing there: it is not passed on.
                const i32 bottom = std::max(std::max(t.y0, t.y1), t.y2);
                inside = bottom >= band.first && top <= band.last;
            }
            if (load) (*load)[static_cast<std::size_t>(std::clamp(top, band.first, band.last))] += inside;
            n += inside;
        }
        return n;
    };
    auto draw = [&](auto clipped) {
        Batch& batch = batches_[b];
        for (std::size_t k = 0; k < count;) {
            if (is_gouraud(list[k])) {
                const std::size_t n =
                    gather(k, true, batch.shade, [&](std::uint32_t f) { return shade_triangle(f); }, clipped);
                vga_shade_triangles({batch.shade.data(), n}, band);
            } else {
                const std::size_t n =
                    gather(k, false, batch.flat, [&](std::uint32_t f) { return flat_triangle(f); }, clipped);
                vga_flat_triangles({batch.flat.data(), n}, band);
            }
        }
    };
    if (band.first > 0 || band.last < kAllRows.last) {
        draw(std::true_type{});
    } else {
        draw(std::false_type{});
    }
}

}  // namespace scene
