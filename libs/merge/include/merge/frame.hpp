#pragma once
// One photo of a merge: scene-linear pixels, their colour description, the photo's metadata and the
// numbers the merge stages rely on.

#include <color/mat3.hpp>
#include <cstdint>
#include <geom/orientation.hpp>
#include <memory>
#include <merge/progress.hpp>
#include <meta/metadata.hpp>
#include <optional>
#include <raster/image.hpp>
#include <span>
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

namespace frame {

// The frame of one file, camera raw or ordinary image. With a preview size the frame is reduced to
// fit it (and a raw file is demosaiced the fast way); with `orient` it is turned upright. Failures are
// Read with the decoder's message.
Result<Frame> load_frame(std::span<const std::uint8_t> bytes, std::optional<std::uint64_t> preview_size,
                         bool orient);

// log2(time × ISO / f-number²), ISO 100 and f-number 1 when unknown; nothing without an exposure time.
std::optional<double> exposure_value(const meta::Metadata& md);

// The value at which the image is taken to clip: 0.995 when it reaches 1 or when enough pixels crowd
// at its top, else 1.
float white_level(const raster::Image<raster::RgbF>& image);

}  // namespace frame

}  // namespace vm::merge
