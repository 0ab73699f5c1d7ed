/*
 * Works out what the masking panel shows without drawing anything: the size of its tiles, how a
 * click changes a luminance range, how feathers read as a smoothness percentage, and the texts and
 * icons of masks. One table of kinds feeds both the label and the icon lookups, and the component
 * texts build on the labels. The functions keep no state of their own between calls; each answers
 * from its arguments and the constant tables.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <develop/masks.hpp>
#include <pipeline/overlay.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/panels/masking/rules.hpp>

namespace vm::ui::panels::masking {
namespace {

constexpr std::size_t kMostColumns = 4;
constexpr std::size_t kFewestColumns = 2;
constexpr float kFourColumnMinCell = 48.0f;
constexpr float kMinTileWidth = 52.0f;
constexpr float kFallbackMinWidth = 24.0f;
constexpr double kFeatherScale = 200.0;
constexpr double kSmoothnessMax = 100.0;

struct KindRow {
    std::string_view kind;
    std::string_view label;
    kit::Icon icon;
};

// The AI selections share one icon; the tone ranges another.
constexpr kit::Icon kAiIcon = kit::Icon::Person;
constexpr kit::Icon kToneIcon = kit::Icon::HalfCircle;

constexpr std::array<KindRow, 13> kKinds{{
    {"brush", "Brush", kit::Icon::Brush},
    {"linear", "Linear Gradient", kit::Icon::Gradient},
    {"radial", "Radial Gradient", kit::Icon::Rings},
    {"colorRange", "Color Range", kit::Icon::Eyedropper},
    {"luminanceRange", "Luminance Range", kToneIcon},
    {"depthRange", "Depth Range", kToneIcon},
    {"subject", "Subject", kAiIcon},
    {"sky", "Sky", kit::Icon::Sky},
    {"background", "Background", kAiIcon},
    {"object", "Object", kAiIcon},
    {"prompt", "Describe", kAiIcon},
    {"people", "People", kAiIcon},
    {"landscape", "Landscape", kit::Icon::Sky},
}};
// Fails the build when a row is renamed or moved without the same change in mask_shape_kinds.
static_assert(
    [] {
        for (std::size_t i = 0; i < kKinds.size(); ++i)
            if (kKinds[i].kind != develop::mask_shape_kinds[i]) return false;
        return true;
    }(),
    "the kind table follows the shape kinds' order");

const KindRow* find_kind(std::string_view kind) {
    const auto it =
        std::find_if(kKinds.begin(), kKinds.end(), [&](const KindRow& r) { return r.kind == kind; });
    return it == kKinds.end() ? nullptr : &*it;
}

// Rounded up, because the cells it is compared with are rounded down to whole units.
float need(float widest) {
    return std::ceil(widest + kTileGap);
}

}  // namespace

// Tries four, three, then two columns, and in each the large label before the small one, so a
// further column wins over larger text. Example: a four-column cell of 50 with needs of 55 (large)
// and 49 (small) gives four columns with small labels, 50 wide: the minimum of 52 gives way to the
// cell.
TileLayout tile_layout(float width, float widest_large, float widest_small) {
    for (std::size_t n = kMostColumns; n >= kFewestColumns; --n) {
        const float gaps = kTileGap * static_cast<float>(n - 1);
        const float cell = std::floor((width - gaps) / static_cast<float>(n));
        // This floor holds for four columns only; three and two are judged by the label fit alone.
        if (n == kMostColumns && cell < kFourColumnMinCell) continue;
        if (cell >= need(widest_large))
            return {n, kLabelLarge, std::min(cell, std::max(need(widest_large), kMinTileWidth))};
        if (cell >= need(widest_small))
            return {n, kLabelSmall, std::min(cell, std::max(need(widest_small), kMinTileWidth))};
    }
    // Not even small labels fit two columns here. The lower bound keeps the width positive when
    // the panel is narrower than the gap.
    return {kFewestColumns, kLabelSmall, std::max(std::floor((width - kTileGap) * 0.5f), kFallbackMinWidth)};
}

// Moves whichever end lies nearer to t; on a tie the low end moves, since the comparison is
// strict. With 0.2 to 0.8 and t at 0.7, the high end becomes 0.7. The moved end stops kLumMinGap
// short of the other, so the two never cross.
LumRange lum_pointer(LumRange range, double t) {
    t = std::clamp(t, 0.0, 1.0);
    if (std::abs(t - range.hi) < std::abs(t - range.lo))
        range.hi = std::max(t, range.lo + kLumMinGap);
    else
        range.lo = std::min(t, range.hi - kLumMinGap);
    return range;
}

// Averages both feathers: 0.1 and 0.3 show as 40. An average of 0.5 or more shows as 100.
double smoothness_shown(double lo_feather, double hi_feather) {
    return std::clamp((lo_feather + hi_feather) * kFeatherScale / 2.0, 0.0, kSmoothnessMax);
}

// Inverse of smoothness_shown for two equal feathers: 40 gives 0.2. It does not clamp its input.
double smoothness_feather(double smoothness) {
    return smoothness / kFeatherScale;
}

// An unknown kind is shown by its own key. The label is the table's English text, not translated
// here.
std::string_view kind_label(std::string_view kind) {
    const KindRow* row = find_kind(kind);
    return row != nullptr ? row->label : kind;
}

kit::Icon kind_icon(std::string_view kind) {
    const KindRow* row = find_kind(kind);
    return row != nullptr ? row->icon : kEmptyMaskIcon;
}

// The variant's index picks the key, so mask_shape_kinds must keep the order of the shape's
// alternatives.
std::string_view kind_of(const develop::MaskComponent& component) {
    return develop::mask_shape_kinds[component.shape.index()];
}

// A name set on the component wins, then a prompt's quoted text, then the kind's label.
std::string component_name(const develop::MaskComponent& component) {
    if (component.name) return *component.name;
    if (const auto* prompt = std::get_if<develop::shape::Prompt>(&component.shape))
        return fmt::format("“{}”", prompt->text);
    return std::string(kind_label(kind_of(component)));
}

// An unnamed brush that is subtracted and inverted reads "− Brush (inverted)" in English; the
// other operations get no sign.
std::string component_text(const develop::MaskComponent& component) {
    std::string_view prefix;
    if (component.op == develop::MaskOp::Subtract) prefix = "− ";
    if (component.op == develop::MaskOp::Intersect) prefix = "∩ ";
    std::string text = fmt::format("{}{}", prefix, component_name(component));
    if (component.invert) text += kit::i18n::tr(" (inverted)");
    return text;
}

std::string sample_count(std::size_t count) {
    const std::string_view plural = count == 1 ? "" : "s";
    return kit::i18n::format("{} sample{}", count, plural);
}

std::string duplicate_entry(std::string_view name) {
    return kit::i18n::format("Duplicate \"{}\"", name);
}

std::string delete_entry(std::string_view name, bool last_component) {
    return last_component ? kit::i18n::format("Delete \"{}\" (and the mask)", name)
                          : kit::i18n::format("Delete \"{}\"", name);
}

// An unknown name falls back to index 0; otherwise the index is the enum's numeric value.
std::size_t overlay_mode_index(std::string_view name) {
    const auto view = pipeline::parse_mask_view(name);
    return view ? static_cast<std::size_t>(*view) : 0;
}

}  // namespace vm::ui::panels::masking
