#include "scene/painter_sort.h"

#include <algorithm>
#include <cassert>
#include <climits>
#include <type_traits>
#include <utility>

#include "fixed/vector_clones.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace scene {
namespace {

// Keys whose spread (max - min + 1) is at most this many per element, plus
// a constant, get one bucket per key value; wider spreads are ranked first.
constexpr std::uint64_t kDirectPerItem = 4;
constexpr std::uint64_t kDirectExtra = 4096;

constexpr std::uint32_t kNoSlot = 0xFFFFFFFFu;

// The narrow path: from narrow_from elements on (see the header), keys
// whose spread is at most kNarrowSpread (and within the direct limit above)
// become 16-bit buckets, and the buckets are served a group of values at
// a time from one scan of the array.
constexpr std::uint32_t kNarrowSpread = 0xFFFF;  // 0xFFFF itself marks the padding
constexpr std::uint16_t kPadding = 0xFFFF;
constexpr std::uint32_t kEnd = 0xFFFFFFFFu;        // past every position
constexpr std::uint32_t kScanChunk = 16;          // positions per step of the scan
// A group is group_width_ values, at most kGroupWidth. A wide group scans
// the band its members spread over once for many values, but more of its
// members move within the group before their turn (a landing costs more
// than a position found); a narrow one scans the band more often. The
// width follows the scans: it doubles after a scan that read more than
// kWidenAbove positions per member found, and halves after one that read
// fewer than kNarrowBelow (about 2 values on the viewer's spheres, spinning
// a few degrees a frame, and 32 when they spin 16 times as fast).
constexpr std::uint32_t kGroupWidth = 64;
constexpr std::uint64_t kWidenAbove = 16;
constexpr std::uint64_t kNarrowBelow = 5;
// A group's lists hold its members plus this: an end mark after each
// value's run, and room for the scan's whole chunks.
constexpr std::uint32_t kGroupRoom = kGroupWidth + kScanChunk;
// The scans of one sort may read at most this many positions per element,
// plus a constant; a sort that would read more finishes on the general path.
constexpr std::uint64_t kScanPerItem = 64;
constexpr std::uint64_t kScanExtra = 1u << 16;

// Items ahead at which the gathering of the keys asks for one.
constexpr std::size_t kGatherAhead = 160;

// Selection steps ahead at which the narrow path asks for a member's item.
constexpr std::uint32_t kPrefetchAhead = 48;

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

#if defined(__SSE2__)
// For each byte value: the indices of its set bits, ascending, then their
// count at [8].
constexpr std::array<std::array<std::uint8_t, 9>, 256> kSetBits = [] {
    std::array<std::array<std::uint8_t, 9>, 256> table{};
    for (std::uint32_t v = 0; v < 256; ++v) {
        std::uint8_t count = 0;
        for (std::uint8_t bit = 0; bit < 8; ++bit) {
            if (v >> bit & 1) table[v][count++] = bit;
        }
        table[v][8] = count;
    }
    return table;
}();
#endif

// Appends to out[found..] the positions from `from` on whose bucket lies in
// [low, low + width), ascending, until `want` positions are found in all or
// the scan has read `limit` positions. Returns the positions read. bucket
// holds kScanChunk entries of kPadding past the last position, and out has
// room for everything found.
std::uint64_t collect(const std::uint16_t* bucket, std::uint32_t from, std::uint64_t limit, std::uint16_t low,
                      std::uint16_t width, std::uint32_t want, std::uint32_t* out, std::uint32_t& found) {
    std::uint32_t at = from;
    std::uint32_t got = found;
#if defined(__SSE2__)
    // Lanes compared as signed after a shift by 0x8000: bucket - low below
    // width, unsigned.
    const __m128i offset = _mm_set1_epi16(static_cast<short>(low));
    const __m128i flip = _mm_set1_epi16(static_cast<short>(0x8000));
    const __m128i bound = _mm_set1_epi16(static_cast<short>(width ^ 0x8000u));
    while (got < want && at - from < limit) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bucket + at));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bucket + at + 8));
        const __m128i in_a = _mm_cmplt_epi16(_mm_xor_si128(_mm_sub_epi16(a, offset), flip), bound);
        const __m128i in_b = _mm_cmplt_epi16(_mm_xor_si128(_mm_sub_epi16(b, offset), flip), bound);
        const auto mask = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(in_a, in_b)));
        // Each half's found positions, written as eight lanes whatever
        // their count (the lanes past the count are overwritten or never
        // read).
        for (const std::uint32_t half : {0u, 8u}) {
            const std::uint32_t bits = (mask >> half) & 0xFF;
            const __m128i index = _mm_unpacklo_epi8(
                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kSetBits[bits].data())), _mm_setzero_si128());
            const __m128i base = _mm_set1_epi32(static_cast<int>(at + half));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + got),
                             _mm_add_epi32(_mm_unpacklo_epi16(index, _mm_setzero_si128()), base));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + got + 4),
                             _mm_add_epi32(_mm_unpackhi_epi16(index, _mm_setzero_si128()), base));
            got += kSetBits[bits][8];
        }
        at += kScanChunk;
    }
