// The binary mesh file: a compact, fast-loading form of a mesh.
//
// Layout (every number a signed 32-bit two's-complement little-endian
// integer, whatever the host):
//
//   header, 27 bytes
//     0   19  identifying text; ours is kMeshSignature. Readers ignore it,
//             so files from any writer load.
//     19   4  vertex_count
//     23   4  face_count
//   vertex_count vertex records, 12 bytes each, from byte 27:
//     model_x, model_y, model_z (unrotated offsets from the mesh origin)
//   face_count face records, 20 bytes each, from byte 27 + 12 * vertex_count:
//     index of corner_a, corner_b, corner_c, face_normal, then colour
//
// The counts sit at offsets 19 and 23, not on 4-byte boundaries. Indices
// refer to the first entry of the vertex array that holds the vertex; a
// vertex missing from the array is written as -1. Face normals and vertex
// normals travel as ordinary vertices.
//
// Mesh::save and Mesh::load (declared in scene/mesh.h) read and write it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace scene {

constexpr std::size_t kMeshHeaderBytes = 27;
constexpr std::size_t kMeshSignatureBytes = 19;
constexpr std::size_t kMeshVertexCountOffset = 19;
constexpr std::size_t kMeshFaceCountOffset = 23;
constexpr std::size_t kMeshVertexRecordBytes = 12;
constexpr std::size_t kMeshFaceRecordBytes = 20;

// The 19 bytes our writer puts at the start of every mesh file: readable
// text, then CR LF (a file that went through a text-mode copy no longer
// matches) and Ctrl-Z (a DOS "type" stops before the binary part).
inline constexpr char kMeshSignatureText[] = "polyspin mesh v1\r\n\x1a";
static_assert(sizeof kMeshSignatureText - 1 == kMeshSignatureBytes);
inline constexpr std::string_view kMeshSignature{kMeshSignatureText, kMeshSignatureBytes};

// True when bytes start with kMeshSignature.
constexpr bool has_mesh_signature(std::string_view bytes) {
    return bytes.substr(0, kMeshSignatureBytes) == kMeshSignature;
}

}  // namespace scene
