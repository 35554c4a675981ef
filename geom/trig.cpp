#include "geom/trig.h"

#include <array>
#include <cmath>
#include <numbers>

#include "fixed/wrap.h"

namespace geom {

using fixed::fits_i32;
using fixed::rem32;

namespace {

std::array<std::int32_t, kTrigEntries> sin_table{};
std::array<std::int32_t, kTrigEntries> cos_table{};

// Index of an angle in -360..360; anything else is reduced first, so no
// look-up can leave the 361 entries.
int table_index(std::int32_t deg) {
    if (deg < -360 || deg > 360) deg = rem32(deg, 360);
    return deg < 0 ? deg + 360 : deg;
}

// Whole degrees of x for the *_real look-ups: the two factors are applied in
// this order in double precision, then truncated toward zero. Values far out
// of range are reduced in double precision before the integer conversion.
std::int32_t real_degrees(double x) {
    double n = std::trunc(x * 180.0 * 0.321625364333654);
    if (std::isnan(n)) return 0;
    if (!fits_i32(n)) n = std::fmod(n, 360.0);
    return static_cast<std::int32_t>(n);
}

}  // namespace

void build_trig_tables() {
    for (int i = 0; i < kTrigEntries; ++i) {
        const double a = i * std::numbers::pi * (1.0 / 180.0);
        // Truncation, not rounding: sin 30 * 65535 = 32767.5 gives 32767.
        sin_table[i] = static_cast<std::int32_t>(std::sin(a) * kTrigOne);
        cos_table[i] = static_cast<std::int32_t>(std::cos(a) * kTrigOne);
    }
}

std::int32_t isin(std::int32_t deg) { return sin_table[table_index(deg)]; }
std::int32_t icos(std::int32_t deg) { return cos_table[table_index(deg)]; }
std::int32_t isin_real(double x) { return isin(real_degrees(x)); }
std::int32_t icos_real(double x) { return icos(real_degrees(x)); }

}  // namespace geom
