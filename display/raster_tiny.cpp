// The small-triangle tables (raster_tiny.h), one copy for both fills.
#include "display/raster_tiny.h"

namespace raster {

constexpr TinyOffsets kTinyOffsets{};
// Clang stops at its evaluation step limit before the shape table is done;
// there it is built before main (a few milliseconds), elsewhere when
// compiling.
#if defined(__clang__)
const TinyShapes kTinyShapes{};
#else
constexpr TinyShapes kTinyShapes{};
#endif
constexpr ByteMasks kByteMasks{};
constexpr TinyRamps kTinyRamps{};
constexpr TinyOrder kTinyOrder{};
constexpr TinyRowMasks kTinyRowMasks{};

}  // namespace raster
