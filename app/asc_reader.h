// Reader of the text scene files a 3D modelling package exported (.asc).
//
// It hunts keywords word by word, echoes every vertex and face it reads, and
// feeds the mesh: Mesh::add_vertex per vertex record, then Mesh::add_face
// (colour 1) per face record. It never rewinds.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "app/scene_stream.h"
#include "formats/model.h"
#include "scene/mesh.h"

namespace app {

struct ReaderOutput {
    std::ostream& out;   // the echo and the end-of-file messages
    std::ostream& err;   // warnings and invalid-scene messages
    bool quiet = false;  // leave out the per-vertex and per-face echo lines
    bool echo = true;    // false: no echo at all (the end-of-file messages stay)
};

// Which object of the scene, and how its coordinates reach the mesh.
struct SceneChoice {
    // The object to read, counting from 1. Object n > 1: the words up to
    // and including the n-th one that begins with "Tri-mesh" are skipped
    // first, and the scene is read from there as usual; a scene with fewer
    // such words is invalid (status 4).
    std::int32_t object = 1;
    // Scale and centre the coordinates so that the mesh fills the screen.
    // The echo still shows the file's coordinates, truncated as always; the
    // mesh receives, once the whole vertex list is read, each vertex's
    // offset from the centre of the bounding box scaled so that the
    // farthest vertex lies kFitRadius away (computed in double precision
    // from the single-precision values read, truncated toward zero).
    bool fit = false;
    // Every mesh object in turn, from the first: after each object's faces
    // the words up to the next one that begins with "Tri-mesh" are passed
    // over, and the end of the file there is the normal end.
    bool all = false;
};

// Bounding radius of a fitted mesh: like the bundled samples, it fills the
// 200 rows at the viewer's distance of 4096 at every angle without leaving
// them, and keeps every offset far below the rotation's limit of 32768.
constexpr double kFitRadius = 380.0;

// Reads the vertex and face lists of the first object (or the chosen one).
// header_token is the word buffer of the four header scans (empty at
// first).
//
// Ends the run by throwing ExitRequest: status 2 when the file ends during a
// keyword hunt (after printing that hunt's message to out), status 4 for an
// invalid scene (a number beyond 32 bits, a face index outside the declared
// vertices, fewer objects than chosen; message on err) before the offending
// record is echoed.
void read_asc_scene(SceneStream& stream, scene::Mesh& mesh, std::string& header_token,
                    const ReaderOutput& io, const SceneChoice& choice = {});

// The same reading (same checks, messages and echo), into model: one
// object per mesh object read, named after its "Named object:" line, with
// the coordinates as read (single precision, not truncated) and the face
// corners as read. choice.fit is not applied.
void read_asc_model(SceneStream& stream, formats::Model& model, std::string& header_token,
                    const ReaderOutput& io, const SceneChoice& choice = {});

}  // namespace app
