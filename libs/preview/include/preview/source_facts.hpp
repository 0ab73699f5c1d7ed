#pragma once
// The records a decoded raw source hands to the render pipeline beside its picture: the camera's colour
// data (defined by the pipeline, which re-renders it for another white balance) and the DNG semantic
// mattes (declared by the pipeline and defined here, where they are made).
#include <array>
#include <cstdint>
#include <pipeline/camera_color.hpp>
#include <raster/image.hpp>
#include <utility>
#include <vector>

namespace vm::pipeline {

enum class MatteKind : std::uint8_t { Sky = 0, Subject = 1, Skin = 2, Hair = 3, Teeth = 4, Glasses = 5 };

struct Mattes {
    std::vector<std::pair<MatteKind, raster::Image<std::uint8_t>>> items;

    // Adds the matte when it has pixels and its byte count matches its size; drops it otherwise.
    void push(MatteKind kind, raster::Image<std::uint8_t> picture) {
        if (picture.width == 0 || picture.height == 0) return;
        if (picture.width * picture.height != picture.pixels.size()) return;
        items.emplace_back(kind, std::move(picture));
    }
};

}  // namespace vm::pipeline
