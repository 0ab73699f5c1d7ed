// Canon CR2: the Bayer lossless JPEG with its slice layout, and the reduced-size sRAW/mRAW kinds
// converted from luma and chroma to RGB.
#pragma once

#include <cstdint>
#include <optional>
#include <raw/raw_image.hpp>
#include <span>
#include <vector>

namespace vm::raw::vendor::cr2 {

Result<RawImage> decode(std::span<const std::uint8_t> bytes, bool header_only);

// The layout code of the raw IFD's CFA tag: 1 RGGB, 2 BGGR, 3 GBRG, 4 GRBG; none for an absent tag
// or any other value.
std::optional<Cfa> cfa_from_tag(bool present, std::uint64_t value);

}  // namespace vm::raw::vendor::cr2

namespace vm::raw::vendor::sraw {

// The decoded sRAW image before colour conversion; chroma values are centred on 16384.
struct Planes {
    std::vector<std::uint16_t> luma;  // width × height
    std::vector<std::uint16_t> cb;    // (width / 2) × (height / V)
    std::vector<std::uint16_t> cr;
    std::size_t width = 0, height = 0;
    unsigned vertical = 1;

    // RGB triplets, row-major, with the chroma gains kr and kb.
    std::vector<std::uint16_t> to_rgb(float kr, float kb) const;
};

// A 16-bit RGB preview the chroma gains are fitted against.
struct Preview {
    std::vector<std::uint16_t> rgb;  // width × height triplets
    std::size_t width = 0, height = 0;
};

// The crop the fit may place the preview over: x, y, width, height.
struct Crop {
    std::size_t x = 0, y = 0, width = 0, height = 0;
};

// The gains (kr, kb) fitted by least squares of (R − Y, B − Y) against the chroma offsets; none when
// no placement of the preview gives a usable fit.
std::optional<std::pair<double, double>> fit_gains(const Planes& planes, const Preview& preview,
                                                   const Crop& crop);

}  // namespace vm::raw::vendor::sraw
