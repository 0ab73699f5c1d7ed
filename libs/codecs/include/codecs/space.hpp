// The colour space of decoded samples: transfer curves, a matrix to the D50 connection space, the
// recognised named space and how it was decided.
#pragma once

#include <array>
#include <color/mat3.hpp>
#include <color/space.hpp>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vm::codecs {

// Order is also the order of recognition.
enum class NamedSpace : std::uint8_t { Srgb, DisplayP3, AdobeRgb, ProPhoto, Rec2020 };
inline constexpr std::array<NamedSpace, 5> kNamedSpaces{
    NamedSpace::Srgb, NamedSpace::DisplayP3, NamedSpace::AdobeRgb, NamedSpace::ProPhoto, NamedSpace::Rec2020};
// Byte stored for an absent named space.
inline constexpr std::uint8_t kNoNamedSpace = 255;

const color::RgbSpace& rgb_space(NamedSpace n);

// D50, the white of the ICC connection space.
inline constexpr double kD50x = 0.3457;
inline constexpr double kD50y = 0.3585;

// Transfer curve of one channel: encoded value -> linear value.
struct Trc {
    enum class Kind : std::uint32_t { Linear, Srgb, Gamma, Rec709, Parametric, Table };
    Kind kind = Kind::Linear;
    float gamma = 1.0f;                // Gamma
    std::vector<float> params;         // Parametric: ICC order g, a, b, c, d, e, f
    std::vector<std::uint16_t> table;  // Table: ICC curve entries

    static Trc linear() { return {}; }
    static Trc srgb() { return {Kind::Srgb, 1.0f, {}, {}}; }
    static Trc gamma_of(float g) { return {Kind::Gamma, g, {}, {}}; }
    static Trc rec709() { return {Kind::Rec709, 1.0f, {}, {}}; }
    static Trc parametric(std::vector<float> p) { return {Kind::Parametric, 1.0f, std::move(p), {}}; }
    static Trc table_of(std::vector<std::uint16_t> t) { return {Kind::Table, 1.0f, {}, std::move(t)}; }

    // Odd-symmetric: a negative value gives the negated result of its magnitude.
    static float to_linear(const Trc& t, float x);
    // Linear, a gamma or one-parameter curve within 0.0001 of 1, or an empty table.
    static bool is_identity(const Trc& t);
    // Entry i = to_linear(i / 65535), resp. to_linear(i / 255).
    static std::vector<float> lut16(const Trc& t);
    static std::vector<float> lut8(const Trc& t);

    friend bool operator==(const Trc&, const Trc&) = default;
};

// The usual curve of a named space: the one its written profile carries and its samples are decoded with.
Trc named_trc(NamedSpace n);

// ICC parametric curve by its parameter count (1, 3, 4, 5 or 7); any other count returns x.
float eval_parametric(std::span<const float> p, float x);

enum class SpaceOrigin : std::uint8_t {
    Assumed,
    Declared,
    Profile,
    Managed,
    ProfileUnusable,
    UncalibratedCmyk
};

struct SourceSpace {
    std::optional<std::array<Trc, 3>> trc;  // absent when samples are already linear
    color::Mat3 to_pcs;                     // RGB -> XYZ relative to D50
    std::optional<NamedSpace> named;
    SpaceOrigin origin = SpaceOrigin::Assumed;

    // The named space with its own curve on all three channels and its D50-adapted matrix.
    static SourceSpace from_named(NamedSpace n, SpaceOrigin origin);
    // Linear RGB of the space -> linear RGB of the target.
    static color::Mat3 to_space(const SourceSpace& space, const color::RgbSpace& target);

    friend bool operator==(const SourceSpace&, const SourceSpace&) = default;
};

// The named space whose D50 matrix matches m within 0.004 per entry, first in kNamedSpaces order.
std::optional<NamedSpace> recognize(const color::Mat3& m);

// bradford(white -> D50) x to_xyz(space).
color::Mat3 d50_matrix(const color::RgbSpace& space);

}  // namespace vm::codecs
