// Exact 32-bit integer arithmetic as the original 386 code performed it.
//
// Every engine value is a signed 32-bit integer. Products keep their low
// 32 bits, sums wrap, right shifts are arithmetic (round toward minus
// infinity) and division truncates toward zero. Signed overflow is undefined
// in C++, so every operation that may leave the int32 range goes through one
// of these helpers, which do the work in uint32_t and convert back (the
// conversion is modular since C++20).
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace fixed {

using i32 = std::int32_t;
using u32 = std::uint32_t;

constexpr i32 add32(i32 a, i32 b) { return static_cast<i32>(u32(a) + u32(b)); }
constexpr i32 sub32(i32 a, i32 b) { return static_cast<i32>(u32(a) - u32(b)); }
constexpr i32 mul32(i32 a, i32 b) { return static_cast<i32>(u32(a) * u32(b)); }
constexpr i32 neg32(i32 a) { return static_cast<i32>(0u - u32(a)); }

// a << n as the 386's SHL: the low 32 bits of a * 2^n.
constexpr i32 shl32(i32 a, int n) { return static_cast<i32>(u32(a) << n); }

// Arithmetic shift right (C++20 defines >> on negative values this way).
constexpr i32 sar32(i32 a, int n) { return a >> n; }

// Truncating division. The one quotient that does not fit, INT32_MIN / -1,
// wraps to INT32_MIN. The divisor must not be zero: every caller tests it.
constexpr i32 div32(i32 a, i32 b) {
    if (b == -1) return neg32(a);
    return a / b;
}

// Remainder with the sign of the dividend (truncating division).
constexpr i32 rem32(i32 a, i32 b) {
    if (b == -1) return 0;
    return a % b;
}

// Double to int32 by truncation toward zero, as the x87's FIST with
// truncation and SSE's CVTTSD2SI do: a value that does not fit, NaN
// included, gives the "integer indefinite" INT32_MIN. In C++ such a cast
// would be undefined, so the range is tested first.
constexpr i32 trunc_to_i32(double v) {
    if (!(v > -2147483649.0 && v < 2147483648.0)) return std::numeric_limits<i32>::min();
    return static_cast<i32>(v);
}

// True when v truncated toward zero is representable as an int32.
constexpr bool fits_i32(double v) { return v > -2147483649.0 && v < 2147483648.0; }

// Files hold int32 values little-endian whatever the host, read and written
// byte by byte.
inline void store_le32(unsigned char* p, i32 v) {
    const auto u = static_cast<u32>(v);
    p[0] = static_cast<unsigned char>(u);
    p[1] = static_cast<unsigned char>(u >> 8);
    p[2] = static_cast<unsigned char>(u >> 16);
    p[3] = static_cast<unsigned char>(u >> 24);
}

inline i32 load_le32(const unsigned char* p) {
    return static_cast<i32>(u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24);
}

}  // namespace fixed
