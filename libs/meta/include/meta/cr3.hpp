// Canon CR3 files (ISO base media boxes): metadata blocks, thumbnail, XMP packet and the track
// descriptions the raw decoder needs. Nothing here fails: a file is a CR3 file or it is not.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vm::meta {

using ByteView = std::span<const std::uint8_t>;

// A range of the file's bytes (always checked to lie inside the file when recorded).
struct ByteRange {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    ByteView in(ByteView file) const { return file.subspan(offset, size); }
    friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

struct Cr3Box {
    std::uint64_t start = 0;  // payload start
    std::uint64_t end = 0;    // just past the box
    std::array<char, 4> kind{};
    std::optional<std::array<std::uint8_t, 16>> uuid;

    bool is(const char (&k)[5]) const {
        return kind[0] == k[0] && kind[1] == k[1] && kind[2] == k[2] && kind[3] == k[3];
    }
};

inline constexpr std::uint32_t kCr3BoxBudget = 4096;

struct Cr3Codec {
    enum class Kind : std::uint8_t { Raw, Crx, Jpeg, Other };
    Kind kind = Kind::Raw;
    ByteRange cmp1;               // Crx: the CMP1 payload
    std::array<char, 4> other{};  // Other: the four-character code
    friend bool operator==(const Cr3Codec&, const Cr3Codec&) = default;
};

struct Cr3Compression {
    std::uint32_t width = 0, height = 0, tile_width = 0, tile_height = 0, header_size = 0;
    std::uint16_t version = 0;
    std::uint8_t bits = 0, planes = 0, cfa_layout = 0, encoding = 0, levels = 0, tile_flags = 0;
    std::optional<std::uint8_t> median_bits;

    static std::optional<Cr3Compression> parse(ByteView bytes);
};

struct Cr3Rect {
    std::uint16_t left = 0, top = 0, right = 0, bottom = 0;  // inclusive
    friend bool operator==(const Cr3Rect&, const Cr3Rect&) = default;
};

struct Cr3ImageArea {
    std::uint16_t width = 0, height = 0;
    Cr3Rect rect_a, rect_b;
    std::optional<Cr3Rect> rect_c, rect_d;

    static std::optional<Cr3ImageArea> parse(ByteView bytes);
};

struct Cr3Track {
    bool in_file = false;
    std::uint64_t offset = 0;  // first chunk
    std::uint64_t size = 0;    // first sample
    Cr3Codec codec;
    std::optional<ByteRange> iad1;
    std::uint16_t width = 0, height = 0;

    std::optional<Cr3Compression> compression(ByteView file) const;
    std::optional<Cr3ImageArea> image_area(ByteView file) const;
};

struct TimedExif {
    ByteRange data;
    std::uint32_t tag = 0;          // 34665 EXIF IFD, 37500 maker note
    std::uint16_t record_type = 0;  // 7, 8 or 9
};

struct Cr3 {
    std::vector<Cr3Track> tracks;
    std::array<std::optional<ByteRange>, 4> cmt;  // CMT1..CMT4
    std::optional<ByteRange> thumbnail;
    std::optional<ByteRange> xmp;

    std::vector<TimedExif> timed_exif(ByteView file) const;
};

// Boxes between start and end (cut to the bytes); each examined box spends one unit of the budget.
std::vector<Cr3Box> boxes(ByteView file, std::uint64_t start, std::uint64_t end, std::uint32_t& budget);

std::optional<Cr3> parse_cr3(ByteView file);

// One EXIF TIFF stream from the CMT1 (IFD0), CMT2 (EXIF IFD) and CMT4 (GPS IFD) blocks.
std::optional<std::vector<std::uint8_t>> merged_exif(const Cr3& cr3, ByteView file);

}  // namespace vm::meta
