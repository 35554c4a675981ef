// Mesh: a solid of triangles hanging from one origin point. It owns every
// vertex (corners, face normals, vertex normals, all in `vertices`) and every
// face. Spinning turns every vertex about the origin by the accumulated
// angles; drawing sorts the faces far to near and lets each face cull, shade
// and draw itself.
//
// A new mesh keeps a compact store instead of the objects (see
// scene/compact_mesh.h) for as long as it is only built and viewed: while
// it is, spin() and draw() work on a packed copy. Anything else, including
// any access to `vertices` or `faces`, first builds the objects exactly as
// the same calls would have left them (materialize()).
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "geom/vertex.h"
#include "scene/compact_mesh.h"
#include "scene/face.h"
#include "scene/face_list.h"
#include "scene/packed_mesh.h"
#include "scene/painter_sort.h"
#include "scene/vertex_listing.h"

namespace scene {

class Mesh {
public:
    // Origin vertex at (x, y, z); no vertices or faces; angles 0.
    Mesh(std::int32_t x, std::int32_t y, std::int32_t z);
    ~Mesh();
    Mesh(const Mesh&) = delete;
    Mesh& operator=(const Mesh&) = delete;

    // Appends a vertex at model offset (x, y, z) from the origin.
    void add_vertex(std::int32_t x, std::int32_t y, std::int32_t z);
    // Appends a face on the vertices at indices a, b, c (each in
    // 0..vertex_count-1) and its normal vertex.
    void add_face(std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t colour);
    // Appends an existing face (taking ownership) and its normal vertex.
    void insert_face(std::unique_ptr<Face> f);
    // Appends v (the mesh takes ownership), placed under the origin with its
    // local offsets kept. Returns the new vertex_count.
    std::int32_t insert_vertex(geom::Vertex* v);

    // Adds the steps to the angles (remainder 360, sign of the dividend) and
    // rotates every vertex to them.
    void spin(std::int32_t dx, std::int32_t dy, std::int32_t dz);
    // Orders faces farthest first, exactly as a selection sort on depth()
    // that takes the first maximum of the unsorted rest and swaps it in.
    void sort_faces();
    // sort_faces, then Face::draw on every face, farthest first.
    void draw();
    // One normal vertex per corner: sums the face normals around each
    // vertex, scales the means, appends them and links them.
    void build_vertex_normals();
    // Gives every face these shade and cull modes and two-sided flag.
    void set_face_modes(std::int32_t shade_mode, std::int32_t cull_mode, bool two_sided);
    // Room for this many more add_vertex and add_face calls (a hint).
    void reserve(std::size_t vertices, std::size_t faces);
    // Calls f with each face's corners in turn (a, b, c of the first face,
    // then of the next), without building the objects of a compact mesh.
    void visit_corners(const std::function<void(const geom::Vertex&)>& f) const;

    // Builds the vertex and face objects from the compact store, as the
    // calls made so far would have left them; nothing when they exist. A
    // mesh stays on its objects from then on.
    void materialize();
    bool compact() const { return compact_; }

    // --- The rest of the mesh toolkit (scene/mesh_ops.cpp); the viewer
    // calls none of these. ---

    // Appends a vertex at scene position (x, y, z): add_vertex with the
    // offsets from the origin's world position.
    void add_world_vertex(std::int32_t x, std::int32_t y, std::int32_t z);
    // Appends v (the mesh takes ownership), keeping its world position: its
    // offsets become world - origin.
    void adopt_vertex(geom::Vertex* v);
    // Index of the first vertex whose model offsets are exactly (x, y, z),
    // normal vertices included; when there is none, add_vertex(x, y, z) and
    // its index (the old vertex_count).
    std::int32_t find_or_add_vertex(std::int32_t x, std::int32_t y, std::int32_t z);
    // First index that holds v, or -1.
    std::int32_t index_of_vertex(const geom::Vertex* v) const;
    // Hangs f's corners and normal from the origin (keeping their world
    // positions), then insert_face. The corners stay wherever they are
    // listed; only the normal joins the vertex array.
    void adopt_face(std::unique_ptr<Face> f);
    // Moves the origin and then every listed vertex by (dx, dy, dz);
    // offsets stay; everything is re-projected.
    void move(std::int32_t dx, std::int32_t dy, std::int32_t dz);
    // Turns the world positions of the origin and then of every listed
    // vertex in place about (0, 0, 0). Nothing is projected and offsets stay,
    // so the next spin, move or placement drops this rotation.
    void rotate_world(const geom::Rotation& r);
    // Puts the origin at (x, y, z); every vertex keeps its world and screen
    // position and takes its current offset as its new model offset. The
    // angles are kept.
    void set_origin(std::int32_t x, std::int32_t y, std::int32_t z);
    // sort_faces, then Face::draw_flat / Face::draw_gouraud on every face,
    // farthest first (no culling).
    void draw_flat();
    void draw_gouraud();
    // Plots every listed vertex, normals included, in colour 15.
    void plot_vertices() const;

    // --- The mesh file (scene/mesh_file.h gives the layout;
    // scene/mesh_file.cpp). ---

