// Format recognition and decode dispatch: the front door of the raw component.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <raw/raw_image.hpp>
#include <span>
#include <tiff/tiff.hpp>

namespace vm::raw {

inline constexpr std::uint8_t kNotRaw = 255;

// The recognised RawFormat as a number, or 255. Never fails.
std::uint8_t probe(std::span<const std::uint8_t> bytes);
// Decodes a whole file held in memory.
Result<RawImage> decode(std::span<const std::uint8_t> bytes);
// The description of a file, its samples left undecoded where the format's decoder allows.
Result<RawInfo> probe_info(std::span<const std::uint8_t> bytes);
Result<RawImage> decode_with(std::span<const std::uint8_t> bytes, bool header_only);

// The TIFF parse limits used for recognition.
tiff::ParseOptions recognition_options();
bool has_raw_ifd(const tiff::Tiff& tiff);
// (shell width, shell height, large width, large height) of a TIFF whose first image is a small copy of
// a large image held elsewhere.
std::optional<std::array<std::uint32_t, 4>> thumbnail_shell(const tiff::Tiff& tiff,
                                                            std::uint64_t file_length);
bool is_preview_container(const tiff::Ifd& ifd);
bool has_pentax_maker_note(const tiff::Tiff& tiff, std::span<const std::uint8_t> bytes);

}  // namespace vm::raw
