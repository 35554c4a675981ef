// The scene file of the reader's worked example and its exact echo.
#pragma once

// Scene text with four vertices and two faces, mixing fractional, negative and whole coordinates;
// face 0 carries flags and face 1 has none.
inline constexpr const char* kWorkedExample =
    "Scene with one object\n"
    "Vertices: 4  Faces: 2\n"
    "Vertex list:\n"
    "Vertex 0:  X: -120.75  Y: 0.5  Z: 300.0\n"
    "Vertex 1:  X: 120.0  Y: -0.99  Z: 300.0\n"
    "Vertex 2:  X: 0.0  Y: 180.25  Z: -45.9\n"
    "Vertex 3:  X: 7  Y: 8  Z: 9\n"
    "Face list:\n"
    "Face 0:  A:0 B:1 C:2  flags: 3\n"
    "Face 1:  A:2 B:3 C:0\n";

// The expected echo: each coordinate is cut toward zero rather than rounded (-120.75 gives -120,
// -0.99 gives 0, -45.9 gives -45), and face lines show only the three indices, never the flags.
inline constexpr const char* kWorkedEcho =
    "Found string: Vertices:\n"
    "Object has 4 vertices\n"
    "Found string: Faces:\n"
    "Object has 2 faces\n"
    "\n"
    "Vertex data:\n"
    "Vertex 0:      -120        0      300\n"
    "Vertex 1:       120        0      300\n"
    "Vertex 2:         0      180      -45\n"
    "Vertex 3:         7        8        9\n"
    "\n"
    "Found string: Face\n"
    "Found string: list:\n"
    "\n"
    "Facial data:\n"
    "Face 0:         0        1        2\n"
    "Face 1:         2        3        0\n";
