// osmesa_spin - the yardstick: Mesa's software OpenGL (OSMesa on llvmpipe)
// doing polyspin's job, so that polyspin's frame rate can be compared with
// a well-optimized general-purpose renderer on the same machine.
//
// Same mesh (read by polyspin's own reader, with polyspin's face and vertex
// normals), same projection (focal length 1024 pixels, centre column 159,
// row 99, 320x200), same spin (-2, +4, -6 degrees a frame about x, y and
// z; z turned first, then x, then y), back-face culling, one directional
// light along the view axis, flat (one normal per face) or smooth (one per
// corner) shading, a z-buffer or the painter's order (faces sorted far to
// near on the CPU every frame, no depth test). Every frame ends with
// glFinish and glReadPixels of the 320x200 picture, as polyspin's frames
// end with the copy to the screen.
//
// Usage: osmesa_spin SCENE.asc flat|smooth zbuffer|painter [FRAMES [PICTURE.ppm]]
// Prints: frames per second over FRAMES frames (default 1000) after 20
// frames of warm-up. llvmpipe uses every core unless LP_NUM_THREADS says
// otherwise. With PICTURE.ppm, the last frame is written there, to check
// that the job is the same.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/osmesa.h>
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <numeric>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/asc_reader.h"
#include "app/scene_stream.h"
#include "geom/trig.h"
#include "scene/mesh.h"

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 200;
constexpr double kFocal = 1024.0;
constexpr double kDistance = 4096.0;

struct Model {
    // Smooth: shared corners with their vertex normals, drawn by index.
    // Flat: three unshared corners per face, each with the face normal.
    std::vector<float> points;
    std::vector<float> normals;
    std::vector<GLuint> corner_index;  // 3 per face
    std::size_t faces = 0;
};

