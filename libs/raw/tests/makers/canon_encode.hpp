// Test-only writers of synthetic Canon CR2 files (Bayer and sRAW) with known samples.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vm::raw::test {

// One CR2 file to write. The raw IFD is the fourth; IFD0 carries Make, Model and Orientation, its
// EXIF IFD the Canon maker note.
struct Cr2Spec {
    std::string make = "Canon";
    std::string model = "Canon EOS 40D";
    std::uint16_t orientation = 1;
    // Bayer: the sensor image (width × height samples); sRAW: luma width × height and chroma planes of
    // (width / 2) × (height / vertical).
    std::vector<std::uint16_t> samples;
    std::vector<std::uint16_t> cb, cr;
    std::size_t width = 0, height = 0;
    unsigned vertical = 1;  // sRAW only
    bool sraw = false;
    unsigned precision = 14;
    unsigned components = 2;                             // Bayer: components of the lossless JPEG frame
    std::optional<std::array<std::uint32_t, 3>> slices;  // tag 0xC640
    std::optional<std::uint32_t> cfa_code;               // tag 0xC5E0
    std::optional<std::array<std::uint16_t, 4>> sensor;  // left, top, right, bottom (inclusive)
    std::vector<std::uint16_t> color_data;               // maker-note tag 0x4001
    // sRAW: a 16-bit RGB third IFD (width × height triplets).
    std::vector<std::uint16_t> preview;
    std::size_t preview_width = 0, preview_height = 0;
};

std::vector<std::uint8_t> write_cr2(const Cr2Spec& spec);

// A subsampled lossless JPEG (luma h=2, v=V; chroma 1×1) with the sRAW prediction: each sample
// predicted from the previous one of its component, the first of a line from the first of the line
// above. Planes in frame order: luma X × Y, chroma (X / 2) × (Y / V).
std::vector<std::uint8_t> encode_sraw_ljpeg(const std::vector<std::uint16_t>& luma,
                                            const std::vector<std::uint16_t>& cb,
                                            const std::vector<std::uint16_t>& cr, unsigned X, unsigned Y,
                                            unsigned V, unsigned precision);

}  // namespace vm::raw::test
