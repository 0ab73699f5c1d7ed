#pragma once
// One photo of a merge: scene-linear pixels, their colour description, the photo's metadata and the
// numbers the merge stages rely on.

#include <color/mat3.hpp>
#include <geom/orientation.hpp>
#include <memory>
#include <meta/metadata.hpp>
#include <optional>
#include <raster/image.hpp>
#include <variant>

namespace vm::raw {
struct ColorData;
}  // namespace vm::raw

namespace vm::merge {

// Raw frames carry their file's colour data; ordinary images a matrix from their linear RGB to XYZ (D50).
using FrameColor = std::variant<std::shared_ptr<const raw::ColorData>, color::Mat3>;

struct Frame {
    raster::Image<raster::RgbF> image;
    std::optional<double> exposure_value;  // log2(time × ISO / f-number²); larger is brighter
    float white_level = 1.0f;              // the value at which the frame clips
    FrameColor color = color::Mat3{};
    meta::Metadata metadata;
    double baseline_exposure = 0.0;  // EV
    bool raw = false;
    geom::Orientation orientation = geom::Orientation::Normal;

    // Turns the pixels upright; nothing when they already are.
    void orient();
};

}  // namespace vm::merge
