// The fixed vectors every face is lit and culled against, and the static
// list of meshes. Both are built at start-up and destroyed at exit,
// scene_axes before mesh_list.
#pragma once

#include <memory>

#include "geom/vertex.h"

namespace scene {

// Unit vectors (local offsets) that never turn with a mesh: a normal's dot
// product with light or eye is its local_z.
struct SceneAxes {
    SceneAxes();
    std::unique_ptr<geom::Vertex> origin;  // (0, 0, 0)
    std::unique_ptr<geom::Vertex> light;   // (0, 0, 1)
    std::unique_ptr<geom::Vertex> eye;     // (0, 0, 1)
};

extern SceneAxes scene_axes;

}  // namespace scene
