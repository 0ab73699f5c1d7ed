// The front door of the codec component: sniff, read the header of, or decode an image file held in
// memory. All entry points are reentrant and keep no state.
#pragma once

#include <codecs/decoded.hpp>
#include <codecs/error.hpp>
#include <codecs/sniff.hpp>
#include <codecs/space.hpp>
#include <cstdint>
#include <optional>
#include <span>

namespace vm::codecs {

// Format, full size and orientation, decoding no pixels for JPEG, PNG, TIFF, WebP and PSD. An internal
// fault becomes "malformed {Format} data: header reader panicked".
Result<Header> read_header(std::span<const std::uint8_t> bytes);

// The file decoded. An internal fault becomes "malformed {Format} data: decoder panicked".
Result<Decoded> decode(std::span<const std::uint8_t> bytes, const DecodeOptions& options);

// Decoded::to_srgb8 of decode(bytes, options), byte for byte. A JPEG whose samples need only curves and
// a matrix (no colour-management transform, not CMYK) and that no fit resamples goes from its rows to
// the 8-bit output in bands, without the linear picture. An internal fault becomes "malformed {Format}
// data: decoder panicked".
Result<raster::Image<raster::Rgba8>> decode_srgb8(std::span<const std::uint8_t> bytes,
                                                  const DecodeOptions& options);

// JPEG bytes decoded without sniffing; `fallback` is the space assumed when the file carries neither an
// ICC profile nor an EXIF block (raw files' embedded previews).
Result<Decoded> decode_jpeg_with_fallback(std::span<const std::uint8_t> bytes, const DecodeOptions& options,
                                          std::optional<NamedSpace> fallback);

// The per-format dispatch for a known format, without the fault guard.
Result<Header> read_header_unguarded(std::span<const std::uint8_t> bytes, Format format);
Result<Decoded> decode_unguarded(std::span<const std::uint8_t> bytes, Format format,
                                 const DecodeOptions& options);

// "zero dimension" when a side is 0; TooLarge when width × height (saturating) exceeds max_pixels.
Result<void> check_size(Format format, std::uint64_t width, std::uint64_t height, std::uint64_t max_pixels);

}  // namespace vm::codecs
