// TIFF writer: serialises a tree of IFDs (values, child IFDs, SubIFDs, encoded strips or tiles) into
// one classic TIFF or BigTIFF stream. Every IFD is laid out after the data it points to.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <tiff/tiff.hpp>
#include <utility>
#include <vector>

namespace vm::tiff {

// Already encoded image data of one IFD, written in list order.
struct ImageData {
    enum class Kind : std::uint8_t { Strips, Tiles };
    Kind kind = Kind::Strips;
    std::uint32_t rows_per_strip = 0;               // Strips
    std::uint32_t tile_width = 0;                   // Tiles
    std::uint32_t tile_length = 0;                  // Tiles
    std::vector<std::vector<std::uint8_t>> chunks;  // the strips or the tiles (row by row)

    static ImageData strips(std::uint32_t rows_per_strip, std::vector<std::vector<std::uint8_t>> strips) {
        return ImageData{Kind::Strips, rows_per_strip, 0, 0, std::move(strips)};
    }
    static ImageData tiles(std::uint32_t tile_width, std::uint32_t tile_length,
                           std::vector<std::vector<std::uint8_t>> tiles) {
        return ImageData{Kind::Tiles, 0, tile_width, tile_length, std::move(tiles)};
    }
};

struct ChildIfd;

// One IFD to be written.
class IfdBuilder {
  public:
    std::vector<IfdBuilder> sub_ifds;  // written as SubIFDs (tag 330)
    std::optional<ImageData> image;
    std::map<std::uint16_t, Value> tags;  // ascending tag order
    std::vector<ChildIfd> children;       // ascending tag order, one per tag

    // Insert or replace a tag's value.
    IfdBuilder& set(std::uint16_t tag, Value value);
    // Insert or replace the child IFD under a pointer tag (34665 EXIF, 34853 GPS, ...).
    IfdBuilder& set_child(std::uint16_t tag, IfdBuilder child);
    // Replace the image data.
    IfdBuilder& set_image(ImageData data);
    const IfdBuilder* child(std::uint16_t tag) const noexcept;
};

// A child IFD and the pointer tag that will hold its offset.
struct ChildIfd {
    std::uint16_t tag = 0;
    IfdBuilder ifd;
};

class TiffWriter {
  public:
    ByteOrder order = ByteOrder::Little;
    bool big = false;

    // The builders as the top-level chain IFD0, IFD1, ...; nothing partial on error.
    Result<std::vector<std::uint8_t>> write(const std::vector<IfdBuilder>& ifds) const;

    struct Written {
        std::uint64_t offset = 0;      // where the IFD starts
        std::uint64_t next_field = 0;  // position of its next-IFD field
    };
    // Appends one IFD (and everything it points to) to out.
    Result<Written> write_ifd(std::vector<std::uint8_t>& out, const IfdBuilder& builder,
                              std::uint32_t depth) const;
};

namespace writer {
// The value's elements as stored in a file, in the byte order (Ascii with its terminating NUL).
std::vector<std::uint8_t> encode(ByteOrder order, const Value& value);
// Decimal number to a rational with a power-of-ten denominator (1 ... 1,000,000).
Rational rational(double x) noexcept;
SRational srational(double x) noexcept;
}  // namespace writer

}  // namespace vm::tiff
