// FaceList: a mesh's faces, owned, in the mesh's current order. A vector of
// unique pointers to the outside; like VertexListing, every access first has
// a mesh in its compact store build its objects.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "scene/face.h"
#include "scene/vertex_listing.h"

namespace scene {

class FaceList {
public:
    using Faces = std::vector<std::unique_ptr<Face>>;
    using iterator = Faces::iterator;
    using const_iterator = Faces::const_iterator;

    FaceList() = default;
    FaceList(const FaceList&) = delete;
    FaceList& operator=(const FaceList&) = delete;

    iterator begin() { ready(); return list_.begin(); }
    iterator end() { ready(); return list_.end(); }
    const_iterator begin() const { ready(); return list_.begin(); }
    const_iterator end() const { ready(); return list_.end(); }
    std::size_t size() const { ready(); return list_.size(); }
    bool empty() const { ready(); return list_.empty(); }
    std::unique_ptr<Face>& operator[](std::size_t i) { ready(); return list_[i]; }
    const std::unique_ptr<Face>& operator[](std::size_t i) const { ready(); return list_[i]; }
    std::unique_ptr<Face>& front() { ready(); return list_.front(); }
    std::unique_ptr<Face>& back() { ready(); return list_.back(); }
    void push_back(std::unique_ptr<Face> f) { ready(); list_.push_back(std::move(f)); }
    void reserve(std::size_t n) { ready(); list_.reserve(n); }
    void resize(std::size_t n) { ready(); list_.resize(n); }
    void clear() { ready(); list_.clear(); }
    // The vector itself.
    Faces& objects() { ready(); return list_; }
    void swap(Faces& other) { ready(); list_.swap(other); }

    // Frees every face without building anything: for destructors.
    void release() noexcept { list_.clear(); }

    // As VertexListing::bind.
    void bind(Mesh* owner, const bool* compact) {
        owner_ = owner;
        compact_ = compact;
    }

private:
    void ready() const {
        if (compact_ && *compact_) materialize_mesh(*owner_);
    }
    Faces list_;
    Mesh* owner_ = nullptr;
    const bool* compact_ = nullptr;
};

}  // namespace scene
