/*
 * Converts between the engine's Model and the mesh files read and written by the Assimp library.
 * Importing reads and validates the file and records which meshes have a vertex per corner. It
 * then triangulates, gathers every node's accumulated transform for each mesh, checks indices and
 * coordinates, and joins corners that share a position when the mesh had none shared. Finally it
 * emits one MeshObject per instance, in viewer axes with corners reordered. Exporting builds an
 * aiScene with one mesh, material and child node for each object that has faces. The exporter's
 * file writes go through StagedIOSystem into an OutputSet, limited to the output path and its
 * companion file.
 */
#include "formats/foreign.h"

#include <assimp/BaseImporter.h>
#include <assimp/Exporter.hpp>
#include <assimp/IOStream.hpp>
#include <assimp/IOSystem.hpp>
#include <assimp/Importer.hpp>
#include <assimp/material.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstring>
#include <memory>

namespace formats {
namespace {

// tolower is given the char as unsigned char, because a negative char value is outside its defined
// range.
std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The extension of a file name, lower case, without the dot ("" if none).
std::string extension_of(const std::string& path) {
    const auto slash = path.rfind('/');
    const auto dot = path.rfind('.');
    // A dot before the last slash belongs to a directory. So "dir.v1/model" has no extension,
    // while "scene.OBJ" gives "obj".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    return lower(path.substr(dot + 1));
}

// The file's point in the viewer's axes.
Point to_viewer(const aiVector3D& v, UpAxis up) {
    if (up == UpAxis::z) return {v.x, v.z, v.y};
    return {v.x, v.y, -v.z};
}

// This is the inverse of to_viewer: swapping y and z twice, or negating z twice, gives back the
// file's point.
aiVector3D from_viewer(const Point& p, UpAxis up) {
    if (up == UpAxis::z) return {p[0], p[2], p[1]};
    return {p[0], p[1], -p[2]};
}

// --- Joining corners by position -----------------------------------------

// A position's key: its three coordinates' bit patterns, -0 taken as +0 so
// that equal positions join.
std::array<std::uint32_t, 3> position_key(const aiVector3D& v) {
    const float c[3] = {v.x, v.y, v.z};
    std::array<std::uint32_t, 3> key{};
    // -0.0f compares equal to 0.0f and is replaced by it, so both zeros give one bit pattern.
    // check_mesh has already rejected NaN and infinities.
    for (int k = 0; k < 3; ++k) key[k] = std::bit_cast<std::uint32_t>(c[k] == 0.0f ? 0.0f : c[k]);
    return key;
}

std::uint64_t hash_key(const std::array<std::uint32_t, 3>& k) {
    // The first two coordinates are packed into 64 bits and multiplied, then the third is mixed
    // in. The final fold moves high bits down, because only the low bits pick a slot.
    std::uint64_t h = (std::uint64_t{k[0]} << 32 | k[1]) * 0x9E3779B97F4A7C15ull;
    h ^= (h >> 29) + std::uint64_t{k[2]} * 0xC2B2AE3D27D4EB4Full;
    return h ^ (h >> 32);
}

// The mesh's points, and for each of its vertices the point it became.
struct JoinedMesh {
    std::vector<aiVector3D> points;
    // This is indexed by the mesh's vertex number, and each value is an index into points.
    std::vector<std::uint32_t> point_of;
};

// Every vertex used by at most one face corner: the library made a vertex
// per corner (STL always, other formats as imported).
bool corners_unshared(const aiMesh& mesh) {
    std::vector<bool> used(mesh.mNumVertices, false);
    for (unsigned f = 0; f < mesh.mNumFaces; ++f) {
        const aiFace& face = mesh.mFaces[f];
        for (unsigned i = 0; i < face.mNumIndices; ++i) {
            const unsigned v = face.mIndices[i];
            // An out-of-range index is skipped here; check_mesh rejects it later.
            if (v >= mesh.mNumVertices) continue;
            if (used[v]) return false;
            used[v] = true;
        }
    }
    return true;
}

// An open-addressing table of first occurrences: 3.9 million corners of a
// big STL join in a fraction of a second.
JoinedMesh join_by_position(const aiMesh& mesh, bool unshared) {
    JoinedMesh joined;
    const std::size_t n = mesh.mNumVertices;
    joined.point_of.resize(n);
    // A mesh that already shares vertices is kept as it is: the points are copied, and each vertex
    // maps to itself.
    if (!unshared) {
        joined.points.assign(mesh.mVertices, mesh.mVertices + n);
        for (std::size_t v = 0; v < n; ++v) joined.point_of[v] = static_cast<std::uint32_t>(v);
        return joined;
    }
    // The capacity is a power of two of at least 2n, so the mask in place of a modulo works and
    // the table stays at most half full. For example, n = 100 gives 256.
    std::size_t capacity = 16;
    while (capacity < 2 * n) capacity *= 2;
    constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;
    // The table holds point numbers; keys is indexed by point number, in step with points.
    std::vector<std::uint32_t> table(capacity, kEmpty);  // point numbers
    std::vector<std::array<std::uint32_t, 3>> keys;
    for (std::size_t v = 0; v < n; ++v) {
        const auto key = position_key(mesh.mVertices[v]);
        std::size_t slot = hash_key(key) & (capacity - 1);
        while (table[slot] != kEmpty && keys[table[slot]] != key) slot = (slot + 1) & (capacity - 1);
        if (table[slot] == kEmpty) {
            // On a first occurrence the new point number is the current count, so points and keys
            // grow together.
            table[slot] = static_cast<std::uint32_t>(joined.points.size());
            joined.points.push_back(mesh.mVertices[v]);
            keys.push_back(key);
        }
        // A repeated position maps to the point made by its first corner. If corners 0 and 3
        // coincide, point_of[3] equals point_of[0].
        joined.point_of[v] = table[slot];
    }
    return joined;
}

// --- Reading -----------------------------------------------------------

// A node that shows a mesh: its transform from the root, and its name.
struct Instance {
    aiMatrix4x4 transform;
    std::string node_name;
};

void collect_instances(const aiNode& node, const aiMatrix4x4& parent,
                       std::vector<std::vector<Instance>>& instances) {
    // The node's own transform is applied to a point first, then its parent's, up to the root.
    const aiMatrix4x4 transform = parent * node.mTransformation;
    for (unsigned i = 0; i < node.mNumMeshes; ++i) {
        // A mesh index beyond the scene's meshes is ignored.
        if (node.mMeshes[i] < instances.size()) {
            instances[node.mMeshes[i]].push_back({transform, node.mName.C_Str()});
        }
    }
    for (unsigned c = 0; c < node.mNumChildren; ++c) {
        if (node.mChildren[c] != nullptr) collect_instances(*node.mChildren[c], transform, instances);
    }
}

std::optional<Rgb> diffuse_of(const aiScene& scene, const aiMesh& mesh) {
    // Without a material the colour stays unset, and export then falls back to the first ramp hue.
    if (mesh.mMaterialIndex >= scene.mNumMaterials) return std::nullopt;
    aiColor4D colour;
    if (scene.mMaterials[mesh.mMaterialIndex]->Get(AI_MATKEY_COLOR_DIFFUSE, colour) != AI_SUCCESS) {
        return std::nullopt;
    }
    // Alpha is dropped; only red, green and blue are kept.
    return Rgb{colour.r, colour.g, colour.b};
}

// Checks the faces' indices and the coordinates; false with a reason.
bool check_mesh(const aiMesh& mesh, unsigned number, std::string& error) {
    for (unsigned v = 0; v < mesh.mNumVertices; ++v) {
        const aiVector3D& p = mesh.mVertices[v];
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) {
            // Mesh numbers in messages count from 1, while vertex and face numbers count from 0.
            error = "mesh " + std::to_string(number + 1) + ": vertex " + std::to_string(v) +
                    " has a coordinate that is not a finite number";
            return false;
        }
    }
    for (unsigned f = 0; f < mesh.mNumFaces; ++f) {
        const aiFace& face = mesh.mFaces[f];
        for (unsigned i = 0; i < face.mNumIndices; ++i) {
            if (face.mIndices[i] >= mesh.mNumVertices) {
                error = "mesh " + std::to_string(number + 1) + ": face " + std::to_string(f) +
                        " refers to vertex " + std::to_string(face.mIndices[i]) + " of " +
                        std::to_string(mesh.mNumVertices);
                return false;
            }
        }
    }
    return true;
}

// The mesh's name, else its node's, else "meshN" after its number.
MeshObject place(const aiScene& scene, const aiMesh& mesh, unsigned number, const JoinedMesh& joined,
                 const Instance& instance, UpAxis up) {
    const aiMatrix4x4& transform = instance.transform;
    MeshObject object;
    object.name = mesh.mName.length > 0 ? mesh.mName.C_Str() : instance.node_name;
    if (object.name.empty()) object.name = "mesh" + std::to_string(number + 1);
    object.colour = diffuse_of(scene, mesh);
    object.points.reserve(joined.points.size());
    // Every joined point is moved by this instance's transform, then mapped to viewer axes.
    for (const aiVector3D& p : joined.points) object.points.push_back(to_viewer(transform * p, up));
    // Both axis mappings mirror, which reverses the corners; a mirroring
    // transform reverses them once more.
    const bool mirrored = transform.Determinant() < 0;
    object.faces.reserve(mesh.mNumFaces);
    for (unsigned f = 0; f < mesh.mNumFaces; ++f) {
        const aiFace& face = mesh.mFaces[f];
        // Points and lines are not faces; triangulation left no polygon.
        if (face.mNumIndices != 3) continue;
        const auto a = static_cast<std::int32_t>(joined.point_of[face.mIndices[0]]);
        const auto b = static_cast<std::int32_t>(joined.point_of[face.mIndices[1]]);
        const auto c = static_cast<std::int32_t>(joined.point_of[face.mIndices[2]]);
        // For example, a transform with determinant 1 gives (a, c, b), and a mirroring one keeps
        // (a, b, c).
        object.faces.push_back(mirrored ? Triangle{a, b, c} : Triangle{a, c, b});
    }
    return object;
}

// --- Writing -----------------------------------------------------------

// A file the exporter writes, kept in memory (exporters seek) and handed to
// the output set when closed.
class StagedStream final : public Assimp::IOStream {
public:
    StagedStream(OutputSet& outputs, int file) : outputs_(outputs), file_(file) {}
    // Closing hands the bytes to the output set. A seek past the end with no later write is padded
    // with zero bytes first.
    ~StagedStream() override {
        if (position_ > bytes_.size()) bytes_.resize(position_);
        outputs_.write(file_, bytes_.data(), bytes_.size());
    }

