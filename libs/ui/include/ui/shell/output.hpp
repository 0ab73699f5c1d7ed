#pragma once
// The program's output files (saved renders and screenshots): PNG encoding of 8-bit RGBA pixels and
// the file writer, which creates missing parent folders and replaces the file atomically, unsynced.

#include <base/expected.hpp>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vm::ui::shell::output {

// PNG bytes of `width` × `height` RGBA pixels, rows top to bottom; the encoder's error text.
base::expected<std::vector<std::uint8_t>, std::string> encode_png(std::uint32_t width, std::uint32_t height,
                                                                  std::span<const std::uint8_t> rgba);

// Writes `bytes` to `path`: "{folder}: {error}" when a parent folder cannot be made, "{path}: {error}"
// when the file cannot be written.
base::expected<void, std::string> write_file(const std::string& path, std::span<const std::uint8_t> bytes);

}  // namespace vm::ui::shell::output
