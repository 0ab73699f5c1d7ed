// The section records of a photo's develop settings: plain values with their defaults.
// Records store any value and clamp nothing; only the named controls clamp.
// Equality is field by field, floats by IEEE comparison (0 == -0, NaN equals nothing).
#pragma once

#include <array>
#include <cstdint>
#include <geom/crop.hpp>
#include <geom/homography.hpp>
#include <geom/orientation.hpp>
#include <geom/types.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vm::develop {

using geom::Point;

// ---- profile, treatment, white balance, light ----

struct Profile {
    std::string id = "vm.color";
    double amount = 100.0;
    bool operator==(const Profile&) const = default;
};

enum class Treatment : std::uint8_t { Color, Bw };

enum class WbMode : std::uint8_t {
    AsShot,
    Auto,
    Daylight,
    Cloudy,
    Shade,
    Tungsten,
    Fluorescent,
    Flash,
    Custom
};

struct WhiteBalance {
    WbMode mode = WbMode::AsShot;
    double temp = 6500.0;
    double tint = 0.0;
    bool operator==(const WhiteBalance&) const = default;
};

struct Light {
    double exposure = 0.0;
    double contrast = 0.0;
    double highlights = 0.0;
    double shadows = 0.0;
    double whites = 0.0;
    double blacks = 0.0;
    bool operator==(const Light&) const = default;
};

// ---- tone curve ----

struct ToneCurve {
    double highlights = 0.0;
    double lights = 0.0;
    double darks = 0.0;
    double shadows = 0.0;
    double split_shadows = 25.0;
    double split_mid = 50.0;
    double split_highlights = 75.0;
    std::vector<Point> master;
    std::vector<Point> red;
    std::vector<Point> green;
    std::vector<Point> blue;
    double refine_saturation = 100.0;
    bool operator==(const ToneCurve&) const = default;

    // True when every point lies on the diagonal (|x - y| < 1e-9); true for an empty list.
    static bool point_curve_is_identity(const std::vector<Point>& points);
};

// ---- colour, mixer, point colour ----

struct ColorAdj {
    double vibrance = 0.0;
    double saturation = 0.0;
    bool operator==(const ColorAdj&) const = default;
};

// One colour band of the mixer.
struct Hsl {
    double hue = 0.0;
    double sat = 0.0;
    double lum = 0.0;
    bool operator==(const Hsl&) const = default;
};

struct Mixer {
    Hsl red, orange, yellow, green, aqua, blue, purple, magenta;
    bool operator==(const Mixer&) const = default;
    bool is_neutral() const;
};

struct PointColor {
    double lum = 0.5;
    double chroma = 0.1;
    double hue = 0.0;
    double hue_shift = 0.0;
    double sat_shift = 0.0;
    double lum_shift = 0.0;
    double variance = 0.0;
    double range = 50.0;
    double hue_range = 50.0;
    double sat_range = 50.0;
    double lum_range = 50.0;
    bool operator==(const PointColor&) const = default;
};

// ---- black-and-white mix, grading, calibration ----

// One colour-grading wheel: the same fields and JSON form as a mixer band.
struct Wheel {
    double hue = 0.0;
    double sat = 0.0;
    double lum = 0.0;
    bool operator==(const Wheel&) const = default;
};

struct BwMix {
    double red = 0.0, orange = 0.0, yellow = 0.0, green = 0.0, aqua = 0.0, blue = 0.0, purple = 0.0,
           magenta = 0.0;
    bool operator==(const BwMix&) const = default;
};

struct ColorGrading {
    Wheel shadows;
    Wheel midtones;
    Wheel highlights;
    Wheel global;
    double blending = 50.0;
    double balance = 0.0;
    bool operator==(const ColorGrading&) const = default;
    // True when every wheel has zero sat and lum (hues, blending and balance are not looked at).
    bool is_neutral() const;
};

struct Calibration {
    double shadows_tint = 0.0;
    double red_hue = 0.0;
    double red_sat = 0.0;
    double green_hue = 0.0;
    double green_sat = 0.0;
    double blue_hue = 0.0;
    double blue_sat = 0.0;
    bool operator==(const Calibration&) const = default;
};

