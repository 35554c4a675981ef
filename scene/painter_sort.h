// The painter's order of a mesh's faces, farthest first, exactly as the
// original selection sort leaves it, ties included, in O(n log n).
//
// The selection sort: for i = 0 .. n-2, take the first position j >= i whose
// key is the largest of positions i .. n-1, and swap positions i and j. Among
// equal keys the leftmost wins, and the swap carries the element at i past
// others, so the result is not a stable sort; it depends on the starting
// order, which is the previous frame's result.
//
// Both paths below place the key values (buckets) from the highest down:
// bucket b takes the next window of count(b) positions, [s, s + count(b)),
// its members arriving in the order of the positions p_1 < p_2 < ... they
// stand at when b's turn comes (all >= s). At step s + k the member at
// p_(k+1) comes to s + k and the element there (of a lower bucket) goes to
// p_(k+1); if that lies inside the window, a later step carries it on, else
// it has landed. Elements of lower buckets thus only move forward, and only
// out of a window, to where a member of the window's bucket stood. Finding
// p_1, p_2, ... for each bucket is the whole work.
//
// The general path (any keys) records, per bucket, where its elements
// landed as it happens; when b's turn comes its members stand where they
// started or where they last landed. The landed positions are sorted
// (ranked in vector compares when few, else std::sort) and merged with the
// others, which are in order. O(n log n) in all, plus O(n + spread) for the
// buckets (a spread beyond 4n + 4096 is ranked first). Its per-element
// structures (about 24 bytes an element) are touched at random across the
// whole array, which is fast while they fit in the caches.
//
// The narrow path (kNarrowFrom items or more, keys spanning at most 65535
// values) keeps one 16-bit bucket per position and serves the buckets a
// few values (a group) at a time, working only from the front of the
// unplaced part, as the viewer's nearly sorted input allows. The width of
// a group follows the scans (1 to 64 values: see painter_sort.cpp); it is
// kept from one sort to the next, and the order does not depend on it. A
// vector scan from the first unplaced position collects every position
// holding a value of the group, ascending, until it has them all, and
// splits them by value.
// Until its turn an element stays where the scan found it, unless a window
// of its own group takes its place: then it lands where a member of the
// group stood, and a small log of the group records that. So a bucket's
// members are those found (after its window's start: the others have moved
// on) merged with those logged (one ascending run from each earlier window
// of the group, merged in turn); positions past the array never match. The
// scans re-read the band of positions a group's members spread
// over (on the viewer's spheres about 9 positions a face in all), all of it
// sequential or near the front. A scan that would take the sort past 64
// reads per element (an input far from its order) stops, and the general
// path finishes: what is left is the selection sort of the positions not
// yet placed.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <span>
#include <vector>

namespace scene {

class PainterSort {
public:
    // The lowest and highest of a set of keys.
    struct KeyRange {
        std::int32_t lo, hi;
        std::uint64_t spread() const { return static_cast<std::uint64_t>(std::int64_t{hi} - lo) + 1; }
    };

    // Below this many items the general path's structures fit in the
    // caches and it is the faster one. (From here to 2^16 items both take
    // the same time on one thread, and the narrow path hands out the order
    // as it grows, so that drawing threads can start behind it.)
    static constexpr std::size_t kNarrowFrom = std::size_t{1} << 14;

    // narrow_from: the fewest items sorted on the narrow path when their
    // keys allow it (tests choose a path with it; the order is the same).
    explicit PainterSort(std::size_t narrow_from = kNarrowFrom) : narrow_from_(narrow_from) {}

    // Reorders items (keys[i] is the key of items[i]) exactly as the
    // selection sort above would reorder items and keys together. Sizes
    // must be equal. Allocates only when n or the spread of the keys is
    // larger than for any earlier call (see reserve).
    void sort(std::span<std::uint32_t> items, std::span<const std::int32_t> keys);

    // The same, with the key of items[i] being key_of[items[i]]: every
    // item must be an index into key_of. range: the lowest and highest
    // value of key_of when the caller knows them (else a pass finds them).
    void sort_gathered(std::span<std::uint32_t> items, std::span<const std::int32_t> key_of,
                       const KeyRange* range = nullptr);

    // sort_gathered with its passes over every item (the keys' range, the
    // gathering of the keys by item) split into `parts` pieces (at most
    // kMaxParts), run by run_parts(count, job): it must call job(p) once for
    // every p in [0, count), on any threads in any order, and return when
    // all have returned. The pieces touch disjoint data; the order is the
    // same for any parts.
    static constexpr std::size_t kMaxParts = 8;
    template <class RunParts>
    void sort_gathered(std::span<std::uint32_t> items, std::span<const std::int32_t> key_of, std::size_t parts,
                       RunParts&& run_parts, const KeyRange* range = nullptr) {
        if (prepare_gathered(items, key_of, parts, run_parts, range)) finish_gathered(items);
    }

