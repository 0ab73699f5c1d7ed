// The Fujifilm RAF decoder: the file header, the CFA header records and the uncompressed or
// compressed sensor strip of the raw data section.
#pragma once

#include <cstdint>
#include <optional>
#include <raw/raw_image.hpp>
#include <span>
#include <vector>

namespace vm::raw::vendor::raf {

struct Record {
    std::uint16_t tag = 0;
    std::span<const std::uint8_t> bytes;
};

// The sections the file header points to; the spans borrow the file bytes.
struct RafHeader {
    std::vector<Record> records;
    std::optional<std::span<const std::uint8_t>> jpeg;
    std::optional<std::span<const std::uint8_t>> raw;
};

// None when the file is shorter than 108 bytes or lacks the "FUJIFILMCCD-RAW" signature.
std::optional<RafHeader> header(std::span<const std::uint8_t> bytes);
// The 6×6 layout of record 0x0131 (its 36 bytes list the cells in reverse row-major order) when it is
// well-formed, else RGGB.
Cfa cfa(const std::vector<Record>& records);
// Decodes a RAF file; with `header_only` everything but the samples is read and checked.
Result<RawImage> decode(std::span<const std::uint8_t> bytes, bool header_only);

}  // namespace vm::raw::vendor::raf
