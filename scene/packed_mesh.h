// The per-frame working copy of a mesh: what spinning and drawing need,
// packed into flat arrays (structure of arrays) that the loops stream
// through, instead of the vertex and face objects scattered over the heap.
//
// Built from a mesh whose vertex and face objects are current; from then
// on spin() and draw() give exactly the pixels Mesh::spin and Mesh::draw
// would, but they leave the objects alone. Mesh brings the objects up to
// date from the results when the animation ends (see Mesh::Animation).
// Nothing here allocates after pack().
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "display/raster.h"
#include "geom/vertex.h"
#include "scene/compact_mesh.h"
#include "scene/painter_sort.h"

namespace parallel {
class Team;
struct Range;
}

namespace scene {

class Face;
class Mesh;

class PackedMesh {
public:
    // Null when the mesh has something the packed loops do not model: a
    // face corner, face normal or corner vertex normal that is not listed in
    // the mesh's vertices (and so would not turn with a spin).
    static std::unique_ptr<PackedMesh> pack(const Mesh& mesh);
    ~PackedMesh();

    // Up to `threads` threads (1: the calling thread alone) for the frames
    // of a mesh of at least kThreadedFaces faces; a smaller one stays on
    // the calling thread. The threads start here. The pixels and every
    // result are the same for any number (doc/design.md, "Threads").
    void set_threads(unsigned threads);
    // Threads the frames actually run on.
    unsigned threads() const;
    // Below this many faces a frame's work is too small to share out
    // (doc/design.md, "Small meshes").
    static constexpr std::size_t kThreadedFaces = 1024;
    // Below this many faces the workers poll for the next job only briefly
    // before they sleep: a frame is over in a fraction of a millisecond,
    // and polling through the pause between paced frames would keep a
    // second processor busy for it.
    static constexpr std::size_t kPatientFaces = 4096;
    static constexpr std::chrono::microseconds kShortPatience{500};
    // Tests only: the face count from which frames are shared out instead
    // of kThreadedFaces, and the first rows of the drawing bands (empty:
    // balanced by the previous frame's faces per row). For the meshes
    // packed afterwards.
    // band_starts: one per drawing thread (every thread but the first).
    // hand_over_at: band 0 draws the positions before it, then waits for
    // the sorting thread to join it there (none: whenever the sort ends).
    struct TestSplit {
        std::size_t threaded_faces = kThreadedFaces;
        std::vector<std::int32_t> band_starts;
        std::uint32_t hand_over_at = 0xFFFFFFFFu;
    };
    static void split_for_test(const TestSplit& split);
    // The same from a mesh's compact store (every listed vertex unrotated
    // at the store's origin, one set of face modes).
    static std::unique_ptr<PackedMesh> pack(const CompactView& mesh);

    // Every corner placed unspun (world = origin + model offsets, as
    // Vertex::place_at leaves it), with the faces' values from it: what
    // spin() gives, for a mesh that was never turned.
    void place();

    // Every listed vertex turned to the rotation and projected, as
    // Vertex::rotate does, for the values drawing reads: corner positions,
    // the faces' depth keys and their normals' dot products with the eye
    // and the light.
    void spin(const geom::Rotation& r);
    // The painter's sort, then every face culled, shaded and drawn into the
    // current target, as Face::draw does: sort() then render(). On several
    // threads the drawing follows the sort as it places the faces (one
    // thread sorts, the others draw bands of rows behind it); sort() and
    // render() apart (the stage benchmark) give the same pixels, drawn
    // after the whole sort.
    void draw();
    void sort();
    void render();

