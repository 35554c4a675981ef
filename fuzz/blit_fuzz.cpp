// Fuzz target: vga_blit and vga_blit_masked at any position with any width
// and height: 0, negative, huge, the int32 ends.
//
// The input is a list of blits, each onto the offscreen surface (fenced by
// guard bytes) or onto the screen. The image gets storage of exactly its
// own size, so that a read outside it is caught where it happens:
// - an image of which nothing is visible gets no storage at all (a read of
//   any of its bytes is an AddressSanitizer error);
// - an image of up to 1 MiB is one heap block of exactly its bytes;
// - a larger one (up to 1 TiB, more than anything that can be drawn) is a
//   reserved range of address space that ends where the image ends, in
//   which only the pages holding the visible part can be read: touching
//   any other byte of the image, or one past its end, faults;
// - an image larger still cannot exist in memory, so that blit is skipped.
// After every blit: the guard bytes and the surface that is not the target
// are unchanged, and the target differs from its earlier picture exactly in
// the pixels of the image's rectangle that lie on the surface, each now the
// image byte above it (masked: except where that byte is 0).
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "display/blit.h"
#include "display/vga.h"
#include "fuzz/fuzz_support.h"

namespace {

using Pixels = std::vector<std::uint8_t>;

constexpr std::uint64_t kHeapLimit = std::uint64_t(1) << 20;
constexpr std::uint64_t kReserveLimit = std::uint64_t(1) << 40;
// Image bytes that the blit must not read (in the heap image, around the
// visible part): a value the check tells from the right byte.
constexpr std::uint8_t kUnreadByte = 0xEE;

struct Blit {
    bool masked = false;
    bool on_screen = false;
    std::int32_t x = 0, y = 0, width = 0, height = 0;
    const std::uint8_t* seed = nullptr;  // the first image bytes, from the input
    std::size_t seed_size = 0;

    // Image byte k: the input's bytes first, then a pattern with a zero in
    // about every eighth byte (transparent in a masked blit).
    FUZZ_CHECKING_CODE std::uint8_t byte(std::uint64_t k) const {
        if (k < seed_size) return seed[k];
        const std::uint64_t h = (k + 1) * 0x9E3779B97F4A7C15ull;
        return ((h >> 53) & 7) == 0 ? 0 : static_cast<std::uint8_t>(h >> 56);
    }
};

// The part of the image on the surface, worked out from the rectangle
// alone: surface columns [c0, c1) and rows [r0, r1), in 64 bits.
struct Visible {
    std::int64_t c0 = 0, c1 = 0, r0 = 0, r1 = 0;
    bool any() const { return c0 < c1 && r0 < r1; }
};

Visible visible_part(const Blit& b) {
    Visible v;
    if (b.width < 1 || b.height < 1) return v;
    v.c0 = std::max<std::int64_t>(b.x, 0);
    v.c1 = std::min<std::int64_t>(std::int64_t(b.x) + b.width, kSurfaceWidth);
    v.r0 = std::max<std::int64_t>(b.y, 0);
    v.r1 = std::min<std::int64_t>(std::int64_t(b.y) + b.height, kSurfaceHeight);
    return v;
}

// Image offset of the pixel under surface column c, row r.
std::uint64_t image_offset(const Blit& b, std::int64_t c, std::int64_t r) {
    return std::uint64_t(r - b.y) * std::uint64_t(b.width) + std::uint64_t(c - b.x);
}

// Storage for one image, as described above; data() is null when the
// image cannot exist.
class ImageStorage {
public:
    ImageStorage(const Blit& b, const Visible& v) {
        if (!v.any()) {
            heap_.reset(new std::uint8_t[0]);
            data_ = heap_.get();
            return;
        }
        const std::uint64_t size = std::uint64_t(b.width) * std::uint64_t(b.height);
        if (size <= kHeapLimit) {
            heap_.reset(new std::uint8_t[size]);
            std::memset(heap_.get(), kUnreadByte, size);
            data_ = heap_.get();
            fill(b, v, heap_.get());
        } else if (size <= kReserveLimit) {
            reserve(b, v, size);
        }
    }
    ~ImageStorage() {
        if (mapping_) ::munmap(mapping_, mapping_size_);
    }
    ImageStorage(const ImageStorage&) = delete;
    ImageStorage& operator=(const ImageStorage&) = delete;

    const std::uint8_t* data() const { return data_; }

private:
    FUZZ_CHECKING_CODE static void fill(const Blit& b, const Visible& v, std::uint8_t* image) {
        for (std::int64_t r = v.r0; r < v.r1; ++r) {
            const std::uint64_t first = image_offset(b, v.c0, r);
            for (std::int64_t k = 0; k < v.c1 - v.c0; ++k) image[first + k] = b.byte(first + k);
        }
    }

