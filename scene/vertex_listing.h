// VertexListing: a mesh's vertices in insertion order, and their owner.
// A vertex may be listed more than once (inserted twice); each distinct
// vertex is freed once, when the listing is destroyed or reset. One
// pointer per entry, as a plain vector of pointers would hold.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "geom/vertex.h"

namespace scene {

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
    void push_back(geom::Vertex* v) { list_.push_back(v); }
    void reserve(std::size_t n) { list_.reserve(n); }
    std::size_t capacity() const { return list_.capacity(); }
    std::size_t size() const { return list_.size(); }
    bool empty() const { return list_.empty(); }

    geom::Vertex* operator[](std::size_t i) const { return list_[i]; }
    geom::Vertex* at(std::size_t i) const { return list_.at(i); }
    geom::Vertex* front() const { return list_.front(); }
    geom::Vertex* back() const { return list_.back(); }
    const_iterator begin() const { return list_.begin(); }
    const_iterator end() const { return list_.end(); }
    // The entries, for comparisons and lookups.
    const std::vector<geom::Vertex*>& pointers() const { return list_; }

    // Exchanges the entries (and so the vertices owned) of two listings.
    void swap(VertexListing& other) noexcept { list_.swap(other.list_); }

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
    std::vector<geom::Vertex*> list_;
};

}  // namespace scene
