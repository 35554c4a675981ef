// VertexListing: a mesh's vertices in insertion order, and their owner.
// A vertex may be listed more than once (inserted twice); each distinct
// vertex is freed once, when the listing is destroyed or reset. One
// pointer per entry, as a plain vector of pointers would hold.
//
// A mesh in its compact store (scene/compact_mesh.h) has no vertex objects
// yet: every access but reset() first has the owning mesh build them, so
// that nothing sees the listing before it is complete.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "geom/vertex.h"

namespace scene {

class Mesh;
// Builds the mesh's vertex and face objects from its compact store
// (scene/mesh.cpp).
void materialize_mesh(Mesh& mesh);

class VertexListing {
public:
    using const_iterator = std::vector<geom::Vertex*>::const_iterator;

    VertexListing() = default;
    ~VertexListing() { reset(); }
    VertexListing(const VertexListing&) = delete;
    VertexListing& operator=(const VertexListing&) = delete;

    // Appends v and takes ownership of it (shared with its other entries
    // when it is listed already). Throws only when the storage must grow:
    // with reserve() done first, it cannot fail.
    void push_back(geom::Vertex* v) { ready(); list_.push_back(v); }
    void reserve(std::size_t n) { ready(); list_.reserve(n); }
    std::size_t capacity() const { ready(); return list_.capacity(); }
    std::size_t size() const { ready(); return list_.size(); }
    bool empty() const { ready(); return list_.empty(); }

    geom::Vertex* operator[](std::size_t i) const { ready(); return list_[i]; }
    geom::Vertex* at(std::size_t i) const { ready(); return list_.at(i); }
    geom::Vertex* front() const { ready(); return list_.front(); }
    geom::Vertex* back() const { ready(); return list_.back(); }
    const_iterator begin() const { ready(); return list_.begin(); }
    const_iterator end() const { ready(); return list_.end(); }
    // The entries, for comparisons and lookups.
    const std::vector<geom::Vertex*>& pointers() const { ready(); return list_; }

    // Exchanges the entries (and so the vertices owned) of two listings.
    void swap(VertexListing& other) {
        ready();
        other.ready();
        list_.swap(other.list_);
    }

    // The mesh whose compact store stands in for the objects while
    // *compact is true (both outlive the listing).
    void bind(Mesh* owner, const bool* compact) {
        owner_ = owner;
        compact_ = compact;
    }

    // Frees every distinct vertex once and empties the listing. Sorted in
    // place: this runs in destructors, also while out of memory, so it
    // must not allocate.
    void reset() noexcept {
        std::sort(list_.begin(), list_.end());
        const auto end = std::unique(list_.begin(), list_.end());
        for (auto it = list_.begin(); it != end; ++it) delete *it;
        list_.clear();
    }

private:
    void ready() const {
        if (compact_ && *compact_) materialize_mesh(*owner_);
    }
    std::vector<geom::Vertex*> list_;
    Mesh* owner_ = nullptr;
    const bool* compact_ = nullptr;
};

}  // namespace scene
