// zlib inflate under a cap, the floating-point predictor and 32-bit word reordering.
#include <libdeflate.h>

#include <memory>
#include <raw/unpack.hpp>
#include <string>

namespace vm::raw::unpack {

// Turns packed bytes back into plain ones in three independent steps that keep no state between
// calls. inflate fills a buffer of max_out bytes and trims it to what the stream produced, so a
// stream that needs more fails instead of growing the buffer. undo_float_predictor rewrites one
// row in place, and unpack_words32_msb returns a new buffer padded to whole words.
Result<std::vector<std::uint8_t>> inflate(std::span<const std::uint8_t> compressed, std::size_t max_out) {
    std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> d(
        libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
    if (!d) return fail(RawError::corrupt("deflate: out of memory"));
    // The buffer is sized to the cap, which the caller derives from the chunk's checked size.
    std::vector<std::uint8_t> out(max_out);
    std::size_t got = 0;
    const auto r = libdeflate_zlib_decompress(d.get(), compressed.data(), compressed.size(), out.data(),
                                              out.size(), &got);
    switch (r) {
        case LIBDEFLATE_SUCCESS:
            out.resize(got);
            return out;
        case LIBDEFLATE_INSUFFICIENT_SPACE:
            return fail(RawError::corrupt("deflate: output larger than expected"));
        case LIBDEFLATE_SHORT_OUTPUT:
            return fail(RawError::corrupt("deflate: short output"));
        default:
            return fail(RawError::corrupt("deflate: corrupt or truncated stream"));
    }
}

void undo_float_predictor(std::span<std::uint8_t> row, std::size_t samples, std::size_t bytes_per_sample,
                          std::size_t distance) {
    const std::size_t L = row.size();
    // Must run upwards, since each byte adds the already restored byte one distance before it;
    // sums wrap modulo 256.
    for (std::size_t i = distance; i < L; ++i) row[i] = static_cast<std::uint8_t>(row[i] + row[i - distance]);
    if (samples == 0 || bytes_per_sample == 0) return;
    // Regrouping needs a copy because reads and writes overlap in the row. Bytes arrive as planes,
    // the first byte of every sample, then every second byte: with 2 samples of 4 bytes, byte 2 of
    // sample 1 moves from 5 to 6.
    const std::vector<std::uint8_t> copy(row.begin(), row.end());
    for (std::size_t i = 0; i < samples; ++i)
        for (std::size_t j = 0; j < bytes_per_sample; ++j) {
            const std::size_t to = i * bytes_per_sample + j, from = j * samples + i;
            if (to < L && from < L) row[to] = copy[from];
        }
}

std::vector<std::uint8_t> unpack_words32_msb(std::span<const std::uint8_t> packed, bool big_endian) {
    // Rounds up to whole words, so 5 bytes give 8 and the unfilled ones stay 0.
    std::vector<std::uint8_t> out((packed.size() + 3) / 4 * 4, 0);
    for (std::size_t i = 0; i < packed.size(); ++i) {
        const std::size_t word = i / 4 * 4, k = i % 4;
        // Little-endian input is reversed within its word: byte 0 goes to 3, and a lone fifth byte
        // goes to 7.
        out[big_endian ? i : word + 3 - k] = packed[i];
    }
    return out;
}

}  // namespace vm::raw::unpack