    // Face numbers (indices into the mesh's faces as packed) in the order
    // of the latest sort.
    std::span<const std::uint32_t> order() const { return order_; }
    // Faces the latest draw sent to the rasterizer (not culled, on a row).
    std::size_t drawn() const { return draw_count_; }

private:
    PackedMesh() = default;
    // One corner (a listed vertex and its vertex normal, or none), one face
    // on packed corner numbers (own_normal: bit k when corner k shades with
    // the face's normal).
    // Adds face f and those of its corners not packed yet; false when f
    // refers to a vertex the mesh does not list (Listed: pack's index of the
    // listed vertices).
    template <class Listed>
    bool pack_face(const Face& f, Listed& listed, std::vector<std::uint32_t>& corner_of);
    void add_corner(const geom::Vertex& v, const geom::Vertex* normal);
    void add_face(const Face& f, const std::array<std::uint32_t, 3>& corners, std::uint8_t own_normal);
    // After the faces are packed: the per-frame arrays at their sizes, the
    // kinds of fill present.
    void size_frame_arrays();
    // The scene's light and eye as they are now (scene_axes).
    void take_axes();
    std::size_t cull_faces(std::size_t begin, std::size_t end);
    void list_faces();
    void rasterize();
    // The frame's parts: parts() of them, each run by part(k) on one
    // thread, the calling one included.
    unsigned parts() const;
    template <class Part>
    void for_parts(Part part);
    void spin_corners(const geom::Rotation& r, std::size_t begin, std::size_t end);
    // Faces begin .. end - 1: their depth keys, culling, shades and rows;
    // returns the faces kept on a row, and with fused() the keys' range in
    // keys.
    std::size_t spin_faces(const geom::Rotation& r, std::size_t begin, std::size_t end, PainterSort::KeyRange& keys);
    // The viewer's case (eye and light along z) on a processor with AVX2's
    // gathers: the corners' records are written straight from the turn,
    // and the faces' pass culls and shades as it goes; otherwise the
    // corners' arrays come first and the faces' values are worked out in
    // several passes.
    bool fused() const;
    void find_rows(std::size_t begin, std::size_t end);
    // corner_out_ from the corners' arrays.
    void fill_corner_records(std::size_t begin, std::size_t end);
    // The rows of the drawing bands for the next frame, from the faces each
    // row's band drew first in the latest one.
    void balance_bands();
    // The faces' fills: all Gouraud (shade mode 2) with a normal at every
    // corner, all flat, or some of each; one loop, compiled per case.
    enum class Fills { gouraud, flat, mixed };
    // Per row, the faces a band drew first on that row (balance_bands).
    using RowLoad = std::array<std::uint32_t, kSurfaceHeight>;
    // Faces (visible, in painter's order) clipped to the rows of band,
    // through batches_[b]; with load, each counted there by its first row
    // in the band.
    void draw_faces(std::size_t b, RowBand band, std::span<const std::uint32_t> faces, RowLoad* load);
    template <Fills kFills>
    void rasterize_as(std::size_t b, RowBand band, std::span<const std::uint32_t> faces, RowLoad* load);
    // Several threads: part 0 finishes the sort when `sorting` (else the
    // order is complete), the other parts draw their bands behind it.
    void sort_and_draw(bool sorting);
    // Band b's faces in painter's order as the sort places them.
    void draw_streamed(std::size_t b);
    std::size_t pick(std::uint32_t begin, std::uint32_t end, RowBand band, std::uint32_t* list,
                     std::size_t listed) const;
    RowBand hand_over(RowBand band, std::uint32_t at, const RowLoad& drawn);
    void draw_joined();
    // Waits until the sort has placed kDrawStretch positions more than
    // `done`, or all: how many it has; at most `done` when the sort failed.
    static constexpr std::uint32_t kDrawStretch = 2048;
    std::uint32_t wait_for_placed(std::uint32_t done) const;
    std::size_t sort_parts() const;
    // The sort's passes over every face for this frame's keys; false when
    // there is nothing to sort (PainterSort::prepare_gathered).
    bool prepare_sort();
    // depth_ for faces begin .. end - 1 from the corners' records.
    void whole_keys(std::size_t begin, std::size_t end);
    // More than one band of rows: each picks its faces by rows_.
    bool banded() const { return bands_.size() > 1; }
    // Face f as the rasterizer takes it.
    ShadeTriangle shade_triangle(std::uint32_t f) const;
    FlatTriangle flat_triangle(std::uint32_t f) const;

    // Corners: every vertex some face uses as a corner, with its vertex
    // normal (zero when it has none). In: model offsets, origin. Out: world
    // z; screen position and Gouraud term |normal . light| >> 11; and the
    // same side by side in one record a corner, for the gathers of the
    // faces' pass and of the rasterizer. With fused(), a spin writes the
    // records alone (the separate arrays are then place()'s).
    std::vector<std::int32_t> corner_model_x_, corner_model_y_, corner_model_z_;
    std::vector<std::int32_t> corner_origin_x_, corner_origin_y_, corner_origin_z_;
    std::vector<std::int32_t> corner_normal_x_, corner_normal_y_, corner_normal_z_;
    std::vector<std::int32_t> corner_world_z_;
    std::vector<std::int32_t> corner_screen_x_, corner_screen_y_, corner_term_;
    struct CornerOut {
        std::int32_t screen_x, screen_y, term, world_z;
    };
    std::vector<CornerOut> corner_out_;

    // Faces, by face number.
    // What drawing reads of a face, on one cache line: its corners (into
    // the corner arrays) and its colour.
    struct FaceRecord {
        std::array<std::uint32_t, 3> corners;
        std::int32_t colour;
    };
    std::vector<FaceRecord> face_corners_;
    std::vector<std::uint32_t> corner_a_, corner_b_, corner_c_;  // the same, for the vector loops
    std::vector<std::int32_t> normal_x_, normal_y_, normal_z_;  // face normal model offsets
    std::vector<std::int32_t> colour_, cull_mode_, shade_mode_;
    std::vector<std::uint8_t> two_sided_;  // Face::two_sided
    // What the fused spin reads of the corners (model offsets, normals) and
    // of the faces (normals) again in 16 bits, each set of three when all
    // its values fit (a face normal always does; of the corners' normals,
    // all but a few): a spin of a large mesh waits on memory, and these are
    // most of the bytes it reads. A set that does not fit is empty.
    struct ShortInputs {
        std::array<std::vector<std::int16_t>, 3> model, corner_normal, face_normal;
        // Corners whose normal does not fit (0 in corner_normal), ascending:
        // their terms come from the 32-bit normals.
        std::vector<std::uint32_t> wide_normals;
    };
    // The most corners with such a normal, as a fraction 1/k of them.
    static constexpr std::size_t kMostWideNormals = 64;
    ShortInputs short_;
    void take_short_inputs();
    // Corners (bit k: corner k) whose Gouraud shade comes from the face
    // normal because they have no vertex normal.
    std::vector<std::uint8_t> own_normal_;
    bool any_own_normal_ = false;
    // Every corner at the same origin; every face with the same cull and
    // shade mode and two-sidedness.
    bool one_origin_ = false;
    bool one_mode_ = false;
    bool any_gouraud_ = false;
    bool all_gouraud_ = false;  // and no corner uses its face's own normal
    bool all_flat_ = false;

