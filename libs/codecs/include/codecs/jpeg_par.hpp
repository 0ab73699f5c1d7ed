// The program's own baseline JPEG encoder (sequential DCT, Huffman, 8-bit), built for speed on many
// cores: the image is cut into horizontal strips of MCU rows, each strip is one restart interval with
// its own DC predictors and byte-aligned entropy data, and the strips are coded in parallel on the
// shared data-parallel pool and joined with restart markers. Each strip task first converts its own
// rows to level-shifted Y, Cb, Cr planes (and averages 2×2 squares for 4:2:0), so the conversion runs
// in parallel too and the planes stay small. The output does not depend on the number of threads.
//
// Tables are the typical ones of ITU-T T.81 Annex K (K.1/K.2 quantisation scaled by quality, quality
// 50 giving them unchanged; K.3-K.6 Huffman, never optimised). The forward DCT is the floating-point
// Arai-Agui-Nakajima transform. The encoder never fails: callers check the input (see encode_jpeg).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <utility>
#include <vector>

namespace vm::codecs::jpeg_par {

// One application segment written right after the start-of-image marker: FF, `marker`, the length
// (payload + 2), the payload. The payload must hold at most 65533 bytes.
struct Segment {
    std::uint8_t marker = 0;
    std::vector<std::uint8_t> payload;
};

inline constexpr std::uint8_t kApp0 = 0xE0;
inline constexpr std::uint8_t kApp1 = 0xE1;
inline constexpr std::uint8_t kApp2 = 0xE2;

// JPEG bytes of `width` × `height` (1..65535 each) pixels of `channels` interleaved 8-bit samples
// (`samples` holds at least width × height × channels). One channel gives a grey JPEG; any other count
// a YCbCr JPEG from the first three samples of each pixel. `subsample_420` asks for 4:2:0 chroma
// (ignored for grey). Quality is clamped to 1..100. When no segment has marker APP0, a JFIF APP0 with
// aspect ratio 1:1 is written first.
std::vector<std::uint8_t> encode(std::span<const std::uint8_t> samples, std::uint32_t width,
                                 std::uint32_t height, std::uint8_t channels, std::uint8_t quality,
                                 bool subsample_420, std::span<const Segment> segments);

// The building blocks, exposed for tests.

// Storage whose elements are left uninitialised when made without a value: an encoder plane has every
// sample written before one is read, so clearing it first is wasted work.
template <class T>
struct UninitialisedAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UninitialisedAllocator<U>;
    };
    UninitialisedAllocator() = default;
    template <class U>
    UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// A component plane of level-shifted samples (luma −128..127, chroma centred on 0).
struct Plane {
    std::vector<float, UninitialisedAllocator<float>> data;
    std::size_t width = 0;
    std::size_t height = 0;

    // The 8×8 block at block position (bx, by), row-major; samples beyond the right or bottom edge
    // repeat the last column or row.
    void block(std::size_t bx, std::size_t by, float out[64]) const;
};

// How an image of mx × my MCUs is cut into strips (each one restart interval of mx × rows_per_strip
// MCUs): one MCU row per strip below 64 rows, else my / 64 rows, capped so the interval fits 16 bits.
struct StripPlan {
    std::size_t rows_per_strip = 1;
    std::size_t strips = 1;
};
StripPlan plan_strips(std::size_t mx, std::size_t my);

// The quantisation table (natural order, entries 1..255) for a quality, clamped to 1..100.
std::array<std::uint8_t, 64> quant_table(bool chroma, std::uint8_t quality);

// The 64 reciprocals that turn the scaled DCT output into quantised values for table `q`.
std::array<float, 64> divisors(const std::array<std::uint8_t, 64>& q);

// Forward DCT of 64 samples and quantisation (halves away from zero, clamped to 16 bits), natural order.
void fdct_quant(const float in[64], const std::array<float, 64>& divisors, std::int16_t out[64]);

}  // namespace vm::codecs::jpeg_par
