// ICC profiles: reading into the matrix/curve model, colour transforms of other profiles to linear
// Rec.2020, and writing matrix/curve RGB profiles.
#pragma once

#include <codecs/space.hpp>
#include <color/mat3.hpp>
#include <color/space.hpp>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

namespace vm::codecs::icc {

enum class ProfileColour : std::uint8_t { Rgb, Gray, Cmyk, Other };

struct MatrixTrc {
    std::array<Trc, 3> curves;  // red, green, blue
    color::Mat3 matrix;         // RGB -> XYZ D50, columns are the colorants
    friend bool operator==(const MatrixTrc&, const MatrixTrc&) = default;
};
struct GrayTrc {
    Trc curve;
    friend bool operator==(const GrayTrc&, const GrayTrc&) = default;
};
struct NoModel {
    friend bool operator==(const NoModel&, const NoModel&) = default;
};
using IccKind = std::variant<MatrixTrc, GrayTrc, NoModel>;

struct IccInfo {
    IccKind kind;
    ProfileColour colour = ProfileColour::Other;
    std::optional<NamedSpace> named;  // MatrixTrc only
};

// nullopt when the colour-management library cannot read the profile.
std::optional<IccInfo> parse(std::span<const std::uint8_t> profile);

// Pixels per chunk of the parallel transform.
inline constexpr std::size_t kChunkPixels = 65536;

// Samples (0…1, `channels` per pixel: 1 grey, 3 RGB, 4 CMYK) through the profile to linear Rec.2020,
// one triple per pixel; nullopt on any failure.
std::optional<std::vector<std::array<float, 3>>> cms_to_linear_rec2020(std::span<const std::uint8_t> profile,
                                                                       std::span<const float> samples,
                                                                       int channels);

// A matrix/TRC profile of the named space with its usual curve.
std::vector<std::uint8_t> write_named(NamedSpace n);
// A matrix/TRC profile of any RGB space with one curve on all channels; empty on failure.
std::vector<std::uint8_t> write_matrix_trc(const color::RgbSpace& space, const Trc& curve);
// Clears the date and profile ID and lays tag data out 4-byte aligned, shared data kept shared.
std::vector<std::uint8_t> normalize(std::vector<std::uint8_t> bytes);

}  // namespace vm::codecs::icc
