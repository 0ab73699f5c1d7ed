// H.273 colour code points of nclx colour properties, and the PQ and HLG curves.
#include "nclx.hpp"

#include <algorithm>
#include <cmath>
#include <raster/par_rows.hpp>
#include <variant>
#include <vector>

namespace vm::codecs::nclx {

namespace {

// ColourPrimaries
constexpr std::uint16_t kPrimariesBt709 = 1;
constexpr std::uint16_t kPrimariesUnspecified = 2;
constexpr std::uint16_t kPrimariesBt2020 = 9;
constexpr std::uint16_t kPrimariesP3D65 = 12;
// TransferCharacteristics
constexpr std::uint16_t kTransferBt709 = 1;
constexpr std::uint16_t kTransferUnspecified = 2;
constexpr std::uint16_t kTransferGamma22 = 4;
constexpr std::uint16_t kTransferGamma28 = 5;
constexpr std::uint16_t kTransferBt601 = 6;
constexpr std::uint16_t kTransferLinear = 8;
constexpr std::uint16_t kTransferSrgb = 13;
constexpr std::uint16_t kTransferBt2020Ten = 14;
constexpr std::uint16_t kTransferBt2020Twelve = 15;
constexpr std::uint16_t kTransferPq = 16;
constexpr std::uint16_t kTransferHlg = 18;

// Luminance of the HDR reference white (ITU-R BT.2408), which becomes 1.0.
constexpr double kReferenceWhite = 203.0;
// SMPTE ST 2084.
constexpr double kPqPeak = 10000.0;
constexpr double kPqM1 = 2610.0 / 16384.0;
constexpr double kPqM2 = 2523.0 / 4096.0 * 128.0;
constexpr double kPqC1 = 3424.0 / 4096.0;
constexpr double kPqC2 = 2413.0 / 4096.0 * 32.0;
constexpr double kPqC3 = 2392.0 / 4096.0 * 32.0;
// ITU-R BT.2100 hybrid log-gamma, shown on its reference display: nominal peak 1000 cd/m², system
// gamma 1.2, black level 0.
constexpr double kHlgA = 0.17883277;
constexpr double kHlgB = 1.0 - 4.0 * kHlgA;
constexpr double kHlgC = 0.55991073;
constexpr double kHlgPeak = 1000.0;
constexpr double kHlgSystemGamma = 1.2;

// No value for other primaries, which makes `declared` give up instead of guessing a space.
std::optional<NamedSpace> named(std::uint16_t primaries) {
    switch (primaries) {
        case kPrimariesBt709:
        case kPrimariesUnspecified:
            return NamedSpace::Srgb;
        case kPrimariesBt2020:
            return NamedSpace::Rec2020;
        case kPrimariesP3D65:
            return NamedSpace::DisplayP3;
        default:
            return std::nullopt;
    }
}

// PQ and HLG answer with the linear curve because `linearize` converts their samples; without that
// step the encoded values would be taken for linear light.
std::optional<Trc> curve(std::uint16_t transfer) {
    switch (transfer) {
        case kTransferBt709:
        case kTransferBt601:
        case kTransferBt2020Ten:
        case kTransferBt2020Twelve:
            return Trc::rec709();
        case kTransferUnspecified:
        case kTransferSrgb:
            return Trc::srgb();
        case kTransferGamma22:
            return Trc::gamma_of(2.2f);
        case kTransferGamma28:
            return Trc::gamma_of(2.8f);
        case kTransferLinear:
        case kTransferPq:
        case kTransferHlg:
            return Trc::linear();
        default:
            return std::nullopt;
    }
}

// HLG inverse OETF: scene-linear 0…1.
double hlg_scene(double e) {
    e = std::clamp(e, 0.0, 1.0);
    // The branches meet at 1/12 for a signal of 0.5, and a signal of 1 gives about 1.0.
    return e <= 0.5 ? e * e / 3.0 : (std::exp((e - kHlgC) / kHlgA) + kHlgB) / 12.0;
}

// One entry per sample code, so the costly powers run once per level and not per pixel. The last
// index maps to exactly 1.0, which needs a `size` of at least 2. Any transfer other than PQ is
// treated as HLG.
std::vector<float> table(std::size_t size, std::uint16_t transfer) {
    std::vector<float> lut(size);
    const double max = static_cast<double>(size - 1);
    for (std::size_t i = 0; i < size; ++i) {
        const double e = static_cast<double>(i) / max;
        lut[i] =
            transfer == kTransferPq ? pq_to_linear(static_cast<float>(e)) : static_cast<float>(hlg_scene(e));
    }
    return lut;
}

// `T` must be an unsigned sample type: the table then has an entry for each value it can hold, 256
// or 65536, and lookups need no range check. Pixels need at least three channels, and a fourth is
// taken as alpha.
template <class T>
std::vector<float> to_linear(const std::vector<T>& in, std::size_t channels, std::size_t width,
                             std::uint16_t transfer, const std::array<double, 3>& luma) {
    constexpr std::size_t kLevels = std::size_t{1} << (8 * sizeof(T));
    const std::vector<float> lut = table(kLevels, transfer);
    std::vector<float> out(in.size());
    const std::size_t row = width * channels;
    // Rows are converted in parallel; each writes only its own part of `out` and finds its source
    // at the same offset.
    raster::par_rows(std::span<float>(out), row, [&](std::size_t y, std::span<float> dst) {
        const T* src = in.data() + y * row;
        for (std::size_t x = 0; x + channels <= dst.size(); x += channels) {
            float r = lut[src[x]], g = lut[src[x + 1]], b = lut[src[x + 2]];
            if (transfer == kTransferHlg) {
                // The OOTF scales each pixel by its scene luminance to the power of gamma − 1.
                const double ys = luma[0] * r + luma[1] * g + luma[2] * b;
                // One factor for all three channels keeps their ratios. A grey signal of 0.75 has
                // scene light of about 0.265, is shown at about 203 cd/m² and so becomes about
                // 1.0; full white becomes 1000 / 203, about 4.93.
                const double k =
                    ys > 0 ? kHlgPeak * std::pow(ys, kHlgSystemGamma - 1.0) / kReferenceWhite : 0.0;
                r = static_cast<float>(r * k);
                g = static_cast<float>(g * k);
                b = static_cast<float>(b * k);
            }
            dst[x] = r;
            dst[x + 1] = g;
            dst[x + 2] = b;
            // Alpha is coverage, not light, so it bypasses the table: 255 of 255 becomes 1.0.
            if (channels == 4) dst[x + 3] = static_cast<float>(src[x + 3]) / static_cast<float>(kLevels - 1);
        }
    });
    return out;
}

}  // namespace

float pq_to_linear(float signal) {
    // The clamp keeps `p` at 1 or below, where the divisor in the next step stays positive. A
    // signal of 1 gives 10000 / 203, about 49.3.
    const double p = std::pow(std::clamp(static_cast<double>(signal), 0.0, 1.0), 1.0 / kPqM2);
    // Near black `p` can fall below the constant; the clamp yields 0 there, not the NaN of a
    // fractional power of a negative number.
    const double y = std::pow(std::max(p - kPqC1, 0.0) / (kPqC2 - kPqC3 * p), 1.0 / kPqM1);
    return static_cast<float>(y * kPqPeak / kReferenceWhite);
}

bool is_hdr(std::uint16_t transfer) {
    return transfer == kTransferPq || transfer == kTransferHlg;
}

std::optional<SourceSpace> declared(std::uint16_t primaries, std::uint16_t transfer) {
    // With both unspecified nothing was declared, so the sRGB defaults of `named` and `curve` must
    // not pass for a statement.
    if (primaries == kPrimariesUnspecified && transfer == kTransferUnspecified) return std::nullopt;
    const auto n = named(primaries);
    const auto c = curve(transfer);
    if (!n || !c) return std::nullopt;
    SourceSpace s = SourceSpace::from_named(*n, SpaceOrigin::Declared);
    // Replaces the named space's own curve with the stated one: Display P3 primaries with PQ get
    // the linear curve.
    s.trc = std::array<Trc, 3>{*c, *c, *c};
    return s;
}

void linearize(convert::Buf& buf, std::uint16_t transfer, NamedSpace space) {
    // Grey buffers are left alone too, since the conversion reads three colour channels per pixel.
    if (!is_hdr(transfer) || buf.model != convert::ColourModel::Rgb) return;
    const std::size_t channels = buf.stride();
    // The luminance weights of these primaries feed the HLG display step; PQ does not use them.
    const auto luma = color::RgbSpace::luma(rgb_space(space));
    // The pointer looks into `buf.samples` itself. That works because the new vector is complete
    // before the assignment replaces the old one. Samples that are already float match neither
    // type and stay unchanged.
    if (const auto* u16 = std::get_if<std::vector<std::uint16_t>>(&buf.samples))
        buf.samples = to_linear(*u16, channels, buf.width, transfer, luma);
    else if (const auto* u8 = std::get_if<std::vector<std::uint8_t>>(&buf.samples))
        buf.samples = to_linear(*u8, channels, buf.width, transfer, luma);
}

}  // namespace vm::codecs::nclx