    // Writes the whole mesh from the stream's current position; the stream
    // must pass bytes through untranslated. Every record is offered to the
    // stream even after a failed write; returns false when any write failed.
    bool save(std::ostream& out) const;
    // Reads a mesh from the stream's current position and, only when the
    // whole of it is sound, replaces the vertices and faces with it: every
    // vertex hangs unrotated from the current origin, the faces use the
    // stored normal vertices (both modes 0), the angles become 0; origin and
    // rotation record are untouched. On any fault (a short header or
    // record, a negative count, a face index outside the vertex array)
    // returns false with a one-line reason in error and leaves the mesh
    // exactly as it was. The stream is left after the last face record.
    bool load(std::istream& in, std::string& error);

    std::int32_t vertex_count() const;
    std::int32_t face_count() const;

    VertexListing vertices;  // owned; insertion order
    FaceList faces;
    std::int32_t angle_x = 0, angle_y = 0, angle_z = 0;
    std::unique_ptr<geom::Vertex> origin;
    geom::Rotation rotation;

    // The viewer's loop. While an Animation lives, spin() and draw() give
    // the same pixels from a packed copy of the mesh (PackedMesh), made by
    // the first spin (draws before it draw the objects), and leave the
    // vertex and face objects as they were; when it ends, the objects are
    // brought up to date: every vertex rotated to the current angles, the
    // faces in the latest painter's order with the intensity their last
    // draw left (at the angles it drew at). Nothing but spin() and draw()
    // may be used meanwhile. A compact mesh works on its own packed copy
    // anyway; for it an Animation only scopes faces_drawn() and the threads.
    // threads: how many threads the frames may run on (the same pixels for
    // any number; PackedMesh::set_threads).
    class Animation {
    public:
        explicit Animation(Mesh& mesh, unsigned threads = 1) : mesh_(mesh) { mesh_.begin_animation(threads); }
        ~Animation() { mesh_.end_animation(); }
        Animation(const Animation&) = delete;
        Animation& operator=(const Animation&) = delete;

    private:
        Mesh& mesh_;
    };
    void begin_animation(unsigned threads = 1);
    void end_animation();
    // Faces the latest draw of this animation sent to the rasterizer; -1
    // when that is not known (no animation, or one on the objects).
    std::int32_t faces_drawn() const;

private:
    // The packed copy during an animation (null otherwise, or when the mesh
    // cannot be packed), and what it has done that the objects lack.
    PackedMesh* packed();
    std::unique_ptr<PackedMesh> packed_;
    bool animating_ = false;
    bool unpackable_ = false;
    bool packed_spun_ = false;
    bool packed_drawn_ = false;
    unsigned threads_ = 1;
    // The packed copy's latest draw: after a spin (at drawn_rotation_) or not.
    bool drawn_spun_ = false;
    geom::Rotation drawn_rotation_{};
    static bool same(const geom::Rotation& a, const geom::Rotation& b);
    // Scratch of sort_faces, kept so that repeated sorts allocate nothing.
    PainterSort painter_;
    std::vector<std::int32_t> depth_keys_;
    std::vector<std::uint32_t> sort_order_;
    std::vector<std::unique_ptr<Face>> sorted_faces_;

    // The compact store, in use while compact_ (scene/compact_mesh.h).
    // slot_model_: every listed vertex's model offsets; vertex_normal_: the
    // vertex normal of each vertex listed before normals_from_.
    bool compact_ = true;
    std::vector<ModelOffsets> slot_model_;
    std::vector<CompactFace> compact_faces_;
    std::vector<std::uint32_t> vertex_normal_;
    std::size_t normals_from_ = 0;
    ModelOffsets store_origin_{};  // the origin's world position when the store began
    std::int32_t shade_mode_ = 0, cull_mode_ = 0;
    bool two_sided_ = false;
    bool modes_set_ = false, normals_built_ = false;
    // What the objects of a compact mesh would show: its vertices turned to
    // `rotation` once the packed copy has spun, the faces in the packed
    // copy's order, their intensities those of the latest draw (settled_)
    // at the angles it drew at: unspun, or turned by settled_rotation_.
    bool compact_spun_ = false;
    bool settled_ = false, settled_turned_ = false;
    geom::Rotation settled_rotation_{};
    void settle_compact();  // settled_ at the current state
    // Faces the latest draw of this animation sent to the rasterizer, -1
    // when none.
    std::int32_t drawn_count_ = -1;
    // Whether add_vertex / add_face may still go to the store.
    bool building_compact() const;
    CompactView compact_view() const;
    // The packed copy of the store, made (and placed unspun) when missing.
    PackedMesh& compact_packed();
    void compact_normals();
    bool save_compact(std::ostream& out) const;  // the records after the header
};

// The static list of meshes the program could own. The viewer never fills
// it: its own mesh belongs to the driver.
struct MeshList {
    static constexpr int kSlots = 128;
    MeshList();
    ~MeshList();
    std::vector<Mesh*> meshes;  // kSlots slots; the first mesh_count owned
    std::int32_t mesh_count = 0;
};

extern MeshList mesh_list;

}  // namespace scene
