/*
 * Turns an output space into what rendering needs: its name, its primaries, its transfer curve,
 * and the matrices for proofing one space inside another. The curve picked by OutputTrc::of drives
 * encode and decode, which are inverses on 0 to 1. The 8-bit conversion at the end uses the same
 * curve, but for float samples only.
 */
#include <cmath>
#include <pipeline/output.hpp>
#include <pipeline/saturate.hpp>
#include <string>

namespace vm::pipeline {

std::string_view output_space_name(OutputSpace s) {
    return kOutputSpaceNames[static_cast<std::size_t>(s)];
}

// Exact, case-sensitive inverse of output_space_name. Both use the enum value as the index into
// kOutputSpaceNames, so the table must keep the enum's order.
std::optional<OutputSpace> output_space_from_name(std::string_view name) {
    for (std::size_t i = 0; i < kOutputSpaceNames.size(); ++i)
        if (kOutputSpaceNames[i] == name) return static_cast<OutputSpace>(i);
    return std::nullopt;
}

// Lenient lookup for free-form names: the text is folded to lower-case ASCII letters and digits,
// then compared whole with the aliases. "Adobe RGB (1998)" becomes "adobergb1998" and matches;
// text with no letters or digits matches nothing.
std::optional<OutputSpace> parse_output_space(std::string_view text) {
    std::string n;
    for (const char c : text) {
        if (c >= 'A' && c <= 'Z')
            n.push_back(static_cast<char>(c - 'A' + 'a'));
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            n.push_back(c);
    }
    // Entries must be written in folded form; one with a capital, space or dot could never match.
    static constexpr struct {
        std::string_view text;
        OutputSpace space;
    } kAliases[] = {
        {"srgb", OutputSpace::Srgb},
        {"p3", OutputSpace::DisplayP3},
        {"displayp3", OutputSpace::DisplayP3},
        {"adobergb", OutputSpace::AdobeRgb},
        {"adobergb1998", OutputSpace::AdobeRgb},
        {"adobergb1998compatible", OutputSpace::AdobeRgb},
        {"widegamutrgb", OutputSpace::AdobeRgb},
        {"prophoto", OutputSpace::ProPhoto},
        {"prophotorgb", OutputSpace::ProPhoto},
        {"rommrgb", OutputSpace::ProPhoto},
        {"rec2020", OutputSpace::Rec2020},
        {"bt2020", OutputSpace::Rec2020},
        {"itur2020", OutputSpace::Rec2020},
    };
    for (const auto& a : kAliases)
        if (a.text == n) return a.space;
    return std::nullopt;
}

const color::RgbSpace& rgb_space(OutputSpace s) {
    switch (s) {
        case OutputSpace::Srgb:
            return color::spaces::srgb;
        case OutputSpace::DisplayP3:
            return color::spaces::display_p3;
        case OutputSpace::AdobeRgb:
            return color::spaces::adobe_rgb;
        case OutputSpace::ProPhoto:
            return color::spaces::prophoto;
        case OutputSpace::Rec2020:
            break;
    }
    return color::spaces::rec2020;
}

// The 1.0 gamma given to the Srgb and Rec709 kinds is a filler, since encode and decode read gamma
// only for Kind::Gamma.
OutputTrc OutputTrc::of(OutputSpace s) {
    switch (s) {
        case OutputSpace::AdobeRgb:
            return {Kind::Gamma, kAdobeGamma};
        case OutputSpace::ProPhoto:
            return {Kind::Gamma, kProPhotoGamma};
        case OutputSpace::Rec2020:
            return {Kind::Rec709, 1.0f};
        case OutputSpace::Srgb:
        case OutputSpace::DisplayP3:
            break;
    }
    return {Kind::Srgb, 1.0f};
}

float OutputTrc::encode(const OutputTrc& curve, float v) {
    // Clamping first keeps negative input away from pow, where a fractional exponent would give
    // NaN.
    v = clamp01(v);
    switch (curve.kind) {
        case Kind::Srgb:
            return v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 0.41666666f) - 0.055f;
        case Kind::Gamma:
            return std::pow(v, 1.0f / curve.gamma);
        case Kind::Rec709:
            break;
    }
    // The linear part ends at 0.018, which encodes to 4.5 * 0.018 = 0.081, the point where decode
    // switches branch.
    return v < 0.018f ? 4.5f * v : 1.099f * std::pow(v, 0.45f) - 0.099f;
}

float OutputTrc::decode(const OutputTrc& curve, float e) {
    e = clamp01(e);
    switch (curve.kind) {
        case Kind::Srgb:
            return e <= 0.04045f ? e / 12.92f : std::pow((e + 0.055f) / 1.055f, 2.4f);
        case Kind::Gamma:
            return std::pow(e, curve.gamma);
        case Kind::Rec709:
            break;
    }
    return e < 0.081f ? e / 4.5f : std::pow((e + 0.099f) / 1.099f, 2.2222223f);
}

// Colours start in Rec. 2020 primaries: to_proof takes them into the proof space and proof_to_out
// takes the result on to the output space, so the matrices must be applied in that order.
ProofParams proof_params(const Proof& proof, OutputSpace output) {
    ProofParams p;
    const auto& ps = rgb_space(proof.space);
    p.to_proof = color::Mat3::to_f32(color::RgbSpace::to_space(color::spaces::rec2020, ps));
    // sRGB uses the usual rounded luma weights; other spaces derive theirs from their own
    // definition.
    if (proof.space == OutputSpace::Srgb) {
        p.proof_luma = {0.2126f, 0.7152f, 0.0722f};
    } else {
        const auto l = color::RgbSpace::luma(ps);
        p.proof_luma = {static_cast<float>(l[0]), static_cast<float>(l[1]), static_cast<float>(l[2])};
    }
    p.proof_to_out = color::Mat3::to_f32(color::RgbSpace::to_space(ps, rgb_space(output)));
    p.proof = proof;
    return p;
}

raster::Image<raster::Rgba8> DeepImage::to_rgba8(const DeepImage& deep) {
    raster::Image<raster::Rgba8> out(deep.width, deep.height);
    // Whole RGB triples are counted, so a trailing partial one is ignored, and the pixel count
    // caps the writes into out.
    const std::uint64_t n = std::min<std::uint64_t>(deep.sample_count() / 3, deep.width * deep.height);
    const OutputTrc trc = OutputTrc::of(deep.space);
    for (std::uint64_t i = 0; i < n; ++i) {
        std::uint8_t c[3];
        for (int k = 0; k < 3; ++k) {
            if (deep.format == Format::U16) {
                const std::uint32_t v = deep.u16[3 * i + k];
                // Rounds to the nearest level without applying a curve: 128 gives 0, 129 gives 1
                // and 65535 gives 255. The largest sum, 16744192, fits in 32 bits.
                c[k] = static_cast<std::uint8_t>((v * 255u + 32767u) / 65535u);
            } else {
                const float e = OutputTrc::encode(trc, clamp01(deep.f32[3 * i + k]));
                // Adding 0.5 makes the truncating cast round; full white reaches 255.5, so the
                // result is capped at 255.
                c[k] = static_cast<std::uint8_t>(clamp_to(e * 255.0f + 0.5f, 255.0f));
            }
        }
        out.pixels[i] = {c[0], c[1], c[2], 255};
    }
    return out;
}

}  // namespace vm::pipeline
