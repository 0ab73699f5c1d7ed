#pragma once
// The size checks of a frame drawn without the window, shared by "ui.resize" and the headless
// screenshot path: a picture has at most 16384 pixels per edge and 64,000,000 pixels in all.

#include <base/expected.hpp>
#include <cstdint>
#include <string>
#include <utility>

namespace vm::ui::shell::headless {

inline constexpr std::uint32_t kMaxEdge = 16384;
inline constexpr std::uint64_t kMaxPixels = 64'000'000;

// The pixel size of `width` × `height` points at `pixels_per_point`, rounded half away from zero.
base::expected<std::pair<std::uint32_t, std::uint32_t>, std::string> native_viewport_pixels(
    float width, float height, float pixels_per_point);

// The size in native points of a window of `width` × `height` logical points at `zoom`, checked at
// the native density `pixels_per_point`.
base::expected<std::pair<float, float>, std::string> resized_viewport(float width, float height,
                                                                      float pixels_per_point, float zoom);

}  // namespace vm::ui::shell::headless
