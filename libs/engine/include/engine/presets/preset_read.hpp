// Whole preset files read from disk within limits, with a share of the memory work gate.
#pragma once

#include <base/expected.hpp>
#include <cstdint>
#include <filesystem>
#include <formats/preset_import.hpp>
#include <preview/memory.hpp>
#include <string>
#include <vector>

namespace vm::engine::preset_import {

// Limits on a whole file read as presets, checked against its size before reading: the caps of its kind
// that an archive's entry of that kind is held to too.
using formats::preset_import::kPresetArchiveMaxBytes;
using formats::preset_import::kPresetFileMaxBytes;
using formats::preset_import::kPresetPhotoMaxBytes;

struct FileBytes {
    preview::memory::Permit permit;  // the file's share of the work gate, held while it is read
    std::vector<std::uint8_t> bytes;
};

// The limit for a file by its extension: photos (dng, jpg, jpeg, tif, tiff), archives (zip,
// mplumpack) and every other preset file.
std::uint64_t file_limit(const std::filesystem::path& path);

// The whole content of a preset file within its limit ("{} is larger than {} bytes" otherwise), with
// a work-gate permit for its size.
base::expected<FileBytes, std::string> read_file(const std::filesystem::path& path);

}  // namespace vm::engine::preset_import