    // Reading always yields nothing; Open only hands out streams for writing.
    size_t Read(void*, size_t, size_t) override { return 0; }
    size_t Write(const void* data, size_t size, size_t count) override {
        const std::size_t n = size * count;
        // The buffer grows to fit, so a write after a seek past the end zero-fills the gap.
        // Writing 3 items of 4 bytes stores 12 bytes.
        if (position_ + n > bytes_.size()) bytes_.resize(position_ + n);
        if (n > 0) std::memcpy(bytes_.data() + position_, data, n);
        position_ += n;
        // This reports every item as written.
        return count;
    }
    aiReturn Seek(size_t offset, aiOrigin origin) override {
        std::size_t base = 0;
        if (origin == aiOrigin_CUR) base = position_;
        if (origin == aiOrigin_END) base = bytes_.size();
        // Beyond the end is allowed (the glb writer leaves room for its
        // headers first); the gap reads as zero bytes once written past.
        position_ = base + offset;
        return aiReturn_SUCCESS;
    }
    size_t Tell() const override { return position_; }
    size_t FileSize() const override { return bytes_.size(); }
    void Flush() override {}

private:
    OutputSet& outputs_;
    int file_;
    std::vector<char> bytes_;
    std::size_t position_ = 0;
};

// Every file the exporter opens goes to the output set; it may write only
// the output and its companions.
class StagedIOSystem final : public Assimp::IOSystem {
public:
    // error refers to the caller's string, which records the first refused or failed open.
    StagedIOSystem(OutputSet& outputs, std::vector<std::string> allowed, std::string& error)
        : outputs_(outputs), allowed_(std::move(allowed)), error_(error) {}

