#pragma once
// Output colour spaces, their transfer curves, soft proofing and the picture of a deep render.

#include <array>
#include <color/space.hpp>
#include <cstdint>
#include <optional>
#include <raster/image.hpp>
#include <string_view>
#include <vector>

namespace vm::pipeline {

enum class OutputSpace : std::uint8_t { Srgb, DisplayP3, AdobeRgb, ProPhoto, Rec2020 };

// The JSON names, in enumeration order.
inline constexpr std::array<std::string_view, 5> kOutputSpaceNames{"srgb", "displayP3", "adobeRgb",
                                                                   "proPhoto", "rec2020"};

// "srgb", "displayP3", …
std::string_view output_space_name(OutputSpace s);
// Exact match of the five JSON names.
std::optional<OutputSpace> output_space_from_name(std::string_view name);
// User text: every character but ASCII letters and digits dropped, capitals lowered, then the aliases
// ("p3", "adobergb1998", "rommrgb", "bt2020" …) looked up; anything else gives none.
std::optional<OutputSpace> parse_output_space(std::string_view text);
// The RGB primaries and white of the space.
const color::RgbSpace& rgb_space(OutputSpace s);

// A transfer curve: the sRGB curve, a pure gamma or the Rec.709 curve. Single precision throughout.
struct OutputTrc {
    enum class Kind : std::uint8_t { Srgb, Gamma, Rec709 };
    Kind kind = Kind::Srgb;
    float gamma = 1.0f;  // exponent of the pure gamma

    static OutputTrc of(OutputSpace s);
    // Linear value (clamped to 0..1) to encoded value.
    static float encode(const OutputTrc& curve, float v);
    // Encoded value (clamped to 0..1) to linear value.
    static float decode(const OutputTrc& curve, float e);
    friend bool operator==(const OutputTrc&, const OutputTrc&) = default;
};

// Adobe RGB's exponent 563/256, ProPhoto's 1.8.
inline constexpr float kAdobeGamma = 2.19921875f;
inline constexpr float kProPhotoGamma = 1.8f;

// The soft-proofing choice.
struct Proof {
    OutputSpace space = OutputSpace::Srgb;
    bool display_warning = false;
    bool dest_warning = false;
    friend bool operator==(const Proof&, const Proof&) = default;
};

// What the finish needs of a proof: working space → proofed space, the proofed space's luma weights,
// proofed space → output space, and the proof itself.
struct ProofParams {
    std::array<float, 9> to_proof{};
    std::array<float, 3> proof_luma{};
    std::array<float, 9> proof_to_out{};
    Proof proof;
};
ProofParams proof_params(const Proof& proof, OutputSpace output);

// The picture of a 16-bit or float render: three samples per pixel, row-major. 16-bit samples hold
// values encoded with the space's curve; float samples hold linear values in the space's primaries.
struct DeepImage {
    enum class Format : std::uint8_t { U16, F32 };
    Format format = Format::U16;
    std::vector<std::uint16_t> u16;
    std::vector<float> f32;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    OutputSpace space = OutputSpace::Srgb;

    std::size_t sample_count() const { return format == Format::U16 ? u16.size() : f32.size(); }
    // The 8-bit rendition: every byte zero, then the first min(samples / 3, width × height) pixels filled
    // with alpha 255.
    static raster::Image<raster::Rgba8> to_rgba8(const DeepImage& deep);
};

}  // namespace vm::pipeline
