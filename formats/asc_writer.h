// The text scene format written as the 1993 exports lay it out: one object
// after another, each "Named object:", "Tri-mesh, Vertices: N     Faces: M",
// the vertex list and the face list, lines ending in CR LF.
#pragma once

#include <string>

#include "formats/model.h"

namespace formats {

// The whole scene text. Coordinates are written as the shortest decimal
// text that reads back to the same single-precision value; every edge is
// marked visible ("AB:1 BC:1 CA:1"). A quotation mark in a name becomes an
// apostrophe and a blank an underscore; an object without a name is called "ObjectNN" after its
// number.
std::string asc_text(const Model& model);

}  // namespace formats