    // Existence is checked on the real file system, not among the staged files.
    bool Exists(const char* path) const override { return ::access(path, F_OK) == 0; }
    char getOsSeparator() const override { return '/'; }
    Assimp::IOStream* Open(const char* path, const char* mode) override {
        if (std::strchr(mode, 'w') == nullptr) return nullptr;
        // Paths are compared as exact strings against the output and its companions.
        if (std::find(allowed_.begin(), allowed_.end(), path) == allowed_.end()) {
            error_ = std::string("the exporter asked to write an unexpected file ") + path;
            return nullptr;
        }
        const int file = outputs_.open(path, error_);
        // A negative file number is treated as failure, and the exporter gets no stream.
        if (file < 0) return nullptr;
        // The stream is deleted in Close; its destructor delivers the bytes.
        return new StagedStream(outputs_, file);
    }
    void Close(Assimp::IOStream* stream) override { delete stream; }

private:
    OutputSet& outputs_;
    std::vector<std::string> allowed_;
    std::string& error_;
};

std::string stem_of(const std::string& path) {
    const auto slash = path.rfind('/');
    const auto dot = path.rfind('.');
    // Without an extension the whole path is the stem: "out/scene.obj" gives "out/scene", and
    // "dir.v1/model" stays whole.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path;
    return path.substr(0, dot);
}

aiMesh* make_mesh(const MeshObject& o, unsigned material, UpAxis up) {
    // The mesh is held by unique_ptr while it is filled and released only at the end. The scene
    // that takes it then frees the arrays allocated with new[].
    auto mesh = std::make_unique<aiMesh>();
    mesh->mName = aiString(o.name);
    mesh->mMaterialIndex = material;
    mesh->mPrimitiveTypes = aiPrimitiveType_TRIANGLE;
    mesh->mNumVertices = static_cast<unsigned>(o.points.size());
    mesh->mVertices = new aiVector3D[o.points.size()];
    for (std::size_t v = 0; v < o.points.size(); ++v) mesh->mVertices[v] = from_viewer(o.points[v], up);
    mesh->mNumFaces = static_cast<unsigned>(o.faces.size());
    mesh->mFaces = new aiFace[o.faces.size()];
    for (std::size_t f = 0; f < o.faces.size(); ++f) {
        const Triangle& t = o.faces[f];
        aiFace& face = mesh->mFaces[f];
        face.mNumIndices = 3;
        // Corners are written as t[0], t[2], t[1], which undoes the swap made on import for an
        // unmirrored transform.
        face.mIndices = new unsigned[3]{static_cast<unsigned>(t[0]), static_cast<unsigned>(t[2]),
                                        static_cast<unsigned>(t[1])};
    }
    return mesh.release();
}

}  // namespace

