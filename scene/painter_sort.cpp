#include "scene/painter_sort.h"

#include <algorithm>
#include <cassert>
#include <climits>
#include <utility>

#include "fixed/vector_clones.h"

namespace scene {
namespace {

// Keys whose spread (max - min + 1) is at most this many per element, plus
// a constant, get one bucket per key value; wider spreads are ranked first.
constexpr std::uint64_t kDirectPerItem = 4;
constexpr std::uint64_t kDirectExtra = 4096;

constexpr std::uint32_t kNoSlot = 0xFFFFFFFFu;

constexpr std::uint32_t kRankLimit = 64;  // more moved members take std::sort
constexpr std::uint32_t kRankLanes = 8;

// Sorts a few distinct positions (below 2^31) without data-dependent
// branches: each one's rank is the count of smaller ones. `padded` holds
// the positions followed by INT32_MAX up to a multiple of kRankLanes, so
// that the count runs in whole vectors.
POLYSPIN_VECTOR_CLONES
void rank_sort(const std::int32_t* __restrict padded, std::uint32_t count, std::uint32_t padded_count,
               std::int32_t* __restrict out) {
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::int32_t v = padded[i];
        std::int32_t rank = 0;
        for (std::uint32_t j = 0; j < padded_count; ++j) rank += padded[j] < v;
        out[rank] = v;
    }
}

// Merges two ascending runs of distinct positions (below 2^31) into out,
// from both ends at once: the smaller half from the fronts, the larger from
// the backs. Each comparison waits on the one before it in its own half
// only, so the halves overlap. Each run is given with room for a sentinel
// on either side: a[-1] and a[n] (and b's) are written here.
void merge(std::int32_t* a, std::uint32_t na, std::int32_t* b, std::uint32_t nb, std::uint32_t* out) {
    a[-1] = b[-1] = INT32_MIN;
    a[na] = b[nb] = INT32_MAX;
    const std::uint32_t n = na + nb;
    const std::int32_t* fa = a;
    const std::int32_t* fb = b;
    const std::int32_t* ba = a + na - 1;
    const std::int32_t* bb = b + nb - 1;
    std::uint32_t* front = out;
    std::uint32_t* back = out + n - 1;
    for (std::uint32_t k = 0; k < n / 2; ++k) {
        const bool front_a = *fa < *fb;
        *front++ = static_cast<std::uint32_t>(front_a ? *fa : *fb);
        fa += front_a;
        fb += !front_a;
        const bool back_a = *ba > *bb;
        *back-- = static_cast<std::uint32_t>(back_a ? *ba : *bb);
        ba -= back_a;
        bb -= !back_a;
    }
    if (n % 2) *front = static_cast<std::uint32_t>(std::min(*fa, *fb));
}

}  // namespace

void PainterSort::reserve(std::size_t n) {
    for (auto* v : {&bucket_, &by_bucket_, &slot_, &group_}) v->reserve(n + 1);
    moved_.reserve(n + 2);
    unmoved_.reserve(n + 2);
    distinct_.reserve(n);
    const std::size_t buckets = kDirectPerItem * n + kDirectExtra + 1;
    for (auto* v : {&start_, &slots_used_, &first_half_, &second_half_}) v->reserve(buckets);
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
    // The two halves of the array are counted and placed side by side with
    // counters of their own: neighbours often share a bucket, and one
    // counter would make every step wait for the last.
    const std::size_t half = n / 2;
    const std::uint32_t* bucket = bucket_.data();
    first_half_.assign(bucket_count_, 0);
    second_half_.assign(bucket_count_, 0);
    std::uint32_t* first = first_half_.data();
    std::uint32_t* second = second_half_.data();
    for (std::size_t i = 0; i < half; ++i) {
        ++first[bucket[i]];
        ++second[bucket[half + i]];
    }
    for (std::size_t i = 2 * half; i < n; ++i) ++second[bucket[i]];
    start_.resize(bucket_count_ + 1);
    std::uint32_t at = 0;
    for (std::uint32_t b = 0; b < bucket_count_; ++b) {
        start_[b] = at;
        const std::uint32_t in_first = first[b];
        first[b] = at;  // now the halves' fill cursors
        at += in_first;
        const std::uint32_t in_second = second[b];
        second[b] = at;
        at += in_second;
    }
    start_[bucket_count_] = at;
    by_bucket_.resize(n);
    std::uint32_t* out = by_bucket_.data();
    for (std::size_t i = 0; i < half; ++i) {
        out[first[bucket[i]]++] = static_cast<std::uint32_t>(i);
        out[second[bucket[half + i]]++] = static_cast<std::uint32_t>(half + i);
    }
    for (std::size_t i = 2 * half; i < n; ++i) out[second[bucket[i]]++] = static_cast<std::uint32_t>(i);
    slots_used_.assign(bucket_count_, 0);
}

