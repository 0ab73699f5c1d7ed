// Records a raw image carries for DNG files beyond its samples: the three opcode lists and the
// camera-profile tables. Plain values; reading, applying and writing them live in opcodes.hpp,
// gaintable.hpp and profile.hpp.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace vm::raw {

// Region of the area opcodes: rows top..bottom-1, columns left..right-1, planes plane..plane+planes-1,
// every row_pitch-th row and col_pitch-th column. Pitches are at least 1.
struct Rd {
    std::uint32_t top = 0, left = 0, bottom = 0, right = 0;
    std::uint32_t plane = 0, planes = 0;
    std::uint32_t row_pitch = 1, col_pitch = 1;
    friend bool operator==(const Rd&, const Rd&) = default;
};

namespace op {

struct WarpRectilinear {
    std::vector<std::array<double, 6>> planes;  // kr0..kr3, kt0, kt1; 1 to 4 sets
    double cx = 0.5, cy = 0.5;
    friend bool operator==(const WarpRectilinear&, const WarpRectilinear&) = default;
};
struct WarpFisheye {
    std::vector<std::array<double, 4>> planes;  // kr0..kr3; 1 to 4 sets
    double cx = 0.5, cy = 0.5;
    friend bool operator==(const WarpFisheye&, const WarpFisheye&) = default;
};
struct FixVignetteRadial {
    std::array<double, 5> k{};
    double cx = 0.5, cy = 0.5;
    friend bool operator==(const FixVignetteRadial&, const FixVignetteRadial&) = default;
};
struct FixBadPixelsConstant {
    std::uint32_t constant = 0, bayer_phase = 0;
    friend bool operator==(const FixBadPixelsConstant&, const FixBadPixelsConstant&) = default;
};
struct FixBadPixelsList {
    std::uint32_t bayer_phase = 0;
    std::vector<std::array<std::uint32_t, 2>> points;      // (row, column)
    std::vector<std::array<std::uint32_t, 4>> rectangles;  // (top, left, bottom, right)
    friend bool operator==(const FixBadPixelsList&, const FixBadPixelsList&) = default;
};
struct TrimBounds {
    std::uint32_t top = 0, left = 0, bottom = 0, right = 0;
    friend bool operator==(const TrimBounds&, const TrimBounds&) = default;
};
struct MapTable {
    Rd area;
    std::vector<std::uint16_t> table;  // 1 to 65,536 entries
    friend bool operator==(const MapTable&, const MapTable&) = default;
};
struct MapPolynomial {
    Rd area;
    std::vector<double> coefficients;  // 1 to 9, lowest power first
    friend bool operator==(const MapPolynomial&, const MapPolynomial&) = default;
};
struct GainMap {
    Rd area;
    std::uint32_t points_v = 0, points_h = 0;
    double spacing_v = 0, spacing_h = 0, origin_v = 0, origin_h = 0;
    std::uint32_t map_planes = 0;
    std::vector<float> gains;  // points_v × points_h × map_planes, the map plane fastest
    friend bool operator==(const GainMap&, const GainMap&) = default;
};
// DeltaPerRow, DeltaPerColumn, ScalePerRow and ScalePerColumn share one layout.
template <int Id>
struct PerLine {
    Rd area;
    std::vector<float> values;
    friend bool operator==(const PerLine&, const PerLine&) = default;
};
using DeltaPerRow = PerLine<10>;
using DeltaPerColumn = PerLine<11>;
using ScalePerRow = PerLine<12>;
using ScalePerColumn = PerLine<13>;
// Any opcode that is not read into a typed record, kept byte for byte.
struct Verbatim {
    std::uint32_t id = 0, flags = 0;
    std::vector<std::uint8_t> bytes;
    friend bool operator==(const Verbatim&, const Verbatim&) = default;
};

}  // namespace op

using Opcode =
    std::variant<op::WarpRectilinear, op::WarpFisheye, op::FixVignetteRadial, op::FixBadPixelsConstant,
                 op::FixBadPixelsList, op::TrimBounds, op::MapTable, op::MapPolynomial, op::GainMap,
                 op::DeltaPerRow, op::DeltaPerColumn, op::ScalePerRow, op::ScalePerColumn, op::Verbatim>;

struct OpcodeLists {
    std::vector<Opcode> list1, list2, list3;
    friend bool operator==(const OpcodeLists&, const OpcodeLists&) = default;
};

// A DNG profile gain table map (ProfileGainTableMap / ProfileGainTableMap2).
struct GainTableMap {
    std::vector<float> gains;  // points_v × points_h × points_n, each finite and not negative
    std::uint32_t points_v = 0, points_h = 0, points_n = 0;
    double spacing_v = 0, spacing_h = 0, origin_v = 0, origin_h = 0;
    std::array<float, 5> weights{};
    float gamma = 1.0f;
    friend bool operator==(const GainTableMap&, const GainTableMap&) = default;
};

// A hue/saturation/value table: entry (v, h, s) at (v·H + h)·S + s holds
// (hue shift in degrees, saturation scale, value scale).
struct HsvTable {
    std::vector<std::array<float, 3>> data;
    std::size_t hue_divisions = 0, sat_divisions = 0, val_divisions = 0;
    bool srgb_value = false;
    friend bool operator==(const HsvTable&, const HsvTable&) = default;
};

namespace profile {
// The DNG profile tone curve: at least two points, coordinates in 0..1, x strictly increasing.
struct ToneCurve {
    std::vector<std::pair<float, float>> points;
    friend bool operator==(const ToneCurve&, const ToneCurve&) = default;
};
}  // namespace profile

struct ProfileLook {
    std::optional<HsvTable> hue_sat_map1;
    std::optional<HsvTable> hue_sat_map2;
    std::optional<HsvTable> look_table;
    std::optional<profile::ToneCurve> tone_curve;
    std::optional<GainTableMap> gain_table_map;
    friend bool operator==(const ProfileLook&, const ProfileLook&) = default;
};

}  // namespace vm::raw
