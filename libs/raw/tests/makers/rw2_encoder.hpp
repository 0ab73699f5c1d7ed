// Test-only writer of synthetic Panasonic RW2 files with known samples in every storage family.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace vm::raw::test {

// One extra IFD0 entry: tag, TIFF type code, element count and the little-endian value bytes.
struct Rw2Tag {
    std::uint16_t tag = 0;
    std::uint16_t type = 3;
    std::uint32_t count = 0;
    std::vector<std::uint8_t> bytes;
};
Rw2Tag rw2_shorts(std::uint16_t tag, const std::vector<std::uint16_t>& v);
Rw2Tag rw2_longs(std::uint16_t tag, const std::vector<std::uint32_t>& v);

struct Rw2Spec {
    std::uint32_t width = 0, height = 0;
    unsigned bits = 12;
    std::optional<std::uint16_t> raw_format;   // tag 45
    std::optional<std::uint16_t> compression;  // tag 11
    unsigned strips = 1;                       // format 8
    std::vector<std::uint16_t> samples;        // width × height, row-major
    std::vector<Rw2Tag> extra;                 // more IFD0 entries (replacing the writer's own)
};

// The file, or none when a sample cannot be expressed in the chosen storage.
std::optional<std::vector<std::uint8_t>> encode_rw2(const Rw2Spec& spec);

}  // namespace vm::raw::test
