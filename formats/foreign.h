// Models in the common formats (Wavefront OBJ, STL, PLY, glTF 2.0,
// Collada, OFF, binary 3DS and whatever else the Open Asset Import Library
// reads; OBJ, STL, PLY and glTF 2.0 written), converted to and from Model.
//
// Axes: those files are taken as right-handed, +Y up, front towards +Z;
// a point (x, y, z) there is (x, y, -z) in the viewer's axes and a face
// (a, b, c) there is (a, c, b) here, so that outward stays outward. With
// UpAxis::z the file is Z-up with its front towards -Y: (x, y, z) there is
// (x, z, y) here, corners reversed likewise. Writing applies the inverse.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "formats/model.h"
#include "formats/output_set.h"

namespace formats {

enum class UpAxis { y, z };

// True when an importer of the library takes the file: by the end of its
// name, then by its content (the library's own tests).
bool recognises(const std::string& path);

struct ForeignModel {
    // One object per node instance of each mesh, meshes in the library's
    // order, each mesh's instances in the order of a depth-first walk of the
    // node tree (a mesh no node shows: once, untransformed). Points in the
    // viewer's axes with the node transforms applied.
    Model model;
    // Per mesh of the library: its object placed by its first instance.
    std::vector<std::size_t> first_instance;
};

// Reads path (triangulated; corners that the library returns unshared are
// joined by position). False with the library's reason (or ours: a face
// index outside its mesh, a coordinate that is not finite, no mesh) in
// error.
bool import_model(const std::string& path, UpAxis up, ForeignModel& result, std::string& error);

// The library's format for an output name's extension (.obj, .stl, .ply,
// .gltf, .glb, any case); empty when it has none.
std::string export_format(const std::string& path);

// Names of the files written beside path besides path itself (the .mtl of
// an OBJ, the .bin of a .gltf).
std::vector<std::string> companion_files(const std::string& path);

// Writes model to path in format (export_format's), every file through
// outputs. Names and colours go as far as the format has them: one mesh
// and one material (its diffuse colour) per object. False with a reason.
bool export_model(const Model& model, const std::string& path, const std::string& format,
                  UpAxis up, OutputSet& outputs, std::string& error);

}  // namespace formats