bool recognises(const std::string& path) {
    Assimp::Importer importer;
    const std::string ext = extension_of(path);
    // The extension is tried first. Otherwise each importer is asked whether it can read the file,
    // with the content check flag set.
    if (!ext.empty() && importer.IsExtensionSupported("." + ext)) return true;
    for (std::size_t i = 0; i < importer.GetImporterCount(); ++i) {
        const Assimp::BaseImporter* reader = importer.GetImporter(i);
        if (reader != nullptr && reader->CanRead(path, importer.GetIOHandler(), true)) return true;
    }
    return false;
}

bool import_model(const std::string& path, UpAxis up, ForeignModel& result, std::string& error) {
    Assimp::Importer importer;
    // Only validation runs during the read, so the corners can be judged before triangulation
    // changes them.
    const aiScene* scene = importer.ReadFile(path, aiProcess_ValidateDataStructure);
    // Whether each mesh came with a vertex per corner is judged before the
    // triangulation, which shares corners within each polygon it splits.
    std::vector<bool> unshared;
    if (scene != nullptr) {
        for (unsigned m = 0; m < scene->mNumMeshes; ++m) unshared.push_back(corners_unshared(*scene->mMeshes[m]));
        // Triangulation may fail and return null, which the next test handles.
        scene = importer.ApplyPostProcessing(aiProcess_Triangulate);
    }
    if (scene == nullptr) {
        error = importer.GetErrorString();
        if (error.empty()) error = "the library cannot read it";
        return false;
    }
    if (scene->mNumMeshes == 0) {
        error = "the file holds no mesh";
        return false;
    }
    std::vector<std::vector<Instance>> instances(scene->mNumMeshes);
    if (scene->mRootNode != nullptr) collect_instances(*scene->mRootNode, aiMatrix4x4(), instances);
    // The result is cleared so that objects from an earlier call do not remain.
    result = {};
    for (unsigned m = 0; m < scene->mNumMeshes; ++m) {
        const aiMesh& mesh = *scene->mMeshes[m];
        if (!check_mesh(mesh, m, error)) return false;
        const JoinedMesh joined = join_by_position(mesh, m < unshared.size() && unshared[m]);
        // A mesh that no node shows is still placed once, with the identity transform and no node
        // name.
        if (instances[m].empty()) instances[m].push_back({aiMatrix4x4(), {}});
        // first_instance[m] is the index of mesh m's first object, and its instances follow in
        // order. With two instances of mesh 0 and one of mesh 1, it holds {0, 2}.
        result.first_instance.push_back(result.model.objects.size());
        for (const Instance& instance : instances[m]) {
            result.model.objects.push_back(place(*scene, mesh, m, joined, instance, up));
        }
    }
    return true;
}