#else
    while (got < want && at - from < limit) {
        for (std::uint32_t k = 0; k < kScanChunk; ++k) {
            out[got] = at + k;
            got += static_cast<std::uint16_t>(bucket[at + k] - low) < width;
        }
        at += kScanChunk;
    }
#endif
    found = got;
    return at - from;
}

}  // namespace

PainterSort::KeyRange PainterSort::key_range(std::span<const std::int32_t> keys) {
    KeyRange r{keys[0], keys[0]};
    for (const std::int32_t k : keys) {
        r.lo = std::min(r.lo, k);
        r.hi = std::max(r.hi, k);
    }
    return r;
}

namespace {

bool narrow_path(std::uint64_t spread, std::size_t n, std::size_t narrow_from) {
    return n >= narrow_from && spread <= kNarrowSpread && spread <= kDirectPerItem * n + kDirectExtra;
}

}  // namespace

void PainterSort::sort(std::span<std::uint32_t> items, std::span<const std::int32_t> keys) {
    assert(items.size() == keys.size());
    const std::size_t n = items.size();
    if (n < 2) return;
    const KeyRange r = key_range(keys);
    if (!narrow_path(r.spread(), n, narrow_from_)) {
        sort_general(items, keys);
        return;
    }
    start_narrow(n, r.spread());
    const std::int32_t* const key = keys.data();
    std::uint16_t* const bucket = narrow_.data();
    std::uint32_t* const count = counts_.data();
    for (std::size_t i = 0; i < n; ++i) {
        const auto b = static_cast<std::uint16_t>(static_cast<std::uint32_t>(key[i]) - static_cast<std::uint32_t>(r.lo));
        bucket[i] = b;
        ++count[b];
    }
    finish_narrow(items);
}

void PainterSort::sort_gathered(std::span<std::uint32_t> items, std::span<const std::int32_t> key_of,
                                const KeyRange* range) {
    sort_gathered(
        items, key_of, 1, [](std::size_t parts, const auto& job) {
            for (std::size_t p = 0; p < parts; ++p) job(p);
        },
        range);
}

bool PainterSort::begin_gathered(std::size_t n, std::size_t parts) {
    if (n < 2) return false;
    parts_ = std::clamp<std::size_t>(parts, 1, kMaxParts);
    return true;
}

void PainterSort::range_part(std::span<const std::int32_t> key_of, std::size_t part) {
    const std::size_t n = key_of.size();
    const auto slice = key_of.subspan(n * part / parts_, n * (part + 1) / parts_ - n * part / parts_);
    part_ranges_[part] = slice.empty() ? KeyRange{INT32_MAX, INT32_MIN} : key_range(slice);
}

PainterSort::KeyRange PainterSort::parts_range() const {
    KeyRange r = part_ranges_[0];
    for (std::size_t p = 1; p < parts_; ++p) {
        r.lo = std::min(r.lo, part_ranges_[p].lo);
        r.hi = std::max(r.hi, part_ranges_[p].hi);
    }
    return r;
}

void PainterSort::choose_gathered_path(std::size_t n, KeyRange r) {
    // The range of every key of key_of holds that of the items' keys; a
    // wider range maps them to the same order.
    range_ = r;
    narrow_now_ = narrow_path(r.spread(), n, narrow_from_);
    if (narrow_now_) {
        start_narrow(n, r.spread());
        part_counts_.assign((parts_ - 1) * counts_.size(), 0);
    } else {
        keys_.resize(n);
    }
}

bool PainterSort::takes_low_keys(std::size_t n, KeyRange range) const {
    return n >= 2 && narrow_path(range.spread(), n, narrow_from_);
}

