/*
 * Turns encoded sample values into linear light and builds the matrices that carry linear RGB
 * between colour spaces. A SourceSpace pairs three curves with a matrix to D50 XYZ; the curves
 * have to be applied before a matrix, since the matrices are valid for linear values. Named spaces
 * take their curve and primaries from fixed tables, while recognize() goes the other way and finds
 * a name for a given matrix.
 */
#include <cmath>
#include <codecs/space.hpp>

namespace vm::codecs {

namespace {
constexpr float kRec709Exponent = 2.2222223f;
constexpr float kIdentityTolerance = 0.0001f;
constexpr double kRecognizeTolerance = 0.004;

float srgb_to_linear(float x) {
    return x <= 0.04045f ? x / 12.92f : std::pow((x + 0.055f) / 1.055f, 2.4f);
}
float rec709_to_linear(float x) {
    return x < 0.081f ? x / 4.5f : std::pow((x + 0.099f) / 1.099f, kRec709Exponent);
}
// An empty table means identity, and a single entry is an exponent in 1/256 steps, so 512 means
// gamma 2.0. Longer tables are interpolated: with 3 entries and x = 0.75, p is 1.5, giving the
// midpoint of entries 1 and 2.
float table_to_linear(const std::vector<std::uint16_t>& t, float x) {
    const std::size_t n = t.size();
    if (n == 0) return x;
    if (n == 1) return std::pow(x, static_cast<float>(t[0]) / 256.0f);
    const float p = x * static_cast<float>(n - 1);
    float fi = std::floor(p);
    // The negated test also catches NaN, which would otherwise reach the cast to an index.
    if (!(fi >= 0.0f)) fi = 0.0f;
    // Keeps t[i + 1] in range: at x = 1 the index stays at n - 2 and f becomes 1, which yields the
    // last entry.
    if (fi > static_cast<float>(n - 2)) fi = static_cast<float>(n - 2);
    const auto i = static_cast<std::size_t>(fi);
    const float f = p - fi;
    const float a = static_cast<float>(t[i]) / 65535.0f;
    const float b = static_cast<float>(t[i + 1]) / 65535.0f;
    return a + (b - a) * f;
}
}  // namespace

const color::RgbSpace& rgb_space(NamedSpace n) {
    switch (n) {
        case NamedSpace::Srgb:
            return color::spaces::srgb;
        case NamedSpace::DisplayP3:
            return color::spaces::display_p3;
        case NamedSpace::AdobeRgb:
            return color::spaces::adobe_rgb;
        case NamedSpace::ProPhoto:
            return color::spaces::prophoto;
        case NamedSpace::Rec2020:
            return color::spaces::rec2020;
    }
    return color::spaces::srgb;
}

// The number of parameters selects the form of the ICC parametric curve; an unexpected count
// returns x unchanged. The tests for a == 0 avoid a division by zero, and those for v > 0 keep
// std::pow from returning NaN for a negative base.
float eval_parametric(std::span<const float> p, float x) {
    switch (p.size()) {
        case 1:
            return x > 0.0f ? std::pow(x, p[0]) : 0.0f;
        case 3: {
            const float g = p[0], a = p[1], b = p[2];
            if (a == 0.0f) return 0.0f;
            const float v = a * x + b;
            return (x >= -b / a && v > 0.0f) ? std::pow(v, g) : 0.0f;
        }
        case 4: {
            const float g = p[0], a = p[1], b = p[2], c = p[3];
            if (a == 0.0f) return c;
            if (x >= -b / a) {
                const float v = a * x + b;
                return v > 0.0f ? c + std::pow(v, g) : c;
            }
            return c;
        }
        case 5: {
            const float g = p[0], a = p[1], b = p[2], c = p[3], d = p[4];
            if (x >= d) {
                const float v = a * x + b;
                return v > 0.0f ? std::pow(v, g) : 0.0f;
            }
            return c * x;
        }
        case 7: {
            const float g = p[0], a = p[1], b = p[2], c = p[3], d = p[4], e = p[5], f = p[6];
            if (x >= d) {
                const float v = a * x + b;
                return v > 0.0f ? e + std::pow(v, g) : e;
            }
            return c * x + f;
        }
        default:
            return x;
    }
}

float Trc::to_linear(const Trc& t, float x) {
    // Mirrors the curve around zero, so out-of-range negative values keep their sign: with gamma
    // 2, -0.5 becomes -0.25.
    if (x < 0.0f) return -to_linear(t, -x);
    switch (t.kind) {
        case Kind::Linear:
            return x;
        case Kind::Srgb:
            return srgb_to_linear(x);
        case Kind::Gamma:
            return std::pow(x, t.gamma);
        case Kind::Rec709:
            return rec709_to_linear(x);
        case Kind::Parametric:
            return eval_parametric(t.params, x);
        case Kind::Table:
            return table_to_linear(t.table, x);
    }
    return x;
}

// May answer false for a curve that happens to be linear, such as a longer parametric form; that
// just costs lut16() its shortcut.
bool Trc::is_identity(const Trc& t) {
    switch (t.kind) {
        case Kind::Linear:
            return true;
        case Kind::Gamma:
            return std::fabs(t.gamma - 1.0f) < kIdentityTolerance;
        case Kind::Parametric:
            return t.params.size() == 1 && std::fabs(t.params[0] - 1.0f) < kIdentityTolerance;
        case Kind::Table:
            return t.table.empty();
        default:
            return false;
    }
}

std::vector<float> Trc::lut16(const Trc& t) {
    std::vector<float> out(65536);
    const bool identity = is_identity(t);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const float x = static_cast<float>(i) / 65535.0f;
        out[i] = identity ? x : to_linear(t, x);
    }
    return out;
}

