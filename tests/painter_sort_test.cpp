// PainterSort against a plain transcription of the selection sort it
// replaces: the same order, ties included, from any starting order, and
// frame after frame with the order carried over.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "scene/painter_sort.h"
#include "test_rng.h"

namespace {

// The selection sort, farthest (largest key) first: the first maximum of
// the unsorted rest is swapped into place.
void selection_sort(std::vector<std::uint32_t>& items, std::vector<std::int32_t>& keys) {
    const std::size_t n = items.size();
    for (std::size_t i = 0; i + 1 < n; ++i) {
        std::size_t best = i;
        for (std::size_t j = i + 1; j < n; ++j) {
            if (keys[j] > keys[best]) best = j;
        }
        if (best != i) {
            std::swap(items[i], items[best]);
            std::swap(keys[i], keys[best]);
        }
    }
}

std::vector<std::uint32_t> identity(std::size_t n) {
    std::vector<std::uint32_t> v(n);
    std::iota(v.begin(), v.end(), 0u);
    return v;
}

// A sorter of each path: the narrow one (16-bit buckets served from scans
// of the array) whenever the keys allow it, and the general one always.
struct Path {
    const char* name;
    std::size_t narrow_from;
};
const Path kPaths[] = {{"narrow", 0}, {"general", SIZE_MAX}};

// Sorts copies both ways and compares the orders.
void expect_same_order(const std::vector<std::int32_t>& keys, const std::vector<std::uint32_t>& start,
                       scene::PainterSort& sorter, const std::string& what) {
    auto want_items = start, got_items = start;
    auto want_keys = keys;
    selection_sort(want_items, want_keys);
    sorter.sort(got_items, keys);
    ASSERT_EQ(got_items, want_items) << what;
}

TEST(PainterSort, SmallCasesByHand) {
    struct Case {
        std::vector<std::int32_t> keys;
        std::vector<std::uint32_t> order;  // resulting items, starting from 0, 1, 2, ...
    };
    const Case cases[] = {
        {{}, {}},
        {{5}, {0}},
        {{7, 7, 9}, {2, 1, 0}},  // the swap carries the first 7 past the second
        {{5, 7, 7}, {1, 2, 0}},
        {{9, 7, 7}, {0, 1, 2}},
        // Two values: the low elements in front are displaced, and one of
        // them twice, ending behind the later one.
        {{0, 0, 1, 0, 1, 0, 1}, {2, 4, 6, 3, 1, 5, 0}},
        {{INT32_MIN, INT32_MAX, 0, INT32_MAX}, {1, 3, 2, 0}},
    };
    for (const auto& c : cases) {
        for (const auto& path : kPaths) {
            scene::PainterSort sorter(path.narrow_from);
            auto items = identity(c.keys.size());
            sorter.sort(items, c.keys);
            EXPECT_EQ(items, c.order) << path.name;
            auto gathered = identity(c.keys.size());
            sorter.sort_gathered(gathered, c.keys);  // keyed by item: the same keys here
            EXPECT_EQ(gathered, c.order) << path.name;
        }
        auto check_items = identity(c.keys.size());
        auto check_keys = c.keys;
        selection_sort(check_items, check_keys);
        EXPECT_EQ(check_items, c.order) << "the table itself";
    }
}

TEST(PainterSort, RandomKeysFromRandomStarts) {
    // Spreads from one key value to the full 32-bit range (which takes the
    // ranking path instead of one bucket per value).
    const std::int64_t spreads[] = {0, 1, 2, 5, 30, 1000, 100000, 4294967295LL};
    Rng rng{0x9E3779B97F4A7C15ull};
    scene::PainterSort narrow(0), general(SIZE_MAX);
    for (int trial = 0; trial < 600; ++trial) {
        const std::size_t n = static_cast<std::size_t>(rng.in(0, trial < 300 ? 12 : 700));
        const std::int64_t spread = spreads[trial % 8];
        const std::int64_t lo = spread == 4294967295LL ? INT32_MIN : rng.in(-5000, 5000);
        std::vector<std::int32_t> keys(n);
        for (auto& k : keys) k = static_cast<std::int32_t>(lo + (rng.next() % static_cast<std::uint64_t>(spread + 1)));
        auto start = identity(n);
        for (std::size_t i = n; i > 1; --i) std::swap(start[i - 1], start[rng.next() % i]);
        expect_same_order(keys, start, narrow, "narrow, trial " + std::to_string(trial));
        expect_same_order(keys, start, general, "general, trial " + std::to_string(trial));
    }
}

TEST(PainterSort, OrderedAndReversedInputs) {
    for (const auto& path : kPaths) {
        scene::PainterSort sorter(path.narrow_from);
        for (const std::size_t n : {2u, 3u, 64u, 1000u}) {
            for (const int step : {-1, 0, 1}) {
                for (const int repeat : {1, 3}) {
                    std::vector<std::int32_t> keys(n);
                    for (std::size_t i = 0; i < n; ++i) keys[i] = step * static_cast<std::int32_t>(i / repeat);
                    expect_same_order(keys, identity(n), sorter,
                                      std::string(path.name) + " n " + std::to_string(n) + " step " + std::to_string(step));
                }
            }
        }
    }
}

// Faces of a spinning ring: each frame's keys are a small change from the
// last, and each sort starts from the order the previous one left, as in
// the viewer. Keys are truncated to few values, so ties abound.
TEST(PainterSort, OrderCarriedFromFrameToFrame) {
    struct Scene {
        std::size_t n;
        double radius;
        double step;  // radians per frame
    };
    const Scene scenes[] = {{400, 20.0, 0.07}, {2500, 300.0, 0.035}, {3000, 5000.0, 0.5}};
    Rng rng{12345};
    scene::PainterSort narrow(0), general(SIZE_MAX);
    for (const auto& s : scenes) {
        std::vector<double> phase(s.n), reach(s.n);
        for (std::size_t e = 0; e < s.n; ++e) {
            phase[e] = static_cast<double>(rng.next() % 100000) * 1e-4;
            reach[e] = s.radius * static_cast<double>(rng.next() % 1000) * 1e-3;
        }
        auto want = identity(s.n), got = want, gathered = want;
        for (int frame = 0; frame < 40; ++frame) {
            const double angle = frame * s.step;
            std::vector<std::int32_t> key_of(s.n);  // by element
            for (std::size_t e = 0; e < s.n; ++e) {
                key_of[e] = static_cast<std::int32_t>(std::trunc(reach[e] * std::cos(angle + phase[e])));
            }
            std::vector<std::int32_t> want_keys(s.n), got_keys(s.n);
            for (std::size_t i = 0; i < s.n; ++i) {
                want_keys[i] = key_of[want[i]];
                got_keys[i] = key_of[got[i]];
            }
            selection_sort(want, want_keys);
            general.sort(got, got_keys);
            narrow.sort_gathered(gathered, key_of);
            ASSERT_EQ(got, want) << "general, n " << s.n << " frame " << frame;
            ASSERT_EQ(gathered, want) << "narrow, n " << s.n << " frame " << frame;
        }
    }
}

// On the narrow path, keys of a spread of at most 65535 values take 16-bit
// buckets served a few values per scan; wider ones take the general path. A
// table of spreads on either side of each limit, with the extremes present,
// from random starts.
TEST(PainterSort, SpreadsAtThePathLimits) {
    struct Case {
        std::size_t n;
        std::int64_t spread;
        std::int64_t lo;
    };
    const Case cases[] = {
        {2000, 65535, -30000},       // the widest narrow spread
        {2000, 65536, -30000},       // the narrowest general one
        {3000, 65535, INT32_MAX - 65534},
        {3000, 65536, INT32_MIN},
        {100, 4 * 100 + 4096, -7},   // one bucket per value, at most
        {100, 4 * 100 + 4097, -7},   // ranked first
        {4000, 3, 0},                // three values over many elements
        {4000, 1, -5},               // one value: the order stays
    };
    Rng rng{777};
    scene::PainterSort sorter(0);
    for (const auto& c : cases) {
        std::vector<std::int32_t> keys(c.n);
        for (auto& k : keys) k = static_cast<std::int32_t>(c.lo + static_cast<std::int64_t>(rng.next() % static_cast<std::uint64_t>(c.spread)));
        keys[rng.next() % c.n] = static_cast<std::int32_t>(c.lo);
        keys[rng.next() % c.n] = static_cast<std::int32_t>(c.lo + c.spread - 1);
        auto start = identity(c.n);
        for (std::size_t i = c.n; i > 1; --i) std::swap(start[i - 1], start[rng.next() % i]);
        expect_same_order(keys, start, sorter, "n " + std::to_string(c.n) + " spread " + std::to_string(c.spread));
    }
}

// Inputs far from their order make the narrow path's scans long: it stops
// within its allowance and the general path finishes the rest, which must
// join seamlessly, wherever that happens.
TEST(PainterSort, FarFromOrderFinishesOnTheGeneralPath) {
    const std::size_t n = 5000;
    struct Case {
        const char* what;
        std::int32_t (*key)(std::size_t i, Rng& rng);
    };
    const Case cases[] = {
        {"reversed, distinct", [](std::size_t i, Rng&) { return static_cast<std::int32_t>(i); }},
        {"reversed, in pairs", [](std::size_t i, Rng&) { return static_cast<std::int32_t>(i / 2) - 1000; }},
        {"sorted but the last far", [](std::size_t i, Rng&) { return i + 1 == n ? 9000 : -static_cast<std::int32_t>(i); }},
        {"random, wide", [](std::size_t, Rng& rng) { return rng.in(-4000, 4000); }},
        {"random, few", [](std::size_t, Rng& rng) { return rng.in(0, 40); }},
        {"sorted, then reversed", [](std::size_t i, Rng&) {
             return static_cast<std::int32_t>(i < n / 2 ? n - i : i);
         }},
    };
    Rng rng{4242};
    scene::PainterSort sorter(0);
    for (const auto& c : cases) {
        std::vector<std::int32_t> keys(n);
        for (std::size_t i = 0; i < n; ++i) keys[i] = c.key(i, rng);
        expect_same_order(keys, identity(n), sorter, c.what);
    }
}

// Large meshes, beyond the transcription's reach: the paths against each
// other, frame after frame with the order carried over, like the painter's
// order of a big spinning sphere. The turns are a few degrees a frame and
// the depths few values, so members lie scattered around their windows
// with ties everywhere. The default sorter takes the narrow path from
// kNarrowFrom items on: the sizes on either side of it take both paths.
TEST(PainterSort, LargeCarriedFramesAgreeAcrossPaths) {
    const std::size_t from = scene::PainterSort::kNarrowFrom;
    for (const std::size_t n : {from - 1, from, std::size_t{300000}}) {
        Rng rng{99 + n};
        std::vector<double> phase(n), reach(n), tilt(n);
        for (std::size_t e = 0; e < n; ++e) {
            phase[e] = static_cast<double>(rng.next() % 100000) * 6.2832e-5;
            reach[e] = 600.0 * static_cast<double>(rng.next() % 1000) * 1e-3;
            tilt[e] = static_cast<double>(rng.in(-300, 300));
        }
        scene::PainterSort usual, narrow(0), general(SIZE_MAX);
        auto a = identity(n), b = a, c = a;
        const double angles[] = {0.0, 0.07, 0.14, 0.141, 0.142, 0.143, 0.9, 0.97, 0.971, 2.5, 2.57};
        for (std::size_t frame = 0; frame < std::size(angles); ++frame) {
            const double angle = angles[frame];
            std::vector<std::int32_t> key_of(n), keys(n);
            for (std::size_t e = 0; e < n; ++e) {
                key_of[e] = static_cast<std::int32_t>(
                    std::trunc(reach[e] * std::cos(angle + phase[e]) + tilt[e] * std::sin(angle)));
            }
            for (std::size_t i = 0; i < n; ++i) keys[i] = key_of[a[i]];
            usual.sort_gathered(a, key_of);
            narrow.sort(b, keys);
            general.sort(c, keys);
            ASSERT_EQ(a, c) << "usual, n " << n << " frame " << frame;
            ASSERT_EQ(b, c) << "narrow, n " << n << " frame " << frame;
        }
    }
}

// The gathering passes split into parts, run backwards or on threads of
// their own, leave the order one pass leaves, on either path.
TEST(PainterSort, GatheringInPartsLeavesTheSameOrder) {
    auto backwards = [](std::size_t parts, const auto& job) {
        for (std::size_t p = parts; p-- > 0;) job(p);
    };
    auto threads = [](std::size_t parts, const auto& job) {
        std::vector<std::thread> running;
        for (std::size_t p = 0; p < parts; ++p) running.emplace_back([&job, p] { job(p); });
        for (auto& t : running) t.join();
    };
    Rng rng{31337};
    for (const std::size_t n : {std::size_t{5}, std::size_t{3000}, scene::PainterSort::kNarrowFrom + 3}) {
        for (const std::int32_t spread : {40, 200000}) {  // the narrow path, then the general one
            std::vector<std::int32_t> key_of(n);
            for (auto& k : key_of) k = rng.in(-spread / 2, spread / 2);
            auto start = identity(n);
            for (std::size_t i = n; i > 1; --i) std::swap(start[i - 1], start[rng.next() % i]);
            auto want = start;
            scene::PainterSort one;
            one.sort_gathered(want, key_of);
            for (const std::size_t parts : {1u, 2u, 3u, 8u, 9u}) {
                scene::PainterSort split;
                auto got = start;
                split.sort_gathered(got, key_of, parts, backwards);
                ASSERT_EQ(got, want) << "n " << n << " spread " << spread << " parts " << parts;
                got = start;
                split.sort_gathered(got, key_of, parts, threads);
                ASSERT_EQ(got, want) << "threads, n " << n << " spread " << spread << " parts " << parts;
            }
        }
    }
}

}  // namespace