    // Per frame, by face number. (eye_dot_, light_dot_ and on_rows_ are
    // the separate passes' go-betweens: with fused(), only place() writes
    // them.)
    std::vector<std::int32_t> depth_;      // Face::depth
    // With fused() on a mesh of PainterSort::kNarrowFrom faces or more, a
    // spin writes the keys' low 16 bits here instead (keys_low()): what the
    // sort's narrow path reads, in half the memory.
    std::vector<std::uint16_t> depth_low_;
    std::vector<std::int32_t> eye_dot_;    // face normal . eye
    std::vector<std::int32_t> light_dot_;  // face normal . light
    std::vector<std::int32_t> shade_;      // flat colour, or the face's own Gouraud term
    // reach_of: bit 0 on a row 0..199, bit 1 also fills pixels, bits 2..7
    // the stripes of rows it meets (with bit 1)
    std::vector<std::uint8_t> on_rows_;
    // With more than one band: the face's first and last row, clamped to
    // -1..200, each plus 1, in the low and high 16 bits (which bands it
    // reaches); 0 (no row) for a face culled or that fills no pixel.
    std::vector<std::uint32_t> rows_;
    std::vector<std::uint8_t> visible_;

    std::vector<std::uint32_t> order_;     // face numbers, painter's order
    std::vector<std::uint32_t> to_draw_;   // faces that fill pixels, painter's order (one thread)
    std::size_t draw_count_ = 0;
    std::size_t visible_count_ = 0;        // faces kept on a row, by the latest spin
    std::size_t paint_count_ = 0;          // of to_draw_
    PainterSort painter_;
    // Triangles on their way to the rasterizer, a batch for each band.
    static constexpr std::size_t kBatch = 256;
    struct Batch {
        std::array<FlatTriangle, kBatch> flat;
        std::array<ShadeTriangle, kBatch> shade;
    };
    std::vector<Batch> batches_;

    // The threads, when there are more than one (members_ of them); the
    // bands of rows that all but the first draw (bands_[b] by part b + 1),
    // and how many faces each row's band drew first on that row in the
    // latest frame.
    std::unique_ptr<parallel::Team> team_;
    unsigned members_ = 1;
    std::vector<RowBand> bands_;
    // Band b's faces in painter's order, picked from the order as it grows.
    std::vector<std::vector<std::uint32_t>> band_faces_;
    std::vector<std::size_t> part_drawn_;  // faces drawn, by part of the faces
    std::vector<PainterSort::KeyRange> part_keys_;  // and their depth keys' range
    // The range of depth_ when the latest spin found it (fused()).
    bool keys_known_ = false;
    PainterSort::KeyRange keys_{};
    const PainterSort::KeyRange* known_keys() const { return keys_known_ ? &keys_ : nullptr; }
    // The latest spin left only the keys' low bits (in depth_low_).
    bool keys_low() const { return keys_known_ && !depth_low_.empty(); }
    RowLoad row_load_{};
    bool fixed_bands_ = false;
    // Positions of order_ the sort has placed for good (release, acquire),
    // and whether it failed (the drawing then stops).
    std::atomic<std::uint32_t> placed_{0};
    std::atomic<bool> sort_failed_{false};
    // The sorting thread, done, joins band 0's drawing: it asks (wanted),
    // band 0 answers with the position from which the sorting thread draws
    // join_band_ (kNoJoin until then; the count of faces: nothing to
    // draw), and counts the faces it drew by row into join_load_.
    static constexpr std::uint32_t kNoJoin = 0xFFFFFFFFu;
    static constexpr std::uint32_t kJoinStretch = 4096;
    std::atomic<bool> join_wanted_{false};
    std::atomic<std::uint32_t> join_at_{kNoJoin};
    RowBand join_band_{};
    RowLoad join_load_{};
    std::uint32_t test_hand_over_ = kNoJoin;  // TestSplit::hand_over_at

    // Unit vectors of the scene, as local offsets at pack time; when both
    // are (0, 0, 1), as in the viewer, a dot product is the turned z alone.
    std::int32_t eye_[3] = {}, light_[3] = {};
    bool axial_ = false;
};

}  // namespace scene
