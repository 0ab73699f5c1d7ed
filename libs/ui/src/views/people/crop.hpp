#pragma once
// The face crop of a tile or card: the photo's face box rendered through the renderer's variant slot
// at the tile's pixel size, painted over the tile once it has arrived.

#include <cstdint>
#include <geom/types.hpp>
#include <ui/kit/geometry.hpp>

struct ImDrawList;

namespace vm::ui::shell {
class VelmoraApp;
}  // namespace vm::ui::shell

namespace vm::ui::views::people {

// True when the crop was painted.
bool paint_crop(shell::VelmoraApp& app, ImDrawList& dl, const kit::Rect& tile, std::uint64_t photo,
                const geom::Rect& face, float pixels_per_point);

// The display scale of the frame (pixels per point).
float pixels_per_point();

}  // namespace vm::ui::views::people
