// PainterSort against a plain transcription of the selection sort it
// replaces: the same order, ties included, from any starting order, and
// frame after frame with the order carried over.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <string>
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
    scene::PainterSort sorter;
    for (const auto& c : cases) {
        auto items = identity(c.keys.size());
        auto keys = c.keys;
        sorter.sort(items, keys);
        EXPECT_EQ(items, c.order);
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
    scene::PainterSort sorter;
    for (int trial = 0; trial < 600; ++trial) {
        const std::size_t n = static_cast<std::size_t>(rng.in(0, trial < 300 ? 12 : 700));
        const std::int64_t spread = spreads[trial % 8];
        const std::int64_t lo = spread == 4294967295LL ? INT32_MIN : rng.in(-5000, 5000);
        std::vector<std::int32_t> keys(n);
        for (auto& k : keys) k = static_cast<std::int32_t>(lo + (rng.next() % static_cast<std::uint64_t>(spread + 1)));
        auto start = identity(n);
        for (std::size_t i = n; i > 1; --i) std::swap(start[i - 1], start[rng.next() % i]);
        expect_same_order(keys, start, sorter, "trial " + std::to_string(trial));
    }
}

TEST(PainterSort, OrderedAndReversedInputs) {
    scene::PainterSort sorter;
    for (const std::size_t n : {2u, 3u, 64u, 1000u}) {
        for (const int step : {-1, 0, 1}) {
            for (const int repeat : {1, 3}) {
                std::vector<std::int32_t> keys(n);
                for (std::size_t i = 0; i < n; ++i) keys[i] = step * static_cast<std::int32_t>(i / repeat);
                expect_same_order(keys, identity(n), sorter,
                                  "n " + std::to_string(n) + " step " + std::to_string(step));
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
    scene::PainterSort sorter;
    for (const auto& s : scenes) {
        std::vector<double> phase(s.n), reach(s.n);
        for (std::size_t e = 0; e < s.n; ++e) {
            phase[e] = static_cast<double>(rng.next() % 100000) * 1e-4;
            reach[e] = s.radius * static_cast<double>(rng.next() % 1000) * 1e-3;
        }
        auto want = identity(s.n), got = want;
        for (int frame = 0; frame < 40; ++frame) {
            const double angle = frame * s.step;
            auto key_of = [&](std::uint32_t e) {
                return static_cast<std::int32_t>(std::trunc(reach[e] * std::cos(angle + phase[e])));
            };
            std::vector<std::int32_t> want_keys(s.n), got_keys(s.n);
            for (std::size_t i = 0; i < s.n; ++i) {
                want_keys[i] = key_of(want[i]);
                got_keys[i] = key_of(got[i]);
            }
            selection_sort(want, want_keys);
            sorter.sort(got, got_keys);
            ASSERT_EQ(got, want) << "n " << s.n << " frame " << frame;
        }
    }
}

}  // namespace