bool load(const char* path, bool smooth, Model& model) {
    std::filebuf file;
    if (!file.open(path, std::ios::in | std::ios::binary)) return false;
    scene::Mesh mesh(0, 0, 4096);
    std::string header_token;
    std::ostringstream echo, warnings;
    app::SceneStream stream(file);
    app::read_asc_scene(stream, mesh, header_token, app::ReaderOutput{echo, warnings, true});
    mesh.build_vertex_normals();
    std::unordered_map<const geom::Vertex*, GLuint> index;
    // polyspin's view space has +y up and +z away from the viewer; OpenGL's
    // eye looks down -z, so z is mirrored.
    auto add = [&](const geom::Vertex& point, const geom::Vertex& normal) {
        model.points.insert(model.points.end(),
                            {float(point.model_x), float(point.model_y), float(-point.model_z)});
        model.normals.insert(model.normals.end(),
                             {float(normal.model_x), float(normal.model_y), float(-normal.model_z)});
        return static_cast<GLuint>(model.points.size() / 3 - 1);
    };
    for (const auto& f : mesh.faces) {
        for (const geom::Vertex* c : {f->corner_a, f->corner_b, f->corner_c}) {
            if (!smooth) {
                model.corner_index.push_back(add(*c, *f->face_normal));
                continue;
            }
            auto it = index.find(c);
            if (it == index.end()) {
                it = index.emplace(c, add(*c, c->vertex_normal ? *c->vertex_normal : *f->face_normal)).first;
            }
            model.corner_index.push_back(it->second);
        }
    }
    model.faces = mesh.faces.size();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: osmesa_spin SCENE.asc flat|smooth zbuffer|painter [FRAMES]\n");
        return 1;
    }
    const bool smooth = std::strcmp(argv[2], "smooth") == 0;
    const bool painter = std::strcmp(argv[3], "painter") == 0;
    const int frames = argc > 4 ? std::atoi(argv[4]) : 1000;
    Model model;
    if (!load(argv[1], smooth, model)) {
        std::fprintf(stderr, "osmesa_spin: cannot read %s\n", argv[1]);
        return 1;
    }

    OSMesaContext context = OSMesaCreateContextExt(OSMESA_RGBA, painter ? 0 : 24, 0, 0, nullptr);
    std::vector<unsigned char> buffer(kWidth * kHeight * 4);
    if (!context || !OSMesaMakeCurrent(context, buffer.data(), GL_UNSIGNED_BYTE, kWidth, kHeight)) {
        std::fprintf(stderr, "osmesa_spin: no OSMesa context\n");
        return 1;
    }

    // Window column = 1024 x / z + 159 (pixel centres at +0.5), window row
    // counted from the bottom = 200 - (99 - 1024 y / z) - 1.
    glViewport(0, 0, kWidth, kHeight);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    const double near_plane = 16.0, far_plane = 65536.0;
    const double s = near_plane / kFocal;
    glFrustum((-159.5) * s, (kWidth - 159.5) * s, (99.5 - kHeight) * s, 99.5 * s, near_plane, far_plane);
    glMatrixMode(GL_MODELVIEW);

    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glFrontFace(GL_CW);  // mirrored z turns the outward winding around
    if (!painter) glEnable(GL_DEPTH_TEST);
    glShadeModel(smooth ? GL_SMOOTH : GL_FLAT);
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    glEnable(GL_NORMALIZE);
    const GLfloat light_position[] = {0.0f, 0.0f, 1.0f, 0.0f};  // along the view axis
    const GLfloat white[] = {1.0f, 1.0f, 1.0f, 1.0f};
    const GLfloat dark[] = {0.1f, 0.1f, 0.1f, 1.0f};
    glLoadIdentity();
    glLightfv(GL_LIGHT0, GL_POSITION, light_position);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, white);
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, dark);
    const GLfloat colour[] = {0.6f, 0.4f, 0.6f, 1.0f};
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE, colour);
    glClearColor(0, 0, 0, 1);

    // The mesh lives in buffer objects, uploaded once.
    GLuint buffers[3];
    glGenBuffers(3, buffers);
    glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(model.points.size() * sizeof(float)),
                 model.points.data(), GL_STATIC_DRAW);
    glVertexPointer(3, GL_FLOAT, 0, nullptr);
    glBindBuffer(GL_ARRAY_BUFFER, buffers[1]);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(model.normals.size() * sizeof(float)),
                 model.normals.data(), GL_STATIC_DRAW);
    glNormalPointer(GL_FLOAT, 0, nullptr);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_NORMAL_ARRAY);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[2]);

    // The z-buffer draws the faces in file order; the painter's order sorts
    // them by mean depth every frame and uploads the index list again.
    std::vector<GLuint> indices = model.corner_index;
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indices.size() * sizeof(GLuint)),
                 indices.data(), GL_STATIC_DRAW);
    std::vector<std::uint32_t> order(model.faces);
    std::iota(order.begin(), order.end(), 0u);
    std::vector<float> depth(model.faces);

    std::vector<unsigned char> pixels(kWidth * kHeight * 4);
    double ax = 0, ay = 0, az = 0;
    auto frame = [&] {
        ax += -2;
        ay += 4;
        az += -6;
        glClear(GL_COLOR_BUFFER_BIT | (painter ? 0 : GL_DEPTH_BUFFER_BIT));
        glLoadIdentity();
        glTranslated(0, 0, -kDistance);
        // z first, then x, then y on the points: M = Ry Rx Rz (mirrored z
        // turns the x and y rotations the other way).
        glRotated(-ay, 0, 1, 0);
        glRotated(-ax, 1, 0, 0);
        glRotated(az, 0, 0, 1);
        if (painter) {
            GLfloat m[16];
            glGetFloatv(GL_MODELVIEW_MATRIX, m);
            for (std::size_t f = 0; f < model.faces; ++f) {
                float z = 0;
                for (int k = 0; k < 3; ++k) {
                    const float* p = &model.points[model.corner_index[f * 3 + k] * 3];
                    z += m[2] * p[0] + m[6] * p[1] + m[10] * p[2];
                }
                depth[f] = z;  // more negative is farther
            }
            std::sort(order.begin(), order.end(),
                      [&](std::uint32_t a, std::uint32_t b) { return depth[a] < depth[b]; });
            for (std::size_t i = 0; i < model.faces; ++i) {
                for (int k = 0; k < 3; ++k) indices[i * 3 + k] = model.corner_index[order[i] * 3 + k];
            }
            glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indices.size() * sizeof(GLuint)),
                         indices.data(), GL_STREAM_DRAW);
        }
        glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(indices.size()), GL_UNSIGNED_INT, nullptr);
        glFinish();
        glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    };
    for (int i = 0; i < 20; ++i) frame();
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) frame();
    const auto t1 = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(t1 - t0).count();
    std::printf("%.1f\n", frames / seconds);
    if (argc > 5) {
        // Rows bottom to top in OpenGL, top to bottom in the file.
        if (std::FILE* f = std::fopen(argv[5], "wb")) {
            std::fprintf(f, "P6\n%d %d\n255\n", kWidth, kHeight);
            for (int y = kHeight - 1; y >= 0; --y) {
                for (int x = 0; x < kWidth; ++x) std::fwrite(&pixels[(y * kWidth + x) * 4], 1, 3, f);
            }
            std::fclose(f);
        }
    }
    OSMesaDestroyContext(context);
    return 0;
}
