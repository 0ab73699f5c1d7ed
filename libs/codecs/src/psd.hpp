// PSD and PSB: the merged image that follows the layers, with its ICC profile, EXIF block and XMP.
#pragma once

#include <codecs/error.hpp>

#include "formats.hpp"

namespace vm::codecs::psd {

// PackBits (TIFF 6.0) into `row`; a run past its end fails with "RLE row overruns its width".
Result<void> unpackbits(Bytes src, std::span<std::uint8_t> row);

}  // namespace vm::codecs::psd