template <class Key>
void PainterSort::gather_part(std::span<const std::uint32_t> items, std::span<const Key> key_of, std::size_t part) {
    const std::size_t n = items.size();
    const std::size_t begin = n * part / parts_, end = n * (part + 1) / parts_;
    const Key* const key = key_of.data();
    const std::uint32_t* const item = items.data();
    if constexpr (std::is_same_v<Key, std::int32_t>) {
        if (!narrow_now_) {
            for (std::size_t i = begin; i < end; ++i) keys_[i] = key[item[i]];
            return;
        }
    } else {
        assert(narrow_now_);
    }
    // A bucket is the key's difference from the lowest, modulo 65536 (all
    // below 65536 on this path): the same from whole keys and low bits.
    const auto lo = static_cast<std::uint32_t>(range_.lo);
    std::uint16_t* const bucket = narrow_.data();
    std::uint32_t* const count = part == 0 ? counts_.data() : part_counts_.data() + (part - 1) * counts_.size();
    // The keys are read in the order's sequence, scattered over key_of:
    // each is asked for kGatherAhead items early.
    auto take = [&](std::size_t i) {
        const auto b = static_cast<std::uint16_t>(static_cast<std::uint32_t>(key[item[i]]) - lo);
        bucket[i] = b;
        ++count[b];
    };
    const std::size_t ahead = end - std::min(end - begin, kGatherAhead);
    std::size_t i = begin;
    for (; i < ahead; ++i) {
        __builtin_prefetch(key + item[i + kGatherAhead]);
        take(i);
    }
    for (; i < end; ++i) take(i);
}

template void PainterSort::gather_part(std::span<const std::uint32_t>, std::span<const std::int32_t>, std::size_t);
template void PainterSort::gather_part(std::span<const std::uint32_t>, std::span<const std::uint16_t>, std::size_t);

void PainterSort::finish_gathered(std::span<std::uint32_t> items, std::atomic<std::uint32_t>* placed) {
    if (!narrow_now_) {
        sort_general(items, keys_);
    } else {
        const std::size_t spread = counts_.size();
        for (std::size_t p = 1; p < parts_; ++p) {
            const std::uint32_t* const part = part_counts_.data() + (p - 1) * spread;
            for (std::size_t b = 0; b < spread; ++b) counts_[b] += part[b];
        }
        finish_narrow(items, placed);
    }
    if (placed) placed->store(static_cast<std::uint32_t>(items.size()), std::memory_order_release);
}

void PainterSort::start_narrow(std::size_t n, std::uint64_t spread) {
    narrow_.resize(n + kScanChunk);
    std::fill(narrow_.begin() + static_cast<std::ptrdiff_t>(n), narrow_.end(), kPadding);
    counts_.assign(spread, 0);
}

void PainterSort::finish_narrow(std::span<std::uint32_t> items, std::atomic<std::uint32_t>* published) {
    const std::size_t n = items.size();
    const std::uint32_t placed = sort_narrow(items, static_cast<std::uint32_t>(counts_.size()), published);
    if (placed < n) {
        // The rest is the selection sort of the positions not yet placed.
        keys_.resize(n - placed);
        for (std::size_t i = placed; i < n; ++i) keys_[i - placed] = narrow_[i];
        sort_general(items.subspan(placed), keys_);
    }
}

namespace {

// positions[0 .. count) in ascending order (below).
void sort_landed(std::uint32_t* positions, std::uint32_t count, std::uint32_t* scratch);

// Positions list[0 .. size) (ascending) into by_value, each value v of the
// group [low, low + kGroupWidth) to its run from first[v - low] on, in the
// same order. Four positions a step: each takes its value's cursor plus the
// step's earlier positions of that value, so that a cursor waits on its
// last store once a step rather than once a position (runs of one value
// are common, and that wait is the loop's cost).
void split_by_value(const std::uint32_t* list, std::uint32_t size, const std::uint16_t* bucket, std::uint32_t low,
                    const std::uint32_t* first, std::uint32_t* by_value) {
    std::array<std::uint32_t, kGroupWidth> cursor;
    std::copy_n(first, kGroupWidth, cursor.begin());
    std::uint32_t i = 0;
    for (; i + 4 <= size; i += 4) {
        const std::uint32_t p0 = list[i], p1 = list[i + 1], p2 = list[i + 2], p3 = list[i + 3];
        const std::uint32_t v0 = bucket[p0] - low, v1 = bucket[p1] - low, v2 = bucket[p2] - low,
                            v3 = bucket[p3] - low;
        const std::uint32_t c0 = cursor[v0];
        const std::uint32_t c1 = cursor[v1] + (v1 == v0);
        const std::uint32_t c2 = cursor[v2] + (v2 == v0) + (v2 == v1);
        const std::uint32_t c3 = cursor[v3] + (v3 == v0) + (v3 == v1) + (v3 == v2);
        by_value[c0] = p0;
        by_value[c1] = p1;
        by_value[c2] = p2;
        by_value[c3] = p3;
        // In order: of equal values the last store, the largest, stays.
        cursor[v0] = c0 + 1;
        cursor[v1] = c1 + 1;
        cursor[v2] = c2 + 1;
        cursor[v3] = c3 + 1;
    }
    for (; i < size; ++i) {
        const std::uint32_t p = list[i];
        by_value[cursor[bucket[p] - low]++] = p;
    }
}

}  // namespace

