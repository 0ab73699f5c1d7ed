// The samples of a deflate-compressed DNG as other programs' parts read them: exiftool says where the
// tiles are and how they are laid out, zlib inflates them; only the TIFF predictors (horizontal
// differencing, and the floating-point byte planes) are undone here. LibRaw as Debian builds it has no
// deflate and cannot be the reader of these files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vm::merge::testkit {

struct PeerSamples {
    std::uint32_t width = 0, height = 0, channels = 0;
    std::vector<float> samples;  // row by row, the channels of a pixel together, as stored
};

// The first image (IFD0) of the file: deflate-compressed tiles of 16-bit integers or 16- or 32-bit
// floats. None, with the reason in `why`, when exiftool is missing, or the layout or data is not that.
std::optional<PeerSamples> deflate_dng_samples(const std::filesystem::path& file, std::string& why);

}  // namespace vm::merge::testkit
