// Local-adjustment masks: the thirteen mask-shape kinds (the brush's strokes in stroke_list.hpp),
// components and masks.
#pragma once

#include <array>
#include <cstdint>
#include <develop/stroke_list.hpp>
#include <geom/types.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vm::develop {

using geom::Point;

// An AI segmentation result: a square grid of logits (base64 of a raw deflate stream) and the
// normalised rectangle of the photo it covers (absent: the whole photo).
struct SegMask {
    std::uint32_t side = 0;
    std::string data;
    std::optional<std::array<double, 4>> rect;
    bool operator==(const SegMask&) const = default;
};

// At most this many detail segmentations are kept when a shape is read.
inline constexpr std::size_t max_detail_segmentations = 4;

namespace shape {
struct Brush {
    StrokeList strokes;
    bool operator==(const Brush&) const = default;
};
struct Linear {
    Point start;
    Point end;
    bool operator==(const Linear&) const = default;
};
struct Radial {
    Point center;
    double rx = 0.0;
    double ry = 0.0;
    double angle = 0.0;
    double feather = 0.0;
    bool invert = false;
    bool operator==(const Radial&) const = default;
};
struct ColorRange {
    std::vector<std::array<double, 3>> samples;
    double refine = 0.0;
    bool operator==(const ColorRange&) const = default;
};
struct LuminanceRange {
    double lo = 0.0;
    double hi = 0.0;
    double lo_feather = 0.0;
    double hi_feather = 0.0;
    bool operator==(const LuminanceRange&) const = default;
};
struct DepthRange {
    double lo = 0.0;
    double hi = 0.0;
    double feather = 0.0;
    bool operator==(const DepthRange&) const = default;
};
struct Subject {
    bool operator==(const Subject&) const = default;
};
struct Sky {
    bool operator==(const Sky&) const = default;
};
struct Background {
    bool operator==(const Background&) const = default;
};
struct Object {
    std::vector<Point> hint;
    std::vector<Point> exclude;
    std::optional<SegMask> seg;
    std::vector<SegMask> detail;
    double edge = 0.0;
    bool operator==(const Object&) const = default;
};
struct Prompt {
    std::string text;
    std::optional<SegMask> seg;
    std::vector<SegMask> detail;
    double edge = 0.0;
    bool operator==(const Prompt&) const = default;
};
struct People {
    std::uint32_t person = 0;
    std::vector<std::string> parts;
    bool operator==(const People&) const = default;
};
struct Landscape {
    std::string class_name;  // JSON key "class"
    bool operator==(const Landscape&) const = default;
};
}  // namespace shape

// The kinds in their fixed order (the order of the "kind" texts and of the error messages).
using MaskShape =
    std::variant<shape::Brush, shape::Linear, shape::Radial, shape::ColorRange, shape::LuminanceRange,
                 shape::DepthRange, shape::Subject, shape::Sky, shape::Background, shape::Object,
                 shape::Prompt, shape::People, shape::Landscape>;

inline constexpr std::array<std::string_view, 13> mask_shape_kinds{
    "brush", "linear",     "radial", "colorRange", "luminanceRange", "depthRange", "subject",
    "sky",   "background", "object", "prompt",     "people",         "landscape"};

enum class MaskOp : std::uint8_t { Add, Subtract, Intersect };

struct MaskComponent {
    std::optional<std::string> name;  // absent differs from empty
    MaskOp op = MaskOp::Add;
    bool invert = false;
    MaskShape shape;
    bool operator==(const MaskComponent&) const = default;
};

struct LocalAdjustments {
    double temp = 0.0, tint = 0.0, exposure = 0.0, contrast = 0.0, highlights = 0.0, shadows = 0.0,
           whites = 0.0, blacks = 0.0, texture = 0.0, clarity = 0.0, dehaze = 0.0, hue = 0.0,
           saturation = 0.0, sharpness = 0.0, noise = 0.0, moire = 0.0, defringe = 0.0, color_hue = 0.0,
           color_sat = 0.0, amount = 100.0;
    bool operator==(const LocalAdjustments&) const = default;
};

struct Mask {
    std::uint32_t id = 0;
    std::string name = "Mask 1";
    bool visible = true;
    bool invert = false;
    std::vector<MaskComponent> components;
    LocalAdjustments adjust;
    double refine = 0.0;  // left out of the JSON when zero
    bool operator==(const Mask&) const = default;
};

}  // namespace vm::develop
