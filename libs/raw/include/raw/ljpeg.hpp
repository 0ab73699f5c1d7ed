// Lossless JPEG (ITU T.81 process 14, SOF3, Huffman coded): decoding of full-resolution and
// subsampled frames, and encoding with optimised Huffman tables.
//
// All failures are RawError values: Corrupt errors carry "lossless JPEG: {}" with a fixed message;
// Unsupported and Limit errors carry their own text. Sizes are checked against the caller's sample
// budget and against the length of the entropy data before anything is allocated.
#pragma once

#include <array>
#include <base/byte_reader.hpp>
#include <cstdint>
#include <optional>
#include <raw/error.hpp>
#include <span>
#include <tuple>
#include <vector>

namespace vm::raw::ljpeg {

using Bytes = std::span<const std::uint8_t>;

// One decoding table: a 10-bit first-level lookup, then canonical code ranges for lengths 11-16.
struct Huffman {
    std::array<std::pair<std::uint8_t, std::uint8_t>, 1024>
        lookup{};  // (length, value); length 0: longer code
    std::vector<std::uint8_t> values;
    std::array<std::int32_t, 18> max_code{};
    std::array<std::int32_t, 17> val_ptr{};
    std::array<std::int32_t, 17> min_code{};

    static Result<Huffman> make(std::span<const std::uint8_t, 16> counts, Bytes values);
};

struct Header {
    std::vector<std::uint8_t> component_ids;
    std::vector<std::uint8_t> sampling;
    std::vector<unsigned> table_selectors;
    std::array<std::optional<Huffman>, 4> tables;
    unsigned height = 0;
    unsigned width = 0;
    unsigned restart_interval = 0;
    std::size_t scan_start = 0;
    std::uint8_t precision = 0;
    std::uint8_t predictor = 1;
    std::uint8_t point_transform = 0;
};

// The entropy-data reader of one scan: stops at markers and feeds zero bits until a restart.
class BitReader {
  public:
    explicit BitReader(Bytes data) : in_(data) {}

    void refill() {
        while (count_ <= 56) {
            bits_ |= std::uint64_t{next_byte()} << (56 - count_);
            count_ += 8;
        }
    }
    std::uint32_t peek(unsigned n) {
        if (count_ < n) refill();
        return static_cast<std::uint32_t>(bits_ >> (64 - n));
    }
    void consume(unsigned n) {
        bits_ <<= n;
        count_ -= n;
    }
    std::uint32_t get(unsigned n) {
        if (n == 0) return 0;
        const std::uint32_t v = peek(n);
        consume(n);
        return v;
    }
    // Skips to just after the next restart marker; false when there is none.
    bool restart();
    std::uint32_t fill_bits() const { return fill_bits_; }
    unsigned count() const { return count_; }

  private:
    std::uint8_t next_byte() {
        if (at_marker_) return filler();
        const auto b = in_.u8_at(pos_);
        if (!b) return filler();
        if (*b != 0xFF) {
            ++pos_;
            return *b;
        }
        const auto n = in_.u8_at(pos_ + 1);
        if (!n || *n == 0) {
            pos_ += 2;
            return 0xFF;
        }
        at_marker_ = true;
        return filler();
    }
    std::uint8_t filler() {
        fill_bits_ += 8;
        return 0;
    }

    base::ByteReader in_;
    std::uint64_t pos_ = 0;
    std::uint64_t bits_ = 0;
    unsigned count_ = 0;
    std::uint32_t fill_bits_ = 0;
    bool at_marker_ = false;
};

Result<std::uint8_t> decode_symbol(const Huffman& h, BitReader& r);

struct Frame {
    std::vector<std::uint16_t> data;  // height rows of width × components samples
    unsigned width = 0, height = 0, components = 0;
    std::uint8_t precision = 0, predictor = 0, point_transform = 0;
};

struct FrameSubsampled {
    std::array<std::vector<std::uint16_t>, 3> planes;  // luma X × Y, chroma (X / 2) × (Y / V)
    unsigned width = 0, height = 0, v_factor = 1;
};

Result<Header> parse_header(Bytes stream);
Result<std::uint16_t> be16(Bytes bytes, std::size_t pos);
// (X, Y, C, P) of a frame whose components are all sampled 1×1.
Result<std::tuple<unsigned, unsigned, unsigned, unsigned>> frame_info(Bytes stream);
// (X, Y, V) of a subsampled three-component frame.
Result<std::tuple<unsigned, unsigned, unsigned>> frame_info_subsampled(Bytes stream);
Result<unsigned> check_subsampled(const Header& h);

Result<Frame> decode(Bytes stream, std::uint64_t max_samples);
Result<FrameSubsampled> decode_subsampled(Bytes stream, std::uint64_t max_samples, bool sraw_prediction);

// Encoding. Preconditions (the caller's duty): 1 ≤ components ≤ 4, 2 ≤ precision ≤ 16,
// 1 ≤ predictor ≤ 7, width and height 1 to 65,535, restart_interval below 65,536 and exactly
// width × height × components samples; a violation throws std::invalid_argument.
std::vector<std::uint8_t> encode(std::span<const std::uint16_t> samples, unsigned width, unsigned height,
                                 unsigned components, unsigned precision, unsigned predictor,
                                 unsigned restart_interval);
// Canonical (code, length) of each difference category 0-16 for a table given as DHT holds it.
std::array<std::pair<std::uint32_t, std::uint8_t>, 17> canonical_codes(
    std::span<const std::uint8_t, 16> counts, std::span<const std::uint8_t> values);

}  // namespace vm::raw::ljpeg