// ---- effects, vignette, grain ----

struct Effects {
    double texture = 0.0;
    double clarity = 0.0;
    double dehaze = 0.0;
    bool operator==(const Effects&) const = default;
};

enum class VignetteStyle : std::uint8_t { HighlightPriority, ColorPriority, PaintOverlay };

struct Vignette {
    double amount = 0.0;
    double midpoint = 50.0;
    double roundness = 0.0;
    double feather = 50.0;
    double highlights = 0.0;
    VignetteStyle style = VignetteStyle::HighlightPriority;
    bool operator==(const Vignette&) const = default;
};

struct Grain {
    double amount = 0.0;
    double size = 25.0;
    double roughness = 50.0;
    std::uint32_t seed = 0;
    bool operator==(const Grain&) const = default;
};

// ---- detail, enhance, lens blur ----

struct Detail {
    double sharpen_amount = 0.0;
    double sharpen_radius = 1.0;
    double sharpen_detail = 25.0;
    double sharpen_masking = 0.0;
    double nr_luminance = 0.0;
    double nr_detail = 50.0;
    double nr_contrast = 0.0;
    double nr_color = 0.0;
    double nr_color_detail = 50.0;
    double nr_color_smoothness = 50.0;
    bool operator==(const Detail&) const = default;
};

struct Enhance {
    double denoise = 0.0;
    std::optional<bool> denoise_on;  // unset: on whenever denoise > 0
    bool raw_details = false;
    bool super_resolution = false;
    bool operator==(const Enhance&) const = default;
};

struct LensBlur {
    bool enabled = false;
    double amount = 0.0;
    double focal_distance = 0.0;
    double focal_range = 0.0;
    bool operator==(const LensBlur&) const = default;
};

// ---- optics ----

struct Optics {
    bool remove_ca = false;
    bool lens_profile = false;
    double profile_distortion = 100.0;
    double profile_vignetting = 100.0;
    double defringe_purple_amount = 0.0;
    double defringe_purple_hue_lo = 30.0;
    double defringe_purple_hue_hi = 70.0;
    double defringe_green_amount = 0.0;
    double defringe_green_hue_lo = 40.0;
    double defringe_green_hue_hi = 60.0;
    double distortion = 0.0;
    double vignetting = 0.0;
    double vignetting_midpoint = 50.0;
    double ca_red = 0.0;
    double ca_blue = 0.0;
    bool operator==(const Optics&) const = default;
};

// A raw file's own lens correction (kept with the photo, not in the settings).
struct EmbeddedWarp {
    std::array<std::array<double, 6>, 3> planes{};
    Point center;
    double radius = 0.0;
    bool operator==(const EmbeddedWarp&) const = default;
};

struct EmbeddedVignette {
    std::array<double, 5> k{};
    Point center;
    double radius = 0.0;
    bool operator==(const EmbeddedVignette&) const = default;
};

struct EmbeddedLens {
    std::optional<EmbeddedWarp> warp;
    std::optional<EmbeddedVignette> vignette;
    bool operator==(const EmbeddedLens&) const = default;
};

// ---- geometry, crop ----

enum class Upright : std::uint8_t { Off, Auto, Guided, Level, Vertical, Full };

using Guide = std::pair<Point, Point>;

struct Geometry {
    Upright upright = Upright::Off;
    std::vector<Guide> guides;
    std::optional<geom::Homography> upright_transform;
    double vertical = 0.0;
    double horizontal = 0.0;
    double rotate = 0.0;
    double aspect = 0.0;
    double scale = 100.0;
    double offset_x = 0.0;
    double offset_y = 0.0;
    bool constrain_crop = false;
    bool operator==(const Geometry&) const = default;
};

struct Crop {
    geom::CropGeometry geometry{geom::Rect{0.0, 0.0, 1.0, 1.0}, 0.0};
    std::optional<std::pair<std::uint32_t, std::uint32_t>> aspect;  // width, height
    bool flip_h = false;
    bool flip_v = false;
    bool operator==(const Crop&) const = default;
};

}  // namespace vm::develop
