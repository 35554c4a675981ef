// The compact store of a mesh: what Mesh keeps, instead of vertex and face
// objects, while it has only been built (add_vertex, add_face) and viewed
// (face modes set alike, vertex normals built once, spun, drawn). Every
// listed vertex is then an unrotated point hanging from one origin, so its
// model offsets are all there is to store; the objects are built from these
// arrays when something asks for them (Mesh::materialize).
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace scene {

// A face: its corners and its normal as indices into the listed vertices.
struct CompactFace {
    std::uint32_t a, b, c;
    std::uint32_t normal;
    std::int32_t colour;
};

// No vertex normal.
constexpr std::uint32_t kNoVertexNormal = 0xFFFFFFFFu;

// A view of the store, for packing.
struct CompactView {
    std::span<const std::array<std::int32_t, 3>> model;  // every listed vertex, in listing order
    // The vertex normal's index for the vertices before it (shorter than
    // model: the vertices past its end have none).
    std::span<const std::uint32_t> vertex_normal;
    std::span<const CompactFace> faces;
    std::array<std::int32_t, 3> origin;  // the origin's world position
    std::int32_t shade_mode = 0, cull_mode = 0;
    bool two_sided = false;
};

}  // namespace scene