void PainterSort::sort(std::span<std::uint32_t> items, std::span<const std::int32_t> keys) {
    assert(items.size() == keys.size());
    const std::size_t n = items.size();
    if (n < 2) return;
    assign_buckets(keys);
    slot_.assign(n, kNoSlot);
    moved_.resize(n + 2);
    unmoved_.resize(n + 2);
    group_.resize(n + 1);

    std::uint32_t* const item = items.data();
    std::uint32_t* const bucket = bucket_.data();
    std::uint32_t* const slot = slot_.data();
    std::uint32_t* const by_bucket = by_bucket_.data();
    std::uint32_t* const slots_used = slots_used_.data();
    const std::uint32_t* const start = start_.data();

    std::uint32_t placed = 0;
    for (std::uint32_t b = bucket_count_; b-- > 0;) {
        const std::uint32_t count = start[b + 1] - start[b];
        if (count == 0) continue;
        const std::uint32_t window_end = placed + count;
        // Members that moved are named by their slots, which hold where they
        // landed; those that never moved stand where they started, after the
        // ones that did.
        std::uint32_t* const list = by_bucket + start[b];
        const std::uint32_t moved_count = slots_used[b];
        const std::uint32_t* unmoved = list + moved_count;
        const std::uint32_t* const last = list + count;
        if (moved_count == 0 && *unmoved == placed && last[-1] == window_end - 1) {
            placed = window_end;  // already in place, in order
            continue;
        }
        // The members' positions in ascending order: the moved ones sorted
        // (ranked, when there are few), then merged with the others, which
        // are in order already.
        const std::uint32_t* positions = unmoved;
        if (moved_count > 0) {
            const std::uint32_t unmoved_count = count - moved_count;
            std::int32_t* moved = moved_.data() + 1;  // room for the merge's sentinels
            if (moved_count <= kRankLimit) {
                const std::uint32_t padded_count = (moved_count + kRankLanes - 1) / kRankLanes * kRankLanes;
                std::int32_t* padded = rank_input_.data();
                for (std::uint32_t k = 0; k < moved_count; ++k) padded[k] = static_cast<std::int32_t>(list[k]);
                for (std::uint32_t k = moved_count; k < padded_count; ++k) padded[k] = INT32_MAX;
                rank_sort(padded, moved_count, padded_count, moved);
            } else {
                for (std::uint32_t k = 0; k < moved_count; ++k) moved[k] = static_cast<std::int32_t>(list[k]);
                std::sort(moved, moved + moved_count);
            }
            std::int32_t* still = unmoved_.data() + 1;
            for (std::uint32_t k = 0; k < unmoved_count; ++k) still[k] = static_cast<std::int32_t>(unmoved[k]);
            merge(still, unmoved_count, moved, moved_count, group_.data());
            positions = group_.data();
        }
        // The selection steps of the window: the member at positions[j]
        // comes to placed + j, and the element there (of a lower bucket)
        // goes to positions[j]. Past the window it has landed for this
        // bucket's turn; inside it, a later step carries it on.
        for (std::uint32_t j = 0; j < count; ++j) {
            const std::uint32_t x = placed + j;
            const std::uint32_t p = positions[j];
            if (p == x) continue;
            std::swap(item[x], item[p]);
            const std::uint32_t lower = bucket[x];
            std::uint32_t s = slot[x];
            bucket[p] = lower;
            if (p >= window_end) {
                const std::uint32_t next = slots_used[lower];
                const bool first_landing = s == kNoSlot;
                s = first_landing ? next : s;
                slots_used[lower] = next + first_landing;
                by_bucket[start[lower] + s] = p;
            }
            slot[p] = s;
        }
        placed = window_end;
    }
}

}  // namespace scene
