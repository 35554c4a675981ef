#include "scene/painter_sort.h"

#include <algorithm>
#include <cassert>
#include <utility>

namespace scene {
namespace {

// Keys whose spread (max - min + 1) is at most this many per element, plus
// a constant, get one bucket per key value; wider spreads are ranked first.
constexpr std::uint64_t kDirectPerItem = 4;
constexpr std::uint64_t kDirectExtra = 4096;

constexpr std::uint32_t kEndOfList = 0xFFFFFFFFu;

// Sorts a few positions without data-dependent branches: each one's rank is
// the count of smaller ones (positions are distinct).
void rank_sort(const std::uint32_t* in, std::uint32_t count, std::uint32_t* out) {
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t v = in[i];
        std::uint32_t rank = 0;
        for (std::uint32_t j = 0; j < count; ++j) rank += in[j] < v;
        out[rank] = v;
    }
}

}  // namespace

void PainterSort::reserve(std::size_t n) {
    for (auto* v : {&bucket_, &by_bucket_, &landing_position_, &landing_next_, &moved_, &group_}) {
        v->reserve(n + 1);
    }
    distinct_.reserve(n);
    const std::size_t buckets = kDirectPerItem * n + kDirectExtra + 1;
    start_.reserve(buckets);
    landings_.reserve(buckets);
}

void PainterSort::assign_buckets(std::span<const std::int32_t> keys) {
    const std::size_t n = keys.size();
    std::int32_t lo = keys[0], hi = keys[0];
    for (const std::int32_t k : keys) {
        lo = std::min(lo, k);
        hi = std::max(hi, k);
    }
    const std::uint64_t spread = static_cast<std::uint64_t>(std::int64_t{hi} - lo) + 1;
    bucket_.resize(n);
    if (spread <= kDirectPerItem * n + kDirectExtra) {
        bucket_count_ = static_cast<std::uint32_t>(spread);
        for (std::size_t i = 0; i < n; ++i) {
            bucket_[i] = static_cast<std::uint32_t>(keys[i]) - static_cast<std::uint32_t>(lo);
        }
    } else {
        distinct_.assign(keys.begin(), keys.end());
        std::sort(distinct_.begin(), distinct_.end());
        distinct_.erase(std::unique(distinct_.begin(), distinct_.end()), distinct_.end());
        bucket_count_ = static_cast<std::uint32_t>(distinct_.size());
        for (std::size_t i = 0; i < n; ++i) {
            bucket_[i] = static_cast<std::uint32_t>(
                std::lower_bound(distinct_.begin(), distinct_.end(), keys[i]) - distinct_.begin());
        }
    }
    // Counting sort of the starting positions by bucket, ascending within.
    start_.assign(bucket_count_ + 1, 0);
    for (std::size_t i = 0; i < n; ++i) ++start_[bucket_[i] + 1];
    for (std::uint32_t b = 0; b < bucket_count_; ++b) start_[b + 1] += start_[b];
    landings_.assign(bucket_count_, 0);  // fill cursors for now
    by_bucket_.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t b = bucket_[i];
        by_bucket_[start_[b] + landings_[b]++] = static_cast<std::uint32_t>(i);
    }
    std::fill(landings_.begin(), landings_.end(), kEndOfList);
}

void PainterSort::sort(std::span<std::uint32_t> items, std::span<std::int32_t> keys) {
    assert(items.size() == keys.size());
    const std::size_t n = items.size();
    if (n < 2) return;
    assign_buckets(keys);
    landing_position_.clear();
    landing_next_.clear();
    moved_.resize(n);
    group_.resize(n + 1);

    // The buckets are placed from the highest down; bucket b fills the
    // window [placed, placed + count). Before that, the elements standing
    // in the window that are not in bucket b were carried forward by the
    // selection steps of the higher buckets ... (see the header). What
    // matters here: every element of bucket b either still stands at its
    // starting position (exactly those starting at or after `placed`) or
    // was carried to a position recorded in its bucket's landing list when
    // it arrived there. A landing stays valid while that position still
    // holds an element of the same bucket.
    std::uint32_t placed = 0;
    for (std::uint32_t b = bucket_count_; b-- > 0;) {
        const std::uint32_t count = start_[b + 1] - start_[b];
        if (count == 0) continue;
        const std::uint32_t window_end = placed + count;
        // Members that never moved: a suffix of the starting positions.
        const std::uint32_t* first = by_bucket_.data() + start_[b];
        const std::uint32_t* last = first + count;
        const std::uint32_t* unmoved = std::lower_bound(first, last, placed);
        // Members that moved: the valid landings.
        std::uint32_t moved_count = 0;
        for (std::uint32_t r = landings_[b]; r != kEndOfList; r = landing_next_[r]) {
            const std::uint32_t y = landing_position_[r];
            moved_[moved_count] = y;
            moved_count += bucket_[y] == b;
        }
        assert(moved_count == static_cast<std::uint32_t>(unmoved - first));
        if (moved_count == 0 && *unmoved == placed && last[-1] == window_end - 1) {
            placed = window_end;  // already in place, in order
            continue;
        }
        // The members' positions in ascending order.
        std::uint32_t* positions = group_.data();
        const std::uint32_t* m = moved_.data();
        if (moved_count > 1) {
            if (moved_count <= 64) {
                rank_sort(moved_.data(), moved_count, group_.data() + count - moved_count + 1);
                m = group_.data() + count - moved_count + 1;
            } else {
                std::sort(moved_.data(), moved_.data() + moved_count);
            }
        }
        {
            const std::uint32_t* u = unmoved;
            const std::uint32_t* m_end = m + moved_count;
            std::uint32_t* out = positions;
            while (u < last && m < m_end) {
                const bool take_u = *u < *m;
                *out++ = take_u ? *u : *m;
                u += take_u;
                m += !take_u;
            }
            while (u < last) *out++ = *u++;
            while (m < m_end) *out++ = *m++;
        }
        // The selection steps of the window: the member at positions[j]
        // comes to placed + j, and the element there (of a lower bucket)
        // takes its position; it lands for good once that is past the
        // window, else a later step of this window carries it on.
        for (std::uint32_t j = 0; j < count; ++j) {
            const std::uint32_t x = placed + j;
            const std::uint32_t p = positions[j];
            if (p == x) continue;
            std::swap(items[x], items[p]);
            std::swap(keys[x], keys[p]);
            const std::uint32_t lower = bucket_[x];
            bucket_[x] = b;
            bucket_[p] = lower;
            if (p >= window_end) {
                landing_position_.push_back(p);
                landing_next_.push_back(landings_[lower]);
                landings_[lower] = static_cast<std::uint32_t>(landing_position_.size() - 1);
            }
        }
        placed = window_end;
    }
}

}  // namespace scene