    // Address space for the whole image and one page after it, none of it
    // readable; the image ends where that page starts. Only the pages under
    // the visible rows are then made readable and filled.
    void reserve(const Blit& b, const Visible& v, std::uint64_t size) {
        const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
        const std::uint64_t pages = (size + page - 1) / page * page;
        void* p = ::mmap(nullptr, pages + page, PROT_NONE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED) return;  // no such image can exist here either
        mapping_ = static_cast<std::uint8_t*>(p);
        mapping_size_ = pages + page;
        std::uint8_t* image = mapping_ + (pages - size);
        const auto image_start = reinterpret_cast<std::uintptr_t>(image);
        for (std::int64_t r = v.r0; r < v.r1; ++r) {
            const std::uintptr_t first = image_start + image_offset(b, v.c0, r);
            const std::uintptr_t last = first + static_cast<std::uintptr_t>(v.c1 - v.c0);
            const std::uintptr_t from = first / page * page;
            const std::uintptr_t to = (last + page - 1) / page * page;
            if (::mprotect(reinterpret_cast<void*>(from), to - from, PROT_READ | PROT_WRITE) != 0)
                fuzz::fail("mprotect of an image row failed");
        }
        fill(b, v, image);
        data_ = image;
    }

    std::unique_ptr<std::uint8_t[]> heap_;
    std::uint8_t* mapping_ = nullptr;
    std::size_t mapping_size_ = 0;
    const std::uint8_t* data_ = nullptr;
};

// The target as it must be after the blit: each pixel of the visible part
// the image byte over it (masked: unless that is 0), the rest as it was.
FUZZ_CHECKING_CODE Pixels expected_picture(const Blit& b, const Visible& v,
                                           const std::uint8_t* target) {
    Pixels expected(target, target + kSurfaceBytes);
    for (std::int64_t r = v.r0; r < v.r1; ++r) {
        for (std::int64_t c = v.c0; c < v.c1; ++c) {
            const std::uint8_t pixel = b.byte(image_offset(b, c, r));
            if (!b.masked || pixel != 0) expected[static_cast<std::size_t>(r * kSurfaceWidth + c)] = pixel;
        }
    }
    return expected;
}

// Values: a limit value, a nudged one, small numbers or any 32 bits
// (fuzz::Input::value), or, when the blit asks for it, one folded into a
// range where most of the image lands on the surface.
std::int32_t folded(fuzz::Input& in, bool fold, std::uint32_t range, std::int32_t low) {
    const std::int32_t v = in.value();
    if (!fold) return v;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(v) % range) + low;
}

Blit read_blit(fuzz::Input& in) {
    Blit b;
    const std::uint8_t how = in.byte();
    b.masked = (how & 1) != 0;
    b.on_screen = (how & 2) != 0;
    b.x = folded(in, (how & 4) != 0, 720, -200);
    b.y = folded(in, (how & 8) != 0, 600, -200);
    b.width = folded(in, (how & 16) != 0, 700, 1);
    b.height = folded(in, (how & 32) != 0, 500, 1);
    // Up to 255 image bytes taken from the input as they stand.
    b.seed_size = in.byte();
    b.seed = in.take(b.seed_size);
    return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::HeadlessMachine headless;
    fuzz::GuardedSurface offscreen;
    vga_open(offscreen.pixels());
    std::uint8_t* surfaces[2] = {offscreen.pixels(), headless.machine.video_memory()};
    // A known picture on both: a colour per row, so that writes show.
    for (int r = 0; r < kSurfaceHeight; ++r) {
        std::memset(surfaces[0] + r * kSurfaceWidth, r + 7, kSurfaceWidth);
        std::memset(surfaces[1] + r * kSurfaceWidth, r + 11, kSurfaceWidth);
    }

    fuzz::Input in(data, size);
    int blits = 0;
    while (!in.empty() && blits++ < 16) {
        const Blit b = read_blit(in);
        const Visible v = visible_part(b);
        const ImageStorage image(b, v);
        if (!image.data()) continue;

        std::uint8_t* target = surfaces[b.on_screen ? 1 : 0];
        const std::uint8_t* other = surfaces[b.on_screen ? 0 : 1];
        const Pixels expected = expected_picture(b, v, target);
        const Pixels other_before(other, other + kSurfaceBytes);

        vga_select(b.on_screen ? 0 : 1);
        if (b.masked) {
            vga_blit_masked(image.data(), b.x, b.y, b.width, b.height);
        } else {
            vga_blit(image.data(), b.x, b.y, b.width, b.height);
        }

        if (!offscreen.check()) fuzz::fail("a guard byte around the surface changed");
        if (std::memcmp(other_before.data(), other, kSurfaceBytes) != 0)
            fuzz::fail("the surface that is not the target changed");
        if (std::memcmp(expected.data(), target, kSurfaceBytes) != 0)
            fuzz::fail(b.masked ? "vga_blit_masked differs from its clipped rectangle"
                                : "vga_blit differs from its clipped rectangle");
    }
    return 0;
}
