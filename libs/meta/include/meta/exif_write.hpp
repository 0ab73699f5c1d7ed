// EXIF writing for exported files: a small little-endian TIFF stream with IFD0, the EXIF IFD and,
// when the record has a position, the GPS IFD.
#pragma once

#include <cstdint>
#include <meta/metadata.hpp>
#include <vector>

namespace vm::meta {

// The camera, exposure, date, orientation, rights and GPS facts of the record as a TIFF stream
// (no "Exif" header). Empty when the TIFF writer fails; callers treat that as no EXIF block.
std::vector<std::uint8_t> write_exif(const Metadata& md);

// The exported picture as its EXIF block describes it.
struct ExifPicture {
    std::uint32_t width = 0;  // pixels as stored in the file
    std::uint32_t height = 0;
    std::uint16_t ppi = 0;  // pixels per inch; 0 writes EXIF's default of 72
    bool srgb = true;       // ColorSpace sRGB, else uncalibrated
    bool ycbcr = false;     // the file stores YCbCr (JPEG): the component order and chroma siting
};

// The block of write_exif plus the description of the picture that EXIF requires of an image file:
// resolution and its unit in IFD0, FlashpixVersion, ColorSpace and the pixel size in the EXIF IFD, and
// for YCbCr files YCbCrPositioning (centred) and ComponentsConfiguration (Y, Cb, Cr).
std::vector<std::uint8_t> write_exif(const Metadata& md, const ExifPicture& picture);

}  // namespace vm::meta
