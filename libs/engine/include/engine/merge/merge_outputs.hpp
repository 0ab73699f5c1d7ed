#pragma once
// Small services of the merge job: the bracket size of an HDR panorama from the photos' exposures, the
// 8-bit preview of a merged DNG, the description of a panorama, and the names under which a merged DNG is
// stored.

#include <array>
#include <base/expected.hpp>
#include <catalog/ids.hpp>
#include <cstdint>
#include <filesystem>
#include <json/value.hpp>
#include <merge/frame.hpp>
#include <merge/stitch.hpp>
#include <optional>
#include <raster/image.hpp>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vm::engine::merge {

// The smallest size k ≥ 2 (up to half the frames) whose groups of k consecutive frames repeat the
// first group's exposures within 0.2 stop, and whose first group spans more than 0.5 stop; nothing
// with fewer than four frames or a frame without an exposure value.
std::optional<std::uint64_t> detect_bracket(std::span<const ::vm::merge::Frame> frames);

// (left, top, width, height) as fractions of the image.
using CropBox = std::array<double, 4>;

// The DNG developed as it would be on import (its as-shot white balance; the automatic tone values when
// `auto_settings`) and fitted within size × size, with the deghost overlay in red and the crop, when
// given, outlined in white on the uncropped picture. The text of a DNG that cannot be loaded.
base::expected<raster::Image<raster::Rgba8>, std::string> render_preview(
    std::span<const std::uint8_t> dng, std::uint64_t size, bool auto_settings,
    const std::optional<CropBox>& crop, const raster::Image<raster::GrayF>* overlay);

// The panorama's description: "projection", "used", "fov", "rmsPx", "gains" and "crop". Each index of
// the result's `used` stands for the `group` photos from index × group on (1 for a panorama, the
// bracket size for an HDR panorama, whose registered positions list every photo of their bracket);
// indices past the photos are skipped. Numbers that are not finite are null.
json::Value pano_info(const ::vm::merge::pano::PanoResult& result,
                      std::span<const std::pair<catalog::PhotoId, std::string>> photos, std::uint64_t group);

// The candidate names of the merged file beside the first photo, in order of preference, without end:
// each call gives the next one, "{stem}-{word}.dng", then "{stem}-{word}-2.dng", "{stem}-{word}-3.dng" …;
// the stem "Merge" when the path has none.
class OutputNames {
  public:
    OutputNames(std::filesystem::path first_photo, std::string_view word);
    std::optional<std::filesystem::path> operator()();

  private:
    std::filesystem::path folder_;
    std::string stem_;
    std::string word_;
    std::uint64_t n_ = 0;
};

OutputNames output_names(const std::filesystem::path& first_photo, std::string_view word);

}  // namespace vm::engine::merge
