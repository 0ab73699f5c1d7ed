#include <merge/frame.hpp>

namespace vm::merge {

void Frame::orient() {
    if (orientation == geom::Orientation::Normal) return;
    image = image.oriented(orientation);
    orientation = geom::Orientation::Normal;
}

}  // namespace vm::merge
