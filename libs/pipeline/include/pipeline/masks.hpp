#pragma once
// Mask evaluation: the alpha plane of one local-adjustment mask over the working image, from its
// components (brush strokes, gradients, colour and luminance ranges, semantic mattes and their
// estimates, segmentation logits), refined by a cross-guided filter.

#include <cstdint>
#include <develop/masks.hpp>
#include <memory>
#include <optional>
#include <pipeline/frame.hpp>
#include <pipeline/local.hpp>
#include <raster/image.hpp>
#include <string_view>
#include <utility>
#include <vector>

namespace vm::pipeline {

enum class MatteKind : std::uint8_t { Sky = 0, Portrait = 1, Skin = 2, Hair = 3, Teeth = 4, Glasses = 5 };

// A photo's semantic mattes, each an 8-bit alpha image in the source's stored orientation.
struct Mattes {
    std::vector<std::pair<MatteKind, raster::Image<raster::Gray8>>> list;

    // Adds the pair when the image has a width, a height and exactly width × height bytes; drops it
    // otherwise.
    void push(MatteKind kind, raster::Image<raster::Gray8> image);
    // The total data length of all mattes.
    std::uint64_t bytes() const;
    // The matte kind a "people" part names: the first of skin, hair, teeth, glasses found in its
    // lower-cased text.
    static std::optional<MatteKind> for_shape(std::string_view part);
};

namespace masks {

using Plane = raster::Image<raster::GrayF>;

// One brush stroke ready for painting, in output pixels.
struct BrushDabs {
    std::vector<geom::Point> centres;
    double radius = 0.5;
    double hard = 0.5;
    float flow = 1.0f;
    float density = 1.0f;
    bool erase = false;
    bool auto_mask = false;
};

// One decoded segmentation grid.
struct SegGrid {
    std::vector<float> logits;  // side × side, row-major
    std::uint32_t side = 0;
    double x0 = 0.0, y0 = 0.0, x1 = 1.0, y1 = 1.0;

    // The grid of a stored segmentation, or none when its logits or bounds do not decode.
    static std::optional<SegGrid> decode(const develop::SegMask& mask);
    // The bilinear logit at a normalised position; cells outside the stored data count as −16.
    float logit(double x, double y) const;
};

// The inputs shared by the shapes of one render.
struct Scene {
    const geometry::Frame& frame;
    std::uint64_t width;
    std::uint64_t height;
    const raster::Image<raster::RgbF>& image;  // the working image, width × height
    float exposure;
    const Plane& log_l;
    const Mattes* mattes;  // may be null
};

// The alpha plane of a mask (amount applied, not clamped).
Plane evaluate_one(const develop::Mask& mask, const Scene& scene);
// What a mask's plane on this scene is made of, as a key: its components, refine, inversion and amount,
// the exposure the ranges read and the mattes (by identity). The frame, size and image are the scene's.
std::uint64_t plane_key(const develop::Mask& mask, const Scene& scene);
// Every visible mask with at least one component, in list order, with its adjustments and id. With
// `kept` (the planes of the masks evaluated before on the same image and frame), a mask whose key is
// among them takes that plane instead of being evaluated again; `kept` then holds this call's planes.
std::vector<Evaluated> evaluate_all(const develop::DevelopSettings& settings, const geometry::Frame& frame,
                                    const raster::Image<raster::RgbF>& image, const Plane& log_l,
                                    const Mattes* mattes, std::vector<MaskPlane>* kept = nullptr);
// The plane of one shape.
Plane shape_alpha(const develop::MaskShape& shape, const Scene& scene);
// The dabs of one stroke; only dabs whose disc touches the width × height image are kept.
BrushDabs brush_dabs(const develop::BrushStroke& stroke, const geometry::Frame& frame, std::uint64_t width,
                     std::uint64_t height);
// The guided filter of `input` steered by `guide` with Gaussian windows of sigma `radius`, limited to 0..1.
Plane guided_cross(const Plane& guide, const Plane& input, float radius, float eps);
// The radius of the edge-aware refinement of a mask with this refine amount (above 0), on a frame whose
// long side is `long_side` output pixels.
float refine_radius(double refine, double long_side);
// 0.015 + 0.06 · clamp(amount / 100, 0, 1).
float color_range_tolerance(double amount);
// The bilinear sample at (x, y) in pixels (centres at half-integers), indices clamped; the plane must
// have pixels.
float bilinear(const Plane& plane, double x, double y);
// The source's long edge in output pixels for a width-wide render of the frame.
double long_edge(const geometry::Frame& frame, std::uint64_t width);
// The strokes with "auto_mask" over the brush components of the visible masks.
std::vector<const develop::BrushStroke*> auto_mask_strokes(const std::vector<develop::Mask>& masks);

}  // namespace masks
}  // namespace vm::pipeline
