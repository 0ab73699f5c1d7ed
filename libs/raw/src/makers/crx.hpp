// Canon's CRX codec of CR3 raw samples: the header area (tiles, planes, bands), the adaptive
// Golomb-Rice entropy coders, the QP maps, the inverse 5/3 wavelet and the assembly of the four colour
// planes of every tile into one Bayer mosaic.
#pragma once

#include <cstdint>
#include <meta/cr3.hpp>
#include <raw/error.hpp>
#include <span>
#include <vector>

namespace vm::raw::vendor::crx_wavelet {

struct Band {
    std::size_t start = 0, end = 0, padding = 0;
    std::uint8_t q = 0;                      // version 0x100
    std::uint32_t base = 0, multiplier = 0;  // version 0x200
    bool partial = false;
};

// n zeros; a failed reservation is a limit error.
Result<std::vector<std::int32_t>> zeroed(std::size_t n);
// "invalid CRX wavelet subband geometry".
RawError corrupt_error();

// One inverse 5/3 lifting step: `out` (length N) from `low` and `high`, with the tile's neighbour
// flags (the neighbours' overlap samples sit at the ends of `high` and `low`).
Result<void> inverse_line(std::span<const std::int32_t> low, std::span<const std::int32_t> high,
                          std::span<std::int32_t> out, bool left, bool right);

}  // namespace vm::raw::vendor::crx_wavelet

namespace vm::raw::vendor::crx {

using Bytes = std::span<const std::uint8_t>;
using Compression = meta::Cr3Compression;

struct Plane {
    std::vector<crx_wavelet::Band> bands;
    bool flag = false;
    std::uint8_t rounding = 0;
};

struct Tile {
    bool has_qp = false;
    std::size_t start = 0, qp_end = 0;
    std::vector<Plane> planes;
    std::size_t x = 0, y = 0, width = 0, height = 0;
};

struct QpMap {
    std::vector<std::int32_t> values;
    std::size_t width = 0, height = 0;
};

// A most-significant-first bit cursor over one slice of the sample.
class Bits {
  public:
    explicit Bits(Bytes data) : data_(data) {}
    Result<std::uint32_t> take(unsigned n);
    Result<std::uint32_t> rice(unsigned k);
    Result<void> finish() const;

  private:
    Result<unsigned> zeros(unsigned limit);  // zero bits before a one (consumed) or `limit` zeros
    friend Result<std::int32_t> qp_code(Bits& b, unsigned k);
    Bytes data_;
    std::uint64_t pos_ = 0;
};

// Length of a run (1 to limit) after its opening one bit; run_index (0-31) is updated.
Result<std::size_t> run(Bits& bits, unsigned& run_index, std::size_t limit);
// The Rice parameter after a code with estimate e.
unsigned adapt(unsigned k, std::uint32_t e);

Result<void> supports(const Compression& c);
Result<std::vector<Tile>> layout(Bytes sample, const Compression& c);
Result<void> validate_planes(const std::vector<Tile>& tiles, unsigned levels);

Result<std::vector<std::int32_t>> lossless_plane(Bytes data, std::size_t width, std::size_t height);
Result<std::optional<QpMap>> tile_qp(Bytes sample, const Tile& tile);

Result<void> validate(Bytes sample, const Compression& c);
Result<std::vector<std::uint16_t>> decode(Bytes sample, const Compression& c);

}  // namespace vm::raw::vendor::crx
