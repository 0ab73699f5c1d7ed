// HEIF and HEIC still images through libheif: probe, decode with the primary image's transformations
// (or a thumbnail item that covers the size asked for), the ICC profile, EXIF block and XMP packet, and
// the library's errors sorted into three kinds.
#pragma once

#include <base/expected.hpp>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace vm::heif {

struct HeifOptions {
    std::uint64_t max_pixels = 1ull << 30;
    bool apply_transforms = true;  // clean-aperture crop, rotation, mirror
    // The box (width, height) the caller fits the picture into: a thumbnail item of the primary image
    // that covers it (thumbnail_covers) is decoded in the primary image's place.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> fit;
};

struct HeifInfo {
    std::uint32_t width = 0, height = 0;
    bool has_alpha = false;
    bool high_bit_depth = false;  // coded bit depth 9 or more
};

// The colour an nclx colour property states, as ITU-T H.273 code points.
struct Nclx {
    std::uint16_t primaries = 2;  // 2: unspecified
    std::uint16_t transfer = 2;
    std::uint16_t matrix = 2;
    bool full_range = true;
    friend bool operator==(const Nclx&, const Nclx&) = default;
};

struct HeifImage {
    // Interleaved RGB or RGBA; 16-bit samples in native byte order when high_bit_depth, scaled to the
    // full 16-bit range.
    std::vector<std::uint8_t> pixel_bytes;
    std::optional<std::vector<std::uint8_t>> icc;
    std::optional<Nclx> nclx;  // the primary image's nclx colour property, when it has one
    std::optional<std::vector<std::uint8_t>> exif;
    std::optional<std::string> xmp;
    std::uint32_t width = 0, height = 0;
    bool has_alpha = false;
    bool high_bit_depth = false;
    bool thumbnail = false;  // decoded from a thumbnail item of the primary image
};

// True when a thumbnail of tw × th can stand in for a primary image of w × h fitted into fw × fh: the
// primary image is larger than the box, the thumbnail is smaller than the primary image, has its aspect
// ratio to within a pixel, and reaches the box on the side that limits the fit.
bool thumbnail_covers(std::uint32_t w, std::uint32_t h, std::uint32_t tw, std::uint32_t th, std::uint32_t fw,
                      std::uint32_t fh);

struct HeifError {
    enum class Kind : std::uint8_t { Unsupported, Limit, Invalid };
    Kind kind = Kind::Invalid;
    std::string message;
    friend bool operator==(const HeifError&, const HeifError&) = default;
};

inline constexpr const char* kSequenceText =
    "this file holds an image sequence; only HEIF still images can be opened";
inline constexpr const char* kNotHevcText =
    "the image is an overlay, an identity derivation or not HEVC-coded";
inline constexpr const char* kFaultText = "the HEIF decoder failed on this file";

// The primary image's metadata items, read without decoding a picture: the Exif item as stored (it
// begins with the offset of its TIFF header) and the XMP packet.
struct HeifMetadata {
    std::optional<std::vector<std::uint8_t>> exif;
    std::optional<std::string> xmp;
};

// All three are guarded: a fault inside becomes Invalid with kFaultText.
base::expected<HeifInfo, HeifError> probe(std::span<const std::uint8_t> bytes);
base::expected<HeifImage, HeifError> decode(std::span<const std::uint8_t> bytes, const HeifOptions& options);
base::expected<HeifMetadata, HeifError> metadata_blocks(std::span<const std::uint8_t> bytes);

base::expected<HeifInfo, HeifError> probe_unguarded(std::span<const std::uint8_t> bytes);

}  // namespace vm::heif