    // sort_gathered in two steps: the passes over every item, then the
    // selection itself, which can hand out the order as it grows. False
    // when there is nothing to sort (fewer than 2 items); else
    // finish_gathered must follow, with the same items, before any other
    // call.
    template <class RunParts>
    bool prepare_gathered(std::span<const std::uint32_t> items, std::span<const std::int32_t> key_of,
                          std::size_t parts, RunParts&& run_parts, const KeyRange* range = nullptr) {
        if (!begin_gathered(items.size(), parts)) return false;
        if (!range) run_parts(parts_, [&](std::size_t p) { range_part(key_of, p); });
        choose_gathered_path(items.size(), range ? *range : parts_range());
        run_parts(parts_, [&](std::size_t p) { gather_part(items, key_of, p); });
        return true;
    }
    // The same for keys known by their low 16 bits alone (key_low_of[i]:
    // the key of item i modulo 65536), given the lowest and highest of the
    // whole keys: allowed when takes_low_keys(items.size(), range), for the
    // order of those keys depends only on their differences from the
    // lowest, which the low bits give when they span at most 65535 values.
    bool takes_low_keys(std::size_t n, KeyRange range) const;
    template <class RunParts>
    bool prepare_gathered(std::span<const std::uint32_t> items, std::span<const std::uint16_t> key_low_of,
                          std::size_t parts, RunParts&& run_parts, const KeyRange& range) {
        if (!begin_gathered(items.size(), parts)) return false;
        choose_gathered_path(items.size(), range);
        run_parts(parts_, [&](std::size_t p) { gather_part(items, key_low_of, p); });
        return true;
    }
    // With `placed`, stores in it (release) how many positions from the
    // front hold their final items, each time that count grows, ending
    // with all of them: another thread that loads it (acquire) may read
    // those positions while the sort goes on behind them.
    void finish_gathered(std::span<std::uint32_t> items, std::atomic<std::uint32_t>* placed = nullptr);

    // Sets aside room for n items, so that later sorts of up to n items
    // (sort_gathered in up to `parts` parts) allocate nothing.
    void reserve(std::size_t n, std::size_t parts = 1);

private:
    static KeyRange key_range(std::span<const std::int32_t> keys);

    bool begin_gathered(std::size_t n, std::size_t parts);
    void range_part(std::span<const std::int32_t> key_of, std::size_t part);
    KeyRange parts_range() const;
    void choose_gathered_path(std::size_t n, KeyRange r);
    // Key: std::int32_t (whole keys), or std::uint16_t (their low bits, on
    // the narrow path only).
    template <class Key>
    void gather_part(std::span<const std::uint32_t> items, std::span<const Key> key_of, std::size_t part);
    void sort_general(std::span<std::uint32_t> items, std::span<const std::int32_t> keys);
    void start_narrow(std::size_t n, std::uint64_t spread);
    void finish_narrow(std::span<std::uint32_t> items, std::atomic<std::uint32_t>* placed = nullptr);
    std::uint32_t sort_narrow(std::span<std::uint32_t> items, std::uint32_t spread,
                              std::atomic<std::uint32_t>* published);
    void assign_buckets(std::span<const std::int32_t> keys);

    std::size_t narrow_from_;
    std::size_t parts_ = 1;
    std::array<KeyRange, kMaxParts> part_ranges_{};
    KeyRange range_{};
    bool narrow_now_ = false;                 // the path chosen for this sort
    std::vector<std::uint32_t> part_counts_;  // per part after the first: its counts per bucket
    std::vector<std::uint16_t> narrow_;       // per position: key - lowest key
    std::uint32_t group_width_ = 8;           // values per scan, as the last scans found best
    std::vector<std::uint32_t> counts_;       // per bucket: its elements
    std::vector<std::uint32_t> scanned_;      // one group's positions, ascending
    std::vector<std::uint32_t> by_value_;     // the same split by value, ascending within
    std::vector<std::uint32_t> landed_;       // scratch: one bucket's moved positions
    std::vector<std::uint32_t> log_at_;       // where elements of the group went
    std::vector<std::uint16_t> log_bucket_;   // and their values
    std::vector<std::int32_t> keys_;          // keys by position, for the general path

    std::vector<std::uint32_t> bucket_;      // per position: bucket of its element
    std::vector<std::uint32_t> slot_;        // per position: its element's landing slot
    std::vector<std::uint32_t> by_bucket_;   // per bucket: landing slots, then start positions
    std::vector<std::uint32_t> start_;       // per bucket: first entry in by_bucket_
    std::vector<std::uint32_t> slots_used_;  // per bucket: elements that moved
    std::vector<std::uint32_t> first_half_, second_half_;  // scratch of the counting sort
    std::vector<std::int32_t> moved_;        // scratch: one bucket's moved positions, sorted
    std::vector<std::int32_t> unmoved_;      // scratch: its other positions
    std::vector<std::uint32_t> group_;       // scratch: one bucket's positions, sorted
    std::array<std::int32_t, 64> rank_input_{};  // scratch: moved positions, padded (up to kRankLimit)
    std::vector<std::int32_t> distinct_;     // sorted distinct keys, for wide spreads
    std::uint32_t bucket_count_ = 0;
};

}  // namespace scene
