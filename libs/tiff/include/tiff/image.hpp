// Image layout of one IFD: dimensions, samples, compression, and the strips or tiles that hold it.
#pragma once

#include <cstdint>
#include <optional>
#include <tiff/tiff.hpp>
#include <vector>

namespace vm::tiff {

// How an image is cut: strips of full-width rows, or tiles.
struct Layout {
    enum class Kind : std::uint8_t { Strips, Tiles };
    Kind kind = Kind::Strips;
    std::uint32_t rows_per_strip = 1;  // Strips: at least 1
    std::uint32_t tile_width = 0;      // Tiles: at least 1
    std::uint32_t tile_length = 0;     // Tiles: at least 1

    bool tiled() const noexcept { return kind == Kind::Tiles; }
};

// One strip or tile.
struct Chunk {
    std::uint64_t index = 0;       // position in the offset list
    std::uint64_t offset = 0;      // absolute offset of the data
    std::uint64_t byte_count = 0;  // stored, or estimated when missing or 0
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t plane = 0;
    friend bool operator==(const Chunk&, const Chunk&) = default;
};

struct ImageInfo {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t samples_per_pixel = 1;
    std::vector<std::uint16_t> bits_per_sample{1};
    std::uint16_t planar_config = 1;
    Layout layout;
    std::vector<std::uint64_t> offsets;
    std::vector<std::uint64_t> byte_counts;  // may be shorter than offsets or empty
    std::uint16_t compression = 1;
    std::uint16_t photometric = 1;
    std::uint16_t predictor = 1;
    std::uint16_t sample_format = 1;
    std::uint32_t subfile_type = 0;

    static Result<ImageInfo> from_ifd(const Ifd& ifd);
    // The chunks in offset-list order; data_len is the length of the buffer the offsets point into.
    std::vector<Chunk> chunks(std::uint64_t data_len) const;
};

namespace image {
using Chunk = vm::tiff::Chunk;
// The chunk's bytes, cut at the end of data; none when its offset is at or past the end.
std::optional<Bytes> chunk_bytes(Bytes data, const Chunk& chunk) noexcept;
}  // namespace image

}  // namespace vm::tiff
