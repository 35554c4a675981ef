// The static scene objects, defined in one place so that their order is
// fixed: mesh_list is built first and destroyed last.
#include "scene/mesh.h"
#include "scene/scene_axes.h"

namespace scene {

SceneAxes::SceneAxes()
    : origin(std::make_unique<geom::Vertex>(0, 0, 0)),
      light(std::make_unique<geom::Vertex>(0, 0, 1)),
      eye(std::make_unique<geom::Vertex>(0, 0, 1)) {}

MeshList mesh_list;
SceneAxes scene_axes;

}  // namespace scene