std::string export_format(const std::string& path) {
    const std::string ext = extension_of(path);
    if (ext == "obj") return "obj";
    if (ext == "stl") return "stlb";
    if (ext == "ply") return "plyb";
    if (ext == "gltf") return "gltf2";
    if (ext == "glb") return "glb2";
    // An empty string marks an extension with no export format.
    return {};
}

std::vector<std::string> companion_files(const std::string& path) {
    const std::string ext = extension_of(path);
    // The obj exporter also writes a material file, and the gltf exporter a binary buffer, next to
    // the output.
    if (ext == "obj") return {stem_of(path) + ".mtl"};
    if (ext == "gltf") return {stem_of(path) + ".bin"};
    return {};
}

bool export_model(const Model& model, const std::string& path, const std::string& format,
                  UpAxis up, OutputSet& outputs, std::string& error) {
    std::vector<const MeshObject*> objects;
    for (const MeshObject& o : model.objects) {
        // Objects without faces are left out, so names "objectN" and "colourN" count only the
        // objects kept.
        if (!o.faces.empty()) objects.push_back(&o);
    }
    if (objects.empty()) {
        error = "nothing to write: no object has a face";
        return false;
    }
    auto scene = std::make_unique<aiScene>();
    const auto n = static_cast<unsigned>(objects.size());
    // This flag marks the scene as sharing vertices between faces, as make_mesh builds them.
    scene->mFlags = AI_SCENE_FLAGS_NON_VERBOSE_FORMAT;
    scene->mNumMeshes = n;
    // The trailing () zero-fills the arrays, so each slot is null until it is filled.
    scene->mMeshes = new aiMesh*[n]();
    scene->mNumMaterials = n;
    scene->mMaterials = new aiMaterial*[n]();
    scene->mRootNode = new aiNode("root");
    scene->mRootNode->mNumChildren = n;
    scene->mRootNode->mChildren = new aiNode*[n]();
    for (unsigned i = 0; i < n; ++i) {
        const MeshObject& o = *objects[i];
        const std::string name = o.name.empty() ? "object" + std::to_string(i + 1) : o.name;
        scene->mMeshes[i] = make_mesh(o, i, up);
        scene->mMeshes[i]->mName = aiString(name);
        auto* material = new aiMaterial();
        scene->mMaterials[i] = material;
        const aiString material_name("colour" + std::to_string(i + 1));
        material->AddProperty(&material_name, AI_MATKEY_NAME);
        // An object without a colour gets the first ramp hue.
        const Rgb c = o.colour ? *o.colour : Rgb{ramp_hues()[0][0], ramp_hues()[0][1], ramp_hues()[0][2]};
        const aiColor3D diffuse(c[0], c[1], c[2]);
        material->AddProperty(&diffuse, 1, AI_MATKEY_COLOR_DIFFUSE);
        auto* node = new aiNode(name);
        node->mParent = scene->mRootNode;
        node->mNumMeshes = 1;
        node->mMeshes = new unsigned[1]{i};
        scene->mRootNode->mChildren[i] = node;
    }
    std::vector<std::string> allowed = companion_files(path);
    allowed.push_back(path);
    std::string io_error;
    Assimp::Exporter exporter;
    // The exporter takes ownership of the IO system and frees it.
    exporter.SetIOHandler(new StagedIOSystem(outputs, allowed, io_error));
    if (exporter.Export(scene.get(), format, path) != AI_SUCCESS) {
        // The IO system's message is preferred, since it names the refused or failed file.
        error = !io_error.empty() ? io_error : exporter.GetErrorString();
        if (error.empty()) error = "the library could not write it";
        return false;
    }
    // A refused or failed file open still fails the export even when the exporter reports success.
    if (!io_error.empty()) {
        error = io_error;
        return false;
    }
    return true;
}

}  // namespace formats
