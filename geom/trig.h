// Sine and cosine of whole degrees as integers scaled by 65535 (not 65536).
//
// Users multiply a coordinate by a table value in 32-bit arithmetic and shift
// the product right by 16, so a full-scale factor is 65535/65536.
#pragma once

#include <cstdint>

#include "fixed/formats.h"

namespace geom {

constexpr int kTrigEntries = 361;  // 0..360 degrees; entry 360 equals entry 0
using fixed::kTrigOne;

// Fills both tables. Before the first call every look-up returns 0.
void build_trig_tables();

// Table value of deg whole degrees, deg in -360..360 (negative angles read
// entry deg + 360). Angles outside that range are first reduced modulo 360.
std::int32_t isin(std::int32_t deg);
std::int32_t icos(std::int32_t deg);

// Table value of x * 180.0 * 0.321625364333654 whole degrees (truncated);
// valid for |x| below about 6.2357, reduced modulo 360 beyond.
std::int32_t isin_real(double x);
std::int32_t icos_real(double x);

}  // namespace geom
