/*
 * Filters candidate fonts down to those with a Chinese, Japanese or Korean script tag and orders
 * them, for watermarks or as fallback for a given script and style. Both orderings are stable, so
 * the order of the candidates settles ties. The results point into the caller's span and must not
 * outlive it.
 */
#include <algorithm>
#include <array>
#include <formats/fonts/fonts.hpp>
#include <tuple>

namespace vm::formats::fonts {

namespace {

constexpr std::array<std::string_view, 10> kCjkScripts = {"Hans", "Hant", "Jpan", "Kore", "Hang",
                                                          "Hani", "Bopo", "Yiii", "Nshu", "Tang"};
constexpr std::string_view kMincho = "Mincho";
constexpr std::string_view kPreferredGothic = "BIZ UDPGothic";

bool has_script(const TesselFont& font, std::string_view script) {
    return std::ranges::find(font.scripts, script) != font.scripts.end();
}

bool is_mincho(const TesselFont& font) {
    return font.name.find(kMincho) != std::string_view::npos;
}

std::vector<const TesselFont*> cjk_only(std::span<const TesselFont> candidates) {
    std::vector<const TesselFont*> kept;
    for (const TesselFont& font : candidates)
        if (cjk_capable(font)) kept.push_back(&font);
    return kept;
}

}  // namespace

std::span<const TesselFont> candidates() {
    return {};
}

bool cjk_capable(const TesselFont& font) {
    return std::ranges::any_of(kCjkScripts, [&](std::string_view s) { return has_script(font, s); });
}

std::vector<const TesselFont*> watermark_order(std::span<const TesselFont> candidates) {
    std::vector<const TesselFont*> kept = cjk_only(candidates);
    // Mincho fonts move to the front and both groups keep their order: A, Mincho B, C, Mincho D
    // becomes B, D, A, C.
    std::stable_partition(kept.begin(), kept.end(), [](const TesselFont* f) { return is_mincho(*f); });
    return kept;
}

std::vector<const TesselFont*> cjk_fallback(std::span<const TesselFont> candidates, std::string_view script,
                                            std::string_view style) {
    std::vector<const TesselFont*> kept = cjk_only(candidates);
    // A font for Hans also counts as covering Hant, but not the other way round.
    const auto covers = [&](const TesselFont& f) {
        return has_script(f, script) || (script == "Hant" && has_script(f, "Hans"));
    };
    // Five keys, false before true.
    const auto keys = [&](const TesselFont* f) {
        // Tuples compare from the left, so a covering font with three scripts still precedes a
        // single-script font that does not cover. Mincho comes last here, unlike in
        // `watermark_order`.
        return std::make_tuple(!covers(*f), f->scripts.size() != 1, f->name != kPreferredGothic,
                               f->style != style, is_mincho(*f));
    };
    std::stable_sort(kept.begin(), kept.end(),
                     [&](const TesselFont* a, const TesselFont* b) { return keys(a) < keys(b); });
    return kept;
}

}  // namespace vm::formats::fonts
