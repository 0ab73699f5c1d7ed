#pragma once
// Smart previews: a reduced copy of a photo's decoded source in a ".vmsp" file, so that the photo stays
// editable and exportable while its original is offline.
//
// File: "VMSP1\n", one line of compact JSON {"h","scale"[,"tone"],"w"} (keys in that order), "\n", then a
// JPEG of the pixels. Each working-space value v is stored as the sRGB-encoded 8-bit value of
// clamp(v / scale, 0, 1) without any change of primaries; "scale" is the 99.95th percentile of the pixel
// maxima (at least 1), so a high-dynamic-range source keeps its highlights up to that level.
//
// A "scale" that is missing, not a number or not finite reads as 1. Every failure is a text.
#include <base/expected.hpp>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <preview/decoded_source.hpp>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vm::catalog {
struct Photo;
}

namespace vm::preview::smart {

inline constexpr std::string_view kHeader = "VMSP1\n";
inline constexpr std::string_view kExtension = ".vmsp";
inline constexpr std::uint8_t kJpegQuality = 92;
// How much of the file's start `is_valid` reads.
inline constexpr std::size_t kValidityWindow = 4096;

struct Decoded {
    raster::Image<raster::RgbF> image;
    std::optional<pipeline::CameraTone> tone;
};

// The 32 hexadecimal digits of the photo's identity hash followed by ".vmsp".
std::string file_name(const catalog::Photo& photo);
// The stored scale of a picture: the 99.95th percentile of the finite pixel maxima, at least 1.
float scale_of(const raster::Image<raster::RgbF>& image);
base::expected<std::vector<std::uint8_t>, std::string> encode(
    const raster::Image<raster::RgbF>& image, const std::optional<pipeline::CameraTone>& tone);
base::expected<Decoded, std::string> decode(std::span<const std::uint8_t> bytes);
base::expected<DecodedSource, std::string> load(const std::filesystem::path& path);
// Whether the file starts with a readable header and facts line (w, h above 0) followed by a JPEG start,
// and ends with a JPEG end marker; reads at most 4096 bytes and the last 2.
bool is_valid(const std::filesystem::path& path);

struct Stats {
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    friend bool operator==(const Stats&, const Stats&) = default;
};
// The folder's entries whose extension is exactly "vmsp"; not validated.
Stats stats(const std::filesystem::path& folder);

enum class Existing : std::uint8_t { Move, Leave, Discard };
// "move", "leave", "discard"; anything else none.
std::optional<Existing> parse_existing(std::string_view text);

struct Migrated {
    std::uint64_t handled = 0;
    std::vector<std::string> failures;  // "{old path}: {message}"
};
Migrated migrate(const std::filesystem::path& old_folder, const std::filesystem::path& new_folder,
                 Existing existing);

// Nothing when a smart preview can be written into the folder (made when only it is missing), else the
// text to show.
std::optional<std::string> check_writable(const std::filesystem::path& given);

}  // namespace vm::preview::smart
