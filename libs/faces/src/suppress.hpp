#pragma once
// The detector's greedy suppression of overlapping faces.

#include <cstddef>
#include <faces/yunet.hpp>
#include <span>
#include <vector>

namespace vm::faces::yunet {

// Walks the candidates in order and keeps each whose box, clamped to 0..1, is wider and taller than
// 0.0001 and overlaps no kept box by more than `nms_iou` (intersection over union), until `max_faces`
// are kept. Kept faces carry their clamped boxes.
std::vector<Face> suppress(std::span<const Face> candidates, std::size_t max_faces, float nms_iou);

}  // namespace vm::faces::yunet
