// Reader of the text scene files a 3D modelling package exported (.asc).
//
// It hunts keywords word by word, echoes every vertex and face it reads, and
// feeds the mesh: Mesh::add_vertex per vertex record, then Mesh::add_face
// (colour 1) per face record. It never rewinds.
#pragma once

#include <iosfwd>
#include <string>

#include "app/scene_stream.h"
#include "scene/mesh.h"

namespace app {

struct ReaderOutput {
    std::ostream& out;   // the echo and the end-of-file messages
    std::ostream& err;   // warnings and invalid-scene messages
    bool quiet = false;  // leave out the per-vertex and per-face echo lines
};

// Reads the vertex and face lists of the first object. header_token is the
// word buffer of the four header scans (empty at first).
//
// Ends the run by throwing ExitRequest: status 2 when the file ends during a
// keyword hunt (after printing that hunt's message to out), status 4 for an
// invalid scene (a number beyond 32 bits, a face index outside the declared
// vertices; message on err) before the offending record is echoed.
void read_asc_scene(SceneStream& stream, scene::Mesh& mesh, std::string& header_token,
                    const ReaderOutput& io);

}  // namespace app
