/*
 * Describes what is drawn over the picture as a small value built by one factory per kind. Each
 * factory sets only the fields its kind uses, and key packs those fields into one integer for
 * comparing overlays. Mask views are converted to and from text by their position in a table.
 */
#include <algorithm>
#include <array>
#include <develop/settings.hpp>
#include <pipeline/overlay.hpp>

namespace vm::pipeline {
namespace {

// Indexed by the MaskView value, so the order must follow the enum.
constexpr std::array<std::string_view, 5> kViewTexts{"color", "colorOnBw", "imageOnBlack", "imageOnWhite",
                                                     "whiteOnBlack"};
constexpr std::uint64_t kPointColorKey = 0x1000;
constexpr std::uint64_t kSpotsKey = 0x2000;
constexpr std::uint64_t kMaskKey = std::uint64_t{3} << 60;

}  // namespace

std::optional<MaskView> parse_mask_view(std::string_view text) {
    for (std::size_t i = 0; i < kViewTexts.size(); ++i)
        if (kViewTexts[i] == text) return static_cast<MaskView>(i);
    return std::nullopt;
}

std::string_view mask_view_text(MaskView view) {
    return kViewTexts[static_cast<std::size_t>(view) % kViewTexts.size()];
}

// Steps through the views in table order; after index 4 it wraps to 0.
MaskView next_mask_view(MaskView view) {
    return static_cast<MaskView>((static_cast<std::size_t>(view) + 1) % kViewTexts.size());
}

Overlay Overlay::point_color(std::uint8_t index) {
    Overlay o;
    o.kind = Kind::PointColor;
    o.index = index;
    return o;
}

Overlay Overlay::spots(std::uint8_t threshold) {
    Overlay o;
    o.kind = Kind::Spots;
    o.threshold = threshold;
    return o;
}

Overlay Overlay::mask(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t opacity, MaskView view,
                      std::uint16_t id) {
    Overlay o;
    o.kind = Kind::Mask;
    o.red = r;
    o.green = g;
    o.blue = b;
    o.opacity = opacity;
    o.view = view;
    o.id = id;
    return o;
}

// Each kind has its own tag bits above its fields, so different kinds never share a key, and None
// is 0.
std::uint64_t Overlay::key() const {
    switch (kind) {
        case Kind::None:
            return 0;
        case Kind::PointColor:
            return kPointColorKey | index;
        case Kind::Spots:
            return kSpotsKey | threshold;
        case Kind::Mask: {
            const std::uint64_t rgb = std::uint64_t{red} << 16 | std::uint64_t{green} << 8 | blue;
            // From the low end: id in 16 bits, view from bit 16, colour from 20, opacity from 44,
            // tag from 60. Opacities above 100 share the key of 100.
            return kMaskKey | std::uint64_t{std::min<std::uint8_t>(opacity, 100)} << 44 | rgb << 20 |
                   std::uint64_t{static_cast<std::uint8_t>(view)} << 16 | id;
        }
    }
    return 0;
}

// Returns a pointer into s.masks, valid only while that list is unchanged. A mask without
// components counts as not found.
const develop::Mask* Overlay::find_mask(const develop::DevelopSettings& s) const {
    if (kind != Kind::Mask) return nullptr;
    for (const auto& m : s.masks)
        if (m.id == id && !m.components.empty()) return &m;
    return nullptr;
}

}  // namespace vm::pipeline
