// Test-only writers of CRX samples (lossless planes in any tile layout; three-level wavelet planes with
// unit quantisation in one tile) and of the CR3 container around them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vm::raw::test {

struct Cr3Spec {
    std::string make = "Canon";
    std::string model = "Canon EOS R5";
    std::vector<std::uint16_t> samples;  // width × height Bayer mosaic
    std::uint32_t width = 0, height = 0, tile_width = 0, tile_height = 0;
    unsigned bits = 14;
    unsigned levels = 0;  // 0 lossless, 3 wavelet
    unsigned cfa = 0;     // 0 RGGB, 1 GRBG, 2 GBRG, 3 BGGR
    // Version 0x200 (one 14-bit wavelet tile with a QP map): the map values (131-167, one per 16 × 4
    // pixels of the tile) and the base and multiplier of bands 4-9 (bands 0-3 use base 1).
    std::uint16_t version = 0x100;
    std::vector<std::int32_t> qp;
    std::uint32_t base = 1, multiplier = 0;
    unsigned q = 4;                 // wavelet: quantisation value of the high-pass bands (4 keeps them exact)
    std::size_t header_filler = 0;  // zero bytes after the last band header
    std::vector<std::uint16_t> color_data;               // maker-note tag 0x4001
    std::optional<std::array<std::uint16_t, 4>> sensor;  // maker-note tag 0x00E0: left, top, right, bottom
    std::optional<std::array<std::uint16_t, 4>> crop;    // image-area crop rectangle (inclusive)
    std::optional<std::array<std::uint16_t, 4>> active;  // image-area active rectangle (inclusive)
};

// The CRX-coded sample (version 0x100) of the file that `s` describes.
std::vector<std::uint8_t> encode_crx(const Cr3Spec& s);
// A whole CR3 file; `sample` replaces the encoded sample when given.
std::vector<std::uint8_t> write_cr3(const Cr3Spec& s, const std::vector<std::uint8_t>* sample = nullptr);

// Coders mirrored from the decoder, for hand-made streams.
struct BitWriter {
    std::vector<std::uint8_t> bytes;
    unsigned used = 0;  // bits used in the last byte
    void put(std::uint64_t v, unsigned n);
    void rice(std::uint32_t code, unsigned k);
    void run(std::size_t n, std::size_t limit, unsigned& run_index);
};
std::vector<std::uint8_t> encode_lossless_plane(const std::vector<std::int32_t>& v, std::size_t w,
                                                std::size_t h);
std::vector<std::uint8_t> encode_qp(const std::vector<std::int32_t>& v, std::size_t w, std::size_t h);
std::vector<std::uint8_t> encode_coefficients(const std::vector<std::int32_t>& v, std::size_t w,
                                              std::size_t h);

}  // namespace vm::raw::test
