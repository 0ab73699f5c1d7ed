// The two facts the codecs need from an EXIF block (orientation and the DCF Adobe RGB marking), read
// with a small bounds-checked TIFF directory reader of their own.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace vm::codecs::exif {

// Directories with more entries than this are refused.
inline constexpr std::uint32_t kMaxEntries = 4096;

// One directory entry; `pos` is the position of its 4-byte value field (entry start + 8).
struct Entry {
    std::size_t pos = 0;
    std::uint32_t count = 0;
    std::uint16_t tag = 0;
    std::uint16_t kind = 0;
    friend bool operator==(const Entry&, const Entry&) = default;
};

// A view of a TIFF stream: the caller's bytes and their byte order.
struct Tiff {
    std::span<const std::uint8_t> bytes;
    bool little_endian = true;

    // The entries of the directory at `offset` and the next-directory offset (0 when it does not
    // fit); nullopt when the count or an entry's first eight bytes lie outside, or the count is above
    // kMaxEntries.
    static std::optional<std::pair<std::vector<Entry>, std::uint32_t>> ifd(const Tiff& t,
                                                                           std::uint64_t offset);
    // The entry's first value for BYTE, UNDEFINED, SHORT, LONG and IFD entries.
    static std::optional<std::uint32_t> uint(const Tiff& t, const Entry& e);
    // The entry's whole value (inline when it fits in 4 bytes); nullopt when outside the bytes.
    static std::optional<std::span<const std::uint8_t>> bytes_of(const Tiff& t, const Entry& e);

    std::uint16_t u16(std::size_t at) const;  // callers check the range
    std::uint32_t u32(std::size_t at) const;
};

// Size in bytes of TIFF field types 1 to 13; 0 for any other type.
std::uint32_t type_size(std::uint16_t kind);

struct ExifSummary {
    std::optional<std::uint16_t> orientation;  // 1 to 8 when present
    bool adobe_rgb = false;                    // ColorSpace uncalibrated with interoperability index R03
    friend bool operator==(const ExifSummary&, const ExifSummary&) = default;
};

// Never fails: whatever cannot be read is left out.
ExifSummary summarize(std::span<const std::uint8_t> exif);

}  // namespace vm::codecs::exif
