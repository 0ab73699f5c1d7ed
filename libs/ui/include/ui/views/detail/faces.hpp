#pragma once
// The photo's regions (faces, pets, focus areas, bar codes, others) as boxes over the loupe's image:
// the geometry between the stored rectangles and the screen, the labels' texts and places, and the
// layer that draws them, resizes a box with eight handles and removes one with its button.

#include <array>
#include <cstddef>
#include <cstdint>
#include <geom/orientation.hpp>
#include <geom/types.hpp>
#include <optional>
#include <span>
#include <string>
#include <ui/kit/geometry.hpp>
#include <ui/views/detail/placement.hpp>

namespace vm::meta {
struct Region;
}
namespace vm::catalog {
struct Photo;
}
namespace vm::ui::shell {
class VelmoraApp;
}  // namespace vm::ui::shell

namespace vm::ui::views::detail {

// A handle drag never makes a box narrower or lower than this, in points.
inline constexpr float kRegionMinSide = 12.0f;

// Where each of the eight handles sits on its box, as fractions of its width and height, in order:
// the four corners and the four edge middles, clockwise from the top-left corner.
struct HandleSpot {
    float fx = 0.0f;
    float fy = 0.0f;
};
inline constexpr std::array<HandleSpot, 8> kRegionHandles{{
    {0.0f, 0.0f},
    {0.5f, 0.0f},
    {1.0f, 0.0f},
    {1.0f, 0.5f},
    {1.0f, 1.0f},
    {0.5f, 1.0f},
    {0.0f, 1.0f},
    {0.0f, 0.5f},
}};

// The orientation that undoes `o`: the two quarter turns swap, every other one undoes itself.
geom::Orientation inverse_orientation(geom::Orientation o);

// The screen box of a region stored as `stored` (normalised, stored orientation) on a photo shown
// in orientation `o` at `placement`.
kit::Rect region_box(const ImagePlacement& placement, geom::Orientation o, const geom::Rect& stored);
// The stored rectangle of a screen box: both corners normalised, clamped to the image, and turned
// back into the stored orientation.
geom::Rect stored_rect(const ImagePlacement& placement, geom::Orientation o, const kit::Rect& box);
// `box` with handle `handle` dragged to the pointer at (x, y): only the handle's own edges move, and
// each stops 12 points from the edge opposite it.
kit::Rect resized_box(const kit::Rect& box, std::size_t handle, float x, float y);

// What a region's label says and how it is drawn.
enum class LabelKind : std::uint8_t {
    Named,     // the region's name
    Proposed,  // the proposed name followed by "?"
    AddName,   // "Add name" on a face without either, while nothing is dragged
};
struct LabelText {
    std::string text;
    LabelKind kind = LabelKind::Named;
    bool operator==(const LabelText&) const = default;
};
std::optional<LabelText> label_text(const meta::Region& region, const std::optional<std::string>& proposed,
                                    bool dragging);

// A label of text `text_w` × `text_h` for `box` in a painter clipped to `clip`: above the box when it
// fits below the clip's top, else below; centred on the box and kept within the clip's sides; the
// pointer triangle's x on the label's edge.
struct LabelPlace {
    kit::Rect label;
    bool above = true;
    float tip_x = 0.0f;
};
LabelPlace label_place(const kit::Rect& box, float text_w, float text_h, const kit::Rect& clip);

// What the layer saw in a frame apart from the commands it ran.
struct RegionsFrame {
    std::optional<std::size_t> label_clicked;  // the face whose label was clicked
    bool took_pointer = false;                 // a handle, button or label has the pointer
};

// Draws the regions of `photo`, shown in orientation `orientation` at `placement`, into the current
// window, and carries out at most one change a frame ("photo.setRegion" at the end of a handle drag,
// "photo.removeRegion" on a remove button's click, "faces.setName" or the set-up step from the name editor
// that a face label's click opens under its box). `proposed` holds the proposed name of each region index
// (none past its end); without one, the photo's name hints propose.
RegionsFrame face_regions(shell::VelmoraApp& app, const ImagePlacement& placement,
                          const catalog::Photo& photo, geom::Orientation orientation,
                          std::span<const std::optional<std::string>> proposed);

}  // namespace vm::ui::views::detail