std::uint32_t PainterSort::sort_narrow(std::span<std::uint32_t> items, std::uint32_t spread,
                                       std::atomic<std::uint32_t>* published) {
    const std::uint32_t n = static_cast<std::uint32_t>(items.size());
    std::uint16_t* const bucket = narrow_.data();
    const std::uint32_t* const count = counts_.data();
    std::uint32_t* list = nullptr;
    std::uint32_t* by_value = nullptr;
    std::uint32_t* landed = nullptr;
    std::uint32_t* log_at = nullptr;
    std::uint16_t* log_bucket = nullptr;
    std::uint32_t* const item = items.data();
    std::uint64_t budget = kScanPerItem * n + kScanExtra;
    std::uint32_t placed = 0;
    for (std::uint32_t top = spread; top > 0;) {
        const std::uint32_t low = top > group_width_ ? top - group_width_ : 0;
        // Per value: its run in by_value, with room for an end mark after it.
        std::array<std::uint32_t, kGroupWidth + 1> first{};
        std::uint32_t want = 0;
        for (std::uint32_t b = low; b < top; ++b) {
            first[b - low + 1] = first[b - low] + count[b] + 1;
            want += count[b];
        }
        if (want == 0) {
            top = low;
            continue;
        }
        // The group's scratch holds at most its members (and end marks and
        // room for whole chunks): it grows to the largest group, within the
        // reserve, touching no more memory than that.
        if (scanned_.size() < want + kGroupRoom) {
            for (auto* v : {&scanned_, &by_value_, &landed_, &log_at_}) v->resize(want + kGroupRoom);
            log_bucket_.resize(want + kGroupRoom);
        }
        list = scanned_.data();
        by_value = by_value_.data();
        landed = landed_.data();
        log_at = log_at_.data();
        log_bucket = log_bucket_.data();
        // Every position from `placed` on that holds a value of the group,
        // ascending, then split by value.
        std::uint32_t size = 0;
        const std::uint64_t read = collect(bucket, placed, budget, static_cast<std::uint16_t>(low),
                                           static_cast<std::uint16_t>(top - low), want, list, size);
        if (size < want) return placed;
        budget -= read;
        if (read > kWidenAbove * want) {
            group_width_ = std::min(2 * group_width_, kGroupWidth);
        } else if (read < kNarrowBelow * want) {
            group_width_ = std::max(group_width_ / 2, 1u);
        }
        split_by_value(list, size, bucket, low, first.data(), by_value);
        for (std::uint32_t v = 0; v < top - low; ++v) by_value[first[v + 1] - 1] = kEnd;
        // Until its turn, an element of the group stays where the scan found
        // it, unless a window of the group takes its place; then it goes
        // where the member that took its place stood, and the log records
        // that. A log entry, or a position found, that lies before the
        // current window is stale: its element has moved on since.
        std::uint32_t logged = 0;
        for (std::uint32_t b = top; b-- > low;) {
            const std::uint32_t m = count[b];
            if (m == 0) continue;
            const std::uint32_t* found = by_value + first[b - low];
            while (*found < placed) ++found;
            std::uint32_t moved = 0, kept = 0;
            for (std::uint32_t e = 0; e < logged; ++e) {
                const std::uint32_t at = log_at[e];
                const std::uint16_t v = log_bucket[e];
                if (at < placed) continue;
                landed[moved] = at;
                log_at[kept] = at;
                log_bucket[kept] = v;
                moved += v == b;
                kept += v != b;
            }
            logged = kept;
            sort_landed(landed, moved, list);
            landed[moved] = kEnd;
            // The selection steps of the window: the member at the next of
            // the positions (found and landed, merged) comes to placed + j,
            // and the element there goes where the member stood.
            const std::uint32_t* next_landed = landed;
            auto step = [&](std::uint32_t x, std::uint32_t p) {
                std::swap(item[x], item[p]);
                const std::uint16_t lower = bucket[x];
                bucket[p] = lower;
                log_at[logged] = p;
                log_bucket[logged] = lower;
                // Kept when the element belongs to a later value of the group.
                logged += static_cast<std::uint16_t>(lower - low) < static_cast<std::uint16_t>(b - low);
            };
            // The members stand scattered over the band the scan read, whose
            // items it did not: each list's member kPrefetchAhead on is
            // asked for early (the lists end with kEnd, read as the last
            // position).
            const std::uint32_t* const found_end = by_value + first[b - low + 1] - 1;
            const std::uint32_t* const landed_end = landed + moved;
            auto ask = [&](const std::uint32_t* at, const std::uint32_t* list_end) {
                __builtin_prefetch(item + std::min(*std::min(at + kPrefetchAhead, list_end), n - 1), 1);
            };
            if (moved == 0) {
                // Only positions found: no merge, and no step waits on the
                // one before to know its position.
                for (std::uint32_t j = 0; j < m; ++j) {
                    ask(found + j, found_end);
                    step(placed + j, found[j]);
                }
            } else {
                for (std::uint32_t j = 0; j < m; ++j) {
                    ask(found, found_end);
                    ask(next_landed, landed_end);
                    const std::uint32_t f = *found, l = *next_landed;
                    const bool from_found = f < l;
                    found += from_found;
                    next_landed += !from_found;
                    step(placed + j, from_found ? f : l);
                }
            }
            placed += m;
        }
        // Positions before `placed` are final: later windows start there.
        if (published) published->store(placed, std::memory_order_release);
        top = low;
    }
    return placed;
}

