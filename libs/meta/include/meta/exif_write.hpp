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

}  // namespace vm::meta