std::vector<float> Trc::lut8(const Trc& t) {
    std::vector<float> out(256);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = to_linear(t, static_cast<float>(i) / 255.0f);
    return out;
}

// Primaries are defined against the space's own white, so the Bradford step adapts the XYZ result
// to D50, the white that to_pcs uses.
color::Mat3 d50_matrix(const color::RgbSpace& space) {
    return color::Mat3::mul(color::bradford(space.white.x, space.white.y, kD50x, kD50y),
                            color::RgbSpace::to_xyz(space));
}

Trc named_trc(NamedSpace n) {
    switch (n) {
        case NamedSpace::Srgb:
        case NamedSpace::DisplayP3:
            return Trc::srgb();
        case NamedSpace::AdobeRgb:
            return Trc::gamma_of(2.19921875f);
        case NamedSpace::ProPhoto:
            return Trc::gamma_of(1.8f);
        case NamedSpace::Rec2020:
            return Trc::rec709();
    }
    return Trc::linear();
}

SourceSpace SourceSpace::from_named(NamedSpace n, SpaceOrigin origin) {
    const Trc curve = named_trc(n);
    SourceSpace s;
    s.trc = std::array<Trc, 3>{curve, curve, curve};
    s.to_pcs = d50_matrix(rgb_space(n));
    s.named = n;
    s.origin = origin;
    return s;
}

// A named source goes directly to the target, and an equal target gives an exact identity free of
// rounding errors. Otherwise the stored matrix leads to D50 XYZ, which is adapted to the target's
// white before conversion to its RGB.
color::Mat3 SourceSpace::to_space(const SourceSpace& space, const color::RgbSpace& target) {
    if (space.named) {
        const color::RgbSpace& own = rgb_space(*space.named);
        if (own == target) return color::Mat3::identity();
        return color::RgbSpace::to_space(own, target);
    }
    return color::Mat3::mul(
        color::RgbSpace::from_xyz(target),
        color::Mat3::mul(color::bradford(kD50x, kD50y, target.white.x, target.white.y), space.to_pcs));
}

// Compares the matrix alone, so a match says nothing about the curve. All nine elements must lie
// within the tolerance, and the first match in kNamedSpaces order wins.
std::optional<NamedSpace> recognize(const color::Mat3& m) {
    for (NamedSpace n : kNamedSpaces) {
        const color::Mat3 ref = d50_matrix(rgb_space(n));
        bool close = true;
        for (int r = 0; r < 3 && close; ++r)
            for (int c = 0; c < 3 && close; ++c)
                close = std::fabs(ref.m[r][c] - m.m[r][c]) < kRecognizeTolerance;
        if (close) return n;
    }
    return std::nullopt;
}

}  // namespace vm::codecs