namespace {

// Merges the ascending runs [a, a_end) and [b, b_end) into out, choosing
// by a compare rather than a branch.
void merge_runs(const std::uint32_t* a, const std::uint32_t* a_end, const std::uint32_t* b,
                const std::uint32_t* b_end, std::uint32_t* out) {
    while (a != a_end && b != b_end) {
        const bool from_b = *b < *a;
        *out++ = from_b ? *b : *a;
        b += from_b;
        a += !from_b;
    }
    out = std::copy(a, a_end, out);
    std::copy(b, b_end, out);
}

// The positions where elements of a group landed come in the order the
// windows' steps logged them: each window's own landings ascend (its steps
// take its members' positions in order), so the list is at most one
// ascending run for each earlier window of the group (three or four on the
// viewer's spheres). They are merged in pairs, pass after pass, through
// `scratch` (room for count positions). (More runs than a group has
// windows cannot occur; such a list would be sorted.)
void sort_landed(std::uint32_t* positions, std::uint32_t count, std::uint32_t* scratch) {
    constexpr std::uint32_t kMaxRuns = kGroupWidth;
    std::array<std::uint32_t, kMaxRuns + 1> starts;
    std::uint32_t runs = 1;
    starts[0] = 0;
    for (std::uint32_t k = 1; k < count; ++k) {
        if (positions[k] >= positions[k - 1]) continue;
        if (runs == kMaxRuns) {
            std::sort(positions, positions + count);
            return;
        }
        starts[runs++] = k;
    }
    if (runs == 1) return;
    starts[runs] = count;
    std::uint32_t* from = positions;
    std::uint32_t* to = scratch;
    while (runs > 1) {
        std::uint32_t merged = 0;
        for (std::uint32_t r = 0; r < runs; r += 2) {
            const std::uint32_t begin = starts[r], middle = starts[std::min(r + 1, runs)],
                                end = starts[std::min(r + 2, runs)];
            merge_runs(from + begin, from + middle, from + middle, from + end, to + begin);
            starts[merged++] = begin;
        }
        starts[merged] = count;
        runs = merged;
        std::swap(from, to);
    }
    if (from != positions) std::copy_n(from, count, positions);
}

}  // namespace

void PainterSort::reserve(std::size_t n, std::size_t parts) {
    for (auto* v : {&bucket_, &by_bucket_, &slot_, &group_}) v->reserve(n + 1);
    moved_.reserve(n + 2);
    unmoved_.reserve(n + 2);
    distinct_.reserve(n);
    const std::size_t buckets = kDirectPerItem * n + kDirectExtra + 1;
    for (auto* v : {&start_, &slots_used_, &first_half_, &second_half_}) v->reserve(buckets);
    keys_.reserve(n);
    if (n < narrow_from_) return;  // the narrow path never runs
    narrow_.reserve(n + kScanChunk);
    for (auto* v : {&scanned_, &by_value_, &landed_, &log_at_}) v->reserve(n + kGroupRoom);
    log_bucket_.reserve(n + kGroupRoom);
    const std::size_t narrow_buckets = std::min<std::uint64_t>(kNarrowSpread, buckets);
    counts_.reserve(narrow_buckets);
    part_counts_.reserve((std::clamp<std::size_t>(parts, 1, kMaxParts) - 1) * narrow_buckets);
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

void PainterSort::sort_general(std::span<std::uint32_t> items, std::span<const std::int32_t> keys) {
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
