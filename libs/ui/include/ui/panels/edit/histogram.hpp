#pragma once
// The Edit panel's histogram box: the luminance area and the channel curves of the photo's last
// render on a square-root scale, the two clipping indicators (a click turns the loupe's clipping
// display on or off) and the capture line. It shows only what the renderer counted.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace vm::raster {
struct Histogram;
}
namespace vm::catalog {
struct Photo;
}

namespace vm::ui::shell {
class VelmoraApp;
}  // namespace vm::ui::shell

namespace vm::ui::panels::edit::histogram {

inline constexpr std::size_t kBins = 256;
using Channel = std::array<float, kBins>;

// Bin i: the mean of the bins from i − 2 to i + 2 that exist.
Channel smoothed(std::span<const std::uint32_t> counts);
// The largest of 1 and every red, green and blue value of bins 2 to 253 (NaN left out).
float peak(const Channel& r, const Channel& g, const Channel& b);
// The height of `v` in a plot `h` tall: min(√(v / peak), 1) × h.
float height_of(float v, float peak, float h);
// Σ |r − g| + |g − b| over the bins against max(Σ g, 1) is below 0.02.
bool monochrome(const Channel& r, const Channel& g, const Channel& b);
// An indicator's stroke is lit when its share of clipped pixels is above 0.3 %.
bool indicator_lit(float fraction);

// The capture line's four texts: "ISO {}", "{}mm", "f/{}" and the shutter text, empty when unknown.
std::array<std::string, 4> capture_texts(const catalog::Photo& photo);

// The histogram the box shows for the photo: its main render's, else its thumbnail's.
std::optional<raster::Histogram> shown(shell::VelmoraApp& app, std::uint64_t photo);

// Draws the 118-point box over the full available width.
void show(shell::VelmoraApp& app, std::uint64_t photo);

}  // namespace vm::ui::panels::edit::histogram
