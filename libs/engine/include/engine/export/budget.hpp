#pragma once
// The memory an export's render needs at its output size, held to the process's memory budget before
// anything is rendered: a photo too large for it fails alone, with the size and the limit.

#include <base/expected.hpp>
#include <cstdint>
#include <string>
#include <string_view>

namespace vm::engine::exports {

// Bytes a render at width × height holds at once: the working picture (three floats a pixel), the
// 8-bit picture, and the deep picture when `deep` is 1 (three 16-bit samples) or 2 (three floats);
// saturating.
std::uint64_t render_bytes(std::uint64_t width, std::uint64_t height, std::uint8_t deep);

// Nothing when the render fits the memory budget, else "the export of {name} at {w}×{h} needs {n} MiB,
// over the memory budget of {m} MiB".
base::expected<void, std::string> fits_budget(std::string_view name, std::uint64_t width,
                                              std::uint64_t height, std::uint8_t deep);

}  // namespace vm::engine::exports
