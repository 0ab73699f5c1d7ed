#pragma once
// Slider proposals measured on the photo itself: tone, white balance and the black-and-white mix.
// Each works on a box-reduced copy of the decoded source (scene-linear Rec.2020) and cannot fail.

#include <array>
#include <develop/settings.hpp>
#include <pipeline/plan.hpp>
#include <raster/image.hpp>
#include <string>
#include <utility>

namespace vm::pipeline {

struct AutoTone {
    double exposure = 0.0;    // stops, two decimals, −4..4
    double contrast = 0.0;    // −20..30
    double highlights = 0.0;  // −90..0
    double shadows = 0.0;     // 0..70
    double whites = 0.0;      // −30..40
    double blacks = 0.0;      // −35..20
    double vibrance = 12.0;
    double saturation = 3.0;
    friend bool operator==(const AutoTone&, const AutoTone&) = default;
};

// {"exposure":…,"contrast":…,"highlights":…,"shadows":…,"whites":…,"blacks":…,"vibrance":…,"saturation":…}
std::string auto_tone_to_json(const AutoTone& tone);

AutoTone auto_tone(const raster::Image<raster::RgbF>& image, const SourceInfo& info,
                   const develop::DevelopSettings& settings);
// (temperature, tint); the as-shot pair unchanged when no pixel is usable.
std::pair<double, double> auto_wb(const raster::Image<raster::RgbF>& image, const SourceInfo& info);
// The eight black-and-white mix weights in band order, whole numbers in −60..60.
std::array<double, 8> auto_bw_mix(const raster::Image<raster::RgbF>& image, const SourceInfo& info,
                                  const develop::DevelopSettings& settings);

}  // namespace vm::pipeline
