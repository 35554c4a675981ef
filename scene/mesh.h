// Mesh: a solid of triangles hanging from one origin point. It owns every
// vertex (corners, face normals, vertex normals, all in `vertices`) and every
// face. Spinning turns every vertex about the origin by the accumulated
// angles; drawing sorts the faces far to near and lets each face cull, shade
// and draw itself.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <vector>

#include "geom/vertex.h"
#include "scene/face.h"
#include "scene/packed_mesh.h"
#include "scene/painter_sort.h"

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

    std::int32_t vertex_count() const { return static_cast<std::int32_t>(vertices.size()); }
    std::int32_t face_count() const { return static_cast<std::int32_t>(faces.size()); }

    std::vector<geom::Vertex*> vertices;  // owned; insertion order
    std::vector<std::unique_ptr<Face>> faces;
    std::int32_t angle_x = 0, angle_y = 0, angle_z = 0;
    std::unique_ptr<geom::Vertex> origin;
    geom::Rotation rotation;

    // The viewer's loop. While an Animation lives, spin() and draw() give
    // the same pixels from a packed copy of the mesh (PackedMesh) and leave
    // the vertex and face objects as they were; when it ends, the objects
    // are brought up to date: every vertex rotated to the current angles,
    // the faces in the latest painter's order with the intensity their last
    // draw left. Nothing but spin() and draw() may be used meanwhile.
    class Animation {
    public:
        explicit Animation(Mesh& mesh) : mesh_(mesh) { mesh_.begin_animation(); }
        ~Animation() { mesh_.end_animation(); }
        Animation(const Animation&) = delete;
        Animation& operator=(const Animation&) = delete;

    private:
        Mesh& mesh_;
    };
    void begin_animation();
    void end_animation();

private:
    void free_vertices();
    // The packed copy during an animation (null otherwise, or when the mesh
    // cannot be packed), and what it has done that the objects lack.
    PackedMesh* packed();
    std::unique_ptr<PackedMesh> packed_;
    bool animating_ = false;
    bool unpackable_ = false;
    bool packed_spun_ = false;
    bool packed_drawn_ = false;
    // Scratch of sort_faces, kept so that repeated sorts allocate nothing.
    PainterSort painter_;
    std::vector<std::int32_t> depth_keys_;
    std::vector<std::uint32_t> sort_order_;
    std::vector<std::unique_ptr<Face>> sorted_faces_;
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
