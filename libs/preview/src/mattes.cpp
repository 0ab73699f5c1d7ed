/*
 * Turns the semantic masks inside a DNG into the mattes the pipeline works with. matte_kind maps a
 * mask's name to a kind; dng_mattes develops each mask it knows over the raw's crop window, drops
 * the ones that are nearly empty and turns the rest upright. A null result stands for another raw
 * format as well as for a DNG without a usable mask.
 */
#include "preview/mattes.hpp"

#include <algorithm>
#include <array>
#include <raw/develop.hpp>
#include <raw/semantic.hpp>

namespace vm::preview::files {
namespace {

constexpr std::string_view kApplePrefix = "urn:com:apple:photo:";
// A matte other than the sky's that never reaches half strength counts as empty.
constexpr std::uint8_t kHalfStrength = 128;

struct NamedKind {
    std::string_view name;
    pipeline::MatteKind kind;
};
constexpr std::array<NamedKind, 6> kKinds{{
    {"semanticskymatte", pipeline::MatteKind::Sky},
    {"portraiteffectsmatte", pipeline::MatteKind::Subject},
    {"semanticskinmatte", pipeline::MatteKind::Skin},
    {"semantichairmatte", pipeline::MatteKind::Hair},
    {"semanticteethmatte", pipeline::MatteKind::Teeth},
    {"semanticglassesmatte", pipeline::MatteKind::Glasses},
}};

}  // namespace

std::optional<pipeline::MatteKind> matte_kind(std::string_view name) {
    if (!name.starts_with(kApplePrefix)) return std::nullopt;
    std::string_view rest = name.substr(kApplePrefix.size());
    // Only the text after the last colon is compared: a rest of "2020:aux:semanticskymatte"
    // becomes "semanticskymatte". A rest without a colon is compared whole.
    if (const auto colon = rest.rfind(':'); colon != std::string_view::npos) rest = rest.substr(colon + 1);
    for (const NamedKind& k : kKinds)
        if (k.name == rest) return k.kind;
    return std::nullopt;
}

std::shared_ptr<const pipeline::Mattes> dng_mattes(std::span<const std::uint8_t> bytes,
                                                   const raw::RawImage& raw) {
    if (raw.format != raw::RawFormat::Dng) return nullptr;
    const std::vector<raw::semantic::SemanticMask> masks = raw::semantic::semantic_masks(bytes);
    if (masks.empty()) return nullptr;
    const raw::Rect window = raw::develop_crop(raw, raw.width, raw.height);
    // raw.orientation is one below the EXIF value, so 5 is looked up as 6; a value that maps to no
    // orientation leaves the picture unturned.
    const auto orientation =
        geom::orientation_from_exif(raw.orientation + 1).value_or(geom::Orientation::Normal);
    auto mattes = std::make_shared<pipeline::Mattes>();
    for (const raw::semantic::SemanticMask& mask : masks) {
        const auto kind = matte_kind(mask.name);
        if (!kind) continue;
        auto picture = mask.developed(raw.width, raw.height, window.x, window.y, window.width, window.height);
        if (!picture) continue;
        if (*kind != pipeline::MatteKind::Sky &&
            std::none_of(picture->pixels.begin(), picture->pixels.end(),
                         [](std::uint8_t v) { return v >= kHalfStrength; }))
            continue;
        if (orientation != geom::Orientation::Normal) *picture = picture->oriented(orientation);
        // Two masks of the same kind are both pushed; nothing here merges them.
        mattes->push(*kind, std::move(*picture));
    }
    if (mattes->items.empty()) return nullptr;
    return mattes;
}

}  // namespace vm::preview::files
