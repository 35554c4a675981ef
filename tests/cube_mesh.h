// A cube of side 200 around its origin, wound so that every face normal
// points out of the solid: vertex i sits at x = +100 when bit 0 of i is set
// (else -100), y by bit 1, z by bit 2.
#pragma once

#include <cstdint>

#include "scene/mesh.h"

inline void add_cube(scene::Mesh& mesh, std::int32_t colour = 1) {
    for (int i = 0; i < 8; ++i) {
        mesh.add_vertex(i & 1 ? 100 : -100, i & 2 ? 100 : -100, i & 4 ? 100 : -100);
    }
    static constexpr int kFaces[12][3] = {
        {0, 2, 1}, {1, 2, 3},  // -z
        {4, 5, 6}, {5, 7, 6},  // +z
        {0, 4, 2}, {2, 4, 6},  // -x
        {1, 3, 5}, {3, 7, 5},  // +x
        {0, 1, 4}, {1, 5, 4},  // -y
        {2, 6, 3}, {3, 6, 7},  // +y
    };
    for (const auto& f : kFaces) mesh.add_face(f[0], f[1], f[2], colour);
}
