// DNG camera-profile tables read from tags: hue/saturation maps, look tables and the profile tone
// curve.
#pragma once

#include <array>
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
// (hue shift, saturation scale, value scale) at hue h (degrees), saturation s and value v.
std::array<float, 3> hsv_lookup(const HsvTable& t, float h, float s, float v);
// w·a + (1 − w)·b entry by entry; none when the divisions differ.
std::optional<HsvTable> hsv_blend(const HsvTable& a, const HsvTable& b, double w);
// The table applied to one linear RGB pixel.
std::array<float, 3> hsv_apply(const HsvTable& t, const std::array<float, 3>& rgb);
// The hue/saturation map for the weight of calibration illuminant 1.
std::optional<HsvTable> hue_sat_for(const ProfileLook& look, double w);

// A raw image's profile tables prepared for rendering at one white point.
struct ProfileTables {
    std::optional<HsvTable> hue_sat;
    std::optional<HsvTable> look;
    std::array<float, 9> to_prophoto{};    // linear Rec.2020 (D65) to linear ProPhoto RGB (D50)
    std::array<float, 9> from_prophoto{};  // the inverse

    // None when the look has neither a hue/saturation map nor a look table.
    static std::optional<ProfileTables> make(const ProfileLook& look, double w);
};

namespace dng {
// Reads one table: dims, data and encoding tags from the first IFD that holds the dims tag.
std::optional<HsvTable> profile_look(const tiff::Ifd* first, const tiff::Ifd* second, std::uint16_t dims_tag,
                                     std::uint16_t data_tag, std::uint16_t encoding_tag);
}  // namespace dng

}  // namespace vm::raw
