// Test-only writer of synthetic Fujifilm RAF files: the file header, CFA header records, the raw
// data section with its Fujifilm IFD, and the strip uncompressed or in the compressed stripe codec.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vm::raw::test {

struct RafSpec {
    std::uint32_t width = 0, height = 0;
    unsigned bits = 14;
    std::vector<std::uint16_t> samples;  // width × height; for lossy streams replaced by the decoded values
    // Uncompressed layout: the packing (16 writes 2 × W × H bytes), the 32-bit word packing flag for
    // 12 bits, and tag 0xF005 (0: absent).
    unsigned packing = 16;
    bool words = false;
    std::uint32_t stride_words = 0;
    // Compressed: mode 2 (no quantizer tables: lossless) or 3 (quantizer tables); 0 for uncompressed.
    unsigned mode = 0;
    bool xtrans = false;
    std::vector<std::uint8_t> quantizers;  // one value per six-row block (mode 3)
    // CFA header records (tag, bytes); the writer adds none of its own.
    std::vector<std::pair<std::uint16_t, std::vector<std::uint8_t>>> records;
    std::vector<double> black;          // tag 0xF00A
    std::vector<double> white_balance;  // tag 0xF00E
    // A JPEG preview carrying EXIF Make and Model (none when make is empty).
    std::string make, model;
};

// The file; `spec.samples` becomes what a decoder must return (the quantized values for mode 3, the
// predictions at X-Trans positions that are not coded).
std::vector<std::uint8_t> encode_raf(RafSpec& spec);

// The compressed strip alone (header, tables, stripes), updating `samples` to the decoded values.
std::vector<std::uint8_t> encode_rafc(std::uint32_t width, std::uint32_t height, unsigned bits, bool xtrans,
                                      const std::vector<std::uint8_t>& quantizers, bool lossless,
                                      std::vector<std::uint16_t>& samples);

}  // namespace vm::raw::test
