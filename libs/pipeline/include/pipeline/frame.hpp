#pragma once
// The geometry frame of one render: orientation, lens and perspective warp, crop with straighten angle,
// flips and, for region renders, the view window; the one-pass sampling of the working image into the
// output grid and the maps between normalised photo coordinates and output pixels.

#include <array>
#include <cstdint>
#include <develop/settings.hpp>
#include <geom/crop.hpp>
#include <geom/orientation.hpp>
#include <geom/types.hpp>
#include <optional>
#include <pipeline/warp.hpp>
#include <raster/image.hpp>
#include <string>
#include <utility>

namespace vm::pipeline::geometry {

using geom::Affine;
using geom::Point;

// The colour of output pixels whose source lies outside the working image (warped sampling).
inline constexpr float kUncoveredFill = 0.55f;

// The part of a larger output a region render covers.
struct ViewWindow {
    double x = 0.0;  // top-left corner in the full output, pixels
    double y = 0.0;
    double full_w = 0.0;  // size of the full output
    double full_h = 0.0;
    friend bool operator==(const ViewWindow&, const ViewWindow&) = default;
};

enum class SampleKind : std::uint8_t { Copy, Affine, Warped };

struct SamplePlan {
    std::optional<std::pair<std::uint64_t, std::uint64_t>> shrink;  // pre-shrink size of the oriented image
    SampleKind kind = SampleKind::Copy;
    Affine affine;        // output position → sampled image (Affine) or transformed pixels (Warped)
    std::uint64_t w = 0;  // oriented size of the image handed over
    std::uint64_t h = 0;
    double sx = 1.0;  // shrink width / w
    double sy = 1.0;  // shrink height / h
};

struct Frame {
    std::uint64_t src_w = 0;
    std::uint64_t src_h = 0;
    geom::Orientation orient = geom::Orientation::Normal;
    double ow = 0.0;  // oriented size
    double oh = 0.0;
    geom::CropGeometry crop;
    bool flip_h = false;
    bool flip_v = false;
    std::optional<optics::Warp> warp;
    std::optional<ViewWindow> view;

    // The frame of a src_w × src_h working image (each at least 1) under the settings. Without
    // apply_crop the whole image is kept and the flips are off. A crop side narrower than one source
    // pixel (or not a number) is widened to one pixel about its centre.
    static Frame with_lens(std::uint64_t src_w, std::uint64_t src_h, const develop::DevelopSettings& settings,
                           bool apply_crop, const std::optional<develop::EmbeddedLens>& lens);
    // Shrinks the crop about its centre until the warped source of a centred square covers the image.
    void constrain_to_image();

    SamplePlan sample_plan(std::uint64_t w, std::uint64_t h, std::uint64_t W, std::uint64_t H) const;
    // The working image (src_w × src_h) resampled to W × H; an image without pixels gives the uncovered
    // fill. Orientation is read through an index map, without an oriented copy, unless a pre-shrink needs
    // one.
    raster::Image<raster::RgbF> sample(const raster::Image<raster::RgbF>& image, std::uint64_t W,
                                       std::uint64_t H) const;
    // As sample, into `out`, which must be W × H.
    void sample_into(const raster::Image<raster::RgbF>& image, raster::Image<raster::RgbF>& out) const;
    // Whether sampling `image` at W × H gives its own pixels row by row (whole frame, no orientation,
    // flips, crop, warp or shrink).
    bool copies_rows(const raster::Image<raster::RgbF>& image, std::uint64_t W, std::uint64_t H) const;

    Affine out_to_norm(double W, double H) const;
    // The inverse of out_to_norm; the identity when that is singular.
    Affine norm_to_out(double W, double H) const;
    std::uint64_t output_long(std::uint64_t W, std::uint64_t H) const;
    std::array<Point, 4> crop_quad_norm() const;
    Point corrected_to_transformed(double x, double y) const;
    Point transformed_to_corrected(double x, double y) const;

    // The canonical text of every field, for stage keys.
    void append_text(std::string& out) const;
    friend bool operator==(const Frame&, const Frame&) = default;
};

}  // namespace vm::pipeline::geometry
