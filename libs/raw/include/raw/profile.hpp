// DNG camera-profile tables read from tags: hue/saturation maps, look tables and the profile tone
// curve.
#pragma once

#include <cstdint>
#include <optional>
#include <raw/records.hpp>
#include <span>
#include <tiff/tiff.hpp>

namespace vm::raw {

namespace profile {
// A tone curve from the ProfileToneCurve values (x, y pairs); none when the values break the rules.
std::optional<ToneCurve> from_tag(std::span<const double> values);
// The curve's value at x: a monotone cubic Hermite spline, clamped to 0..1.
float eval(const ToneCurve& curve, float x);
}  // namespace profile

// A table from its DNG dims (H, S, V), data triples and value encoding; none beyond the limits.
std::optional<HsvTable> hsv_from_tags(std::span<const std::uint64_t> dims, std::span<const double> data,
                                      std::uint64_t encoding);

namespace dng {
// Reads one table: dims, data and encoding tags from the first IFD that holds the dims tag.
std::optional<HsvTable> profile_look(const tiff::Ifd* first, const tiff::Ifd* second, std::uint16_t dims_tag,
                                     std::uint16_t data_tag, std::uint16_t encoding_tag);
}  // namespace dng

}  // namespace vm::raw
