#pragma once
// The mask overlay of the loupe: the selected mask's gradient handles, every mask's pins, the object
// clicks of the selected mask, handle drags sent as "mask.update" in one "Edit Mask" step, and the
// brush and object-click tools.

#include <develop/masks.hpp>
#include <ui/kit/geometry.hpp>
#include <vector>

namespace vm::ui::shell {
class VelmoraApp;
}  // namespace vm::ui::shell

namespace vm::ui::views::detail {

struct ImagePlacement;

// One frame of the overlay over the photo placed by `placement`, drawn clipped to `canvas`.
void mask_overlay(shell::VelmoraApp& app, const ImagePlacement& placement,
                  const std::vector<develop::Mask>& masks, const kit::Rect& canvas);

}  // namespace vm::ui::views::detail
