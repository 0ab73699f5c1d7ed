// Helpers shared by the maker decoders.
#include <algorithm>
#include <base/cast.hpp>
#include <cstring>
#include <raster/par_for.hpp>
#include <raw/vendor.hpp>
#include <tiff/tags.hpp>
#include <utility>
#include <vector>

namespace vm::raw::vendor {

// Derives a directory, a mosaic layout, a white level and a black level from file data, each
// function on its own and without shared state. Unusable input gives a fallback, not an error:
// null, nullopt, the ceiling of the bit depth, or a uniform black of 0. In largest_ifd a missing
// dimension counts as 0 pixels, the product saturates instead of wrapping, and the later of two
// equally large directories wins.
const tiff::Ifd* largest_ifd(const tiff::Tiff& t, bool (*accept)(const tiff::Ifd& ifd)) {
    const tiff::Ifd* best = nullptr;
    std::uint64_t best_pixels = 0;
    for (const tiff::Ifd* ifd : t.all_ifds()) {
        if (!accept(*ifd)) continue;
        const std::uint64_t pixels = base::saturating_mul(ifd->u64(tiff::tag::kImageWidth).value_or(0),
                                                          ifd->u64(tiff::tag::kImageLength).value_or(0));
        if (!best || pixels >= best_pixels) {
            best = ifd;
            best_pixels = pixels;
        }
    }
    return best;
}

std::optional<Cfa> cfa_from_exif(const tiff::Tiff& t) {
    const tiff::Ifd* exif = t.exif();
    if (!exif) return std::nullopt;
    const auto b = exif->bytes(tiff::tag::kExifCfaPattern);
    // Two 16-bit dimensions followed by four colour codes make 8 bytes; only a 2×2 pattern fits.
    if (!b || b->size() != 8) return std::nullopt;
    const auto two = [&](std::size_t i) {
        // Accepts the 16-bit value 2 in either byte order, so the file's own order need not be
        // known.
        return ((*b)[i] == 2 && (*b)[i + 1] == 0) || ((*b)[i] == 0 && (*b)[i + 1] == 2);
    };
    if (!two(0) || !two(2)) return std::nullopt;
    const std::array<std::uint8_t, 4> codes{(*b)[4], (*b)[5], (*b)[6], (*b)[7]};
    using P = std::array<std::uint8_t, 4>;
    // Codes are 0 red, 1 green and 2 blue, row by row; any other arrangement gives nullopt.
    if (codes == P{0, 1, 1, 2}) return Cfa::bayer_static("RGGB");
    if (codes == P{2, 1, 1, 0}) return Cfa::bayer_static("BGGR");
    if (codes == P{1, 0, 2, 1}) return Cfa::bayer_static("GRBG");
    if (codes == P{1, 2, 0, 1}) return Cfa::bayer_static("GBRG");
    return std::nullopt;
}

// Estimates the level at which the sensor clips by looking for a pile-up of samples at the top of
// the data. Without clear evidence it returns the ceiling that the bit depth allows.
float white_from_data(std::span<const std::uint16_t> s, unsigned bits) {
    // 14 bits give 16383; 16 or more give 65535, and 0 bits give 1.
    const std::uint32_t ceiling = bits == 0 ? 1u : (1u << std::min(bits, 16u)) - 1;
    const float ceil_f = static_cast<float>(ceiling);
    const std::size_t n = s.size();
    if (n == 0) return ceil_f;
    // The largest sample at or below the ceiling (one more than it, 0 when there is none), found over
    // blocks of samples in parallel.
    constexpr std::size_t kBlock = std::size_t{1} << 18;
    // Each block writes just its own slot, so the parallel loop needs no lock. Values are stored
    // plus one, which leaves 0 to mean that no sample was at or below the ceiling.
    std::vector<std::uint32_t> block_top((n + kBlock - 1) / kBlock, 0);
    raster::par_for(block_top.size(), [&](std::size_t b) {
        // Eight samples at a time (GCC and clang vector extensions): the largest one at or below the
        // ceiling per lane, and whether a lane saw any.
        using U16x8 = std::uint16_t __attribute__((vector_size(16)));
        const auto limit = static_cast<std::uint16_t>(std::min<std::uint32_t>(ceiling, 0xFFFF));
        U16x8 best{}, seen{};
        std::size_t i = b * kBlock;
        const std::size_t end = std::min(n, i + kBlock);
        for (; i + 8 <= end; i += 8) {
            U16x8 v;
            std::memcpy(&v, s.data() + i, sizeof v);
            // A vector comparison sets all bits of a lane that passes and none of one that fails,
            // so the result works as a mask.
            const auto in = reinterpret_cast<U16x8>(v <= limit);
            const U16x8 kept = v & in;
            best = best > kept ? best : kept;
            // Masked-out samples become 0, like a genuine 0 sample; seen tells the two apart.
            seen |= in;
        }
        std::uint32_t top = 0;
        for (int k = 0; k < 8; ++k)
            if (seen[k]) top = std::max<std::uint32_t>(top, best[k] + 1u);
        // Handles the fewer than eight samples left at the end of the block.
        for (; i < end; ++i) top = std::max(top, s[i] <= ceiling ? s[i] + 1u : 0u);
        block_top[b] = top;
    });
    const std::uint32_t top_one = *std::max_element(block_top.begin(), block_top.end());
    if (top_one == 0) return ceil_f;
    const std::int64_t peak = top_one - 1;
    // The margin is 1/256 of the peak, at least 1. A peak of 15000 gives margin 58, hi 14942 and
    // lo 14884.
    const std::int64_t margin = std::max<std::int64_t>(peak / 256, 1);
    const std::int64_t hi = std::max<std::int64_t>(peak - margin, 0),
                       lo = std::max<std::int64_t>(hi - margin, 0);
    // A peak no higher than half the ceiling is taken as a dark picture, not as clipping.
    if (0.5f * ceil_f >= static_cast<float>(peak)) return ceil_f;
    // Every step-th sample at or below the ceiling counted at the top (hi and above) or in the band
    // under it (lo to hi), over blocks of them in parallel.
    const std::size_t step = std::max<std::size_t>(n / 2000000, 1), taken = (n + step - 1) / step;
    constexpr std::size_t kTaken = std::size_t{1} << 16;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> block_counts((taken + kTaken - 1) / kTaken);
    raster::par_for(block_counts.size(), [&](std::size_t b) {
        std::uint64_t at_top = 0, in_band = 0;
        for (std::size_t j = b * kTaken, end = std::min(taken, j + kTaken); j < end; ++j) {
            const std::int64_t v = s[j * step];
            const bool counted = v <= ceiling;
            at_top += counted & (v >= hi);
            in_band += counted & (v < hi) & (v >= lo);
        }
        block_counts[b] = {at_top, in_band};
    });
    std::uint64_t top = 0, band = 0;
    for (const auto& [t, c] : block_counts) {
        top += t;
        band += c;
    }
    // Scales the subsampled count back to the whole picture; with 24,000,000 samples at least 1200
    // must lie at the top.
    if (top * step < std::max<std::uint64_t>(n / 20000, 16)) return ceil_f;
    // Clipping piles samples up, while an ordinary highlight tails off: the top needs at least 4
    // times the band's count plus 4.
    if (top < 4 * band + 4) return ceil_f;
    return static_cast<float>(hi);
}

// Averages the samples of columns x0 to x1 and rows y0 to y1, ends excluded, separately for each
// site of a 2×2 pattern whose phase starts at (ox, oy).
BlackLevel black_from_columns(std::span<const std::uint16_t> s, std::size_t w, std::size_t x0, std::size_t x1,
                              std::size_t y0, std::size_t y1, std::size_t ox, std::size_t oy) {
    const std::size_t rows = s.size() / std::max<std::size_t>(w, 1);
    // Clamping to complete rows and to the width keeps every index below inside s.
    y1 = std::min(y1, rows);
    x1 = std::min(x1, w);
    if (y0 >= y1 || x0 >= x1) return BlackLevel::uniform(0.0f);
    double sum[4] = {0, 0, 0, 0};
    std::uint64_t count[4] = {0, 0, 0, 0};
    for (std::size_t y = y0; y < y1; ++y)
        for (std::size_t x = x0; x < x1; ++x) {
            // When y is less than oy the unsigned difference wraps, but its lowest bit still gives
            // the right parity: y 0 with oy 1 falls in pattern row 1.
            const std::size_t cell = 2 * ((y - oy) & 1) + ((x - ox) & 1);
            sum[cell] += s[y * w + x];
            ++count[cell];
        }
    BlackLevel b;
    b.repeat_rows = b.repeat_cols = 2;
    b.values.clear();
    for (int c = 0; c < 4; ++c) {
        // A strip one column wide reaches two of the four sites, so no full pattern can be formed.
        if (count[c] == 0) return BlackLevel::uniform(0.0f);
        b.values.push_back(static_cast<float>(sum[c] / static_cast<double>(count[c])));
    }
    return b;
}

}  // namespace vm::raw::vendor
