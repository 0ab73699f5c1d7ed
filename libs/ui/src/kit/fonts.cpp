/*
 * Fills an ImGui atlas with the body, small and heading fonts, each an Inter face with DejaVu Sans
 * merged in for characters Inter lacks. install only registers the fonts; build_alpha then makes
 * the pixels. missing_glyphs tells which characters of a text a font cannot draw.
 */
#include <imgui.h>
#include <imgui_internal.h>

#include <ui/kit/embedded.hpp>
#include <ui/kit/fonts.hpp>

namespace vm::ui::kit::fonts {
namespace {

// Latin-1, Latin Extended-A, Greek (Δ, and titles typed in Greek), general punctuation (’ … « » and the
// narrow no-break space), the euro sign, arrows, mathematical operators, technical symbols (⌘ ⌥ ⌫), geometric
// shapes (▸ ▾) and dingbats (✕ ✓).
constexpr ImWchar kRanges[] = {0x0020, 0x00FF, 0x0100, 0x017F, 0x0370, 0x03FF, 0x2000, 0x206F,
                               0x20AC, 0x20AC, 0x2190, 0x21FF, 0x2200, 0x22FF, 0x2300, 0x23FF,
                               0x25A0, 0x25FF, 0x2600, 0x26FF, 0x2700, 0x27BF, 0};

ImFont* add(ImFontAtlas& atlas, std::span<const unsigned char> primary, float size) {
    ImFontConfig cfg;
    // Left at its default, the atlas would try to free these bytes, which were never allocated.
    cfg.FontDataOwnedByAtlas = false;  // the data are the program's own read-only bytes
    cfg.OversampleH = 2;
    cfg.OversampleV = 1;
    ImFont* font = atlas.AddFontFromMemoryTTF(const_cast<unsigned char*>(primary.data()),
                                              static_cast<int>(primary.size()), size, &cfg, kRanges);
    // Merging goes into the font added last, so this must directly follow the primary font.
    ImFontConfig merge = cfg;
    merge.MergeMode = true;  // glyphs Inter has stay Inter's
    const auto fallback = kit::embedded::dejavu_sans();
    atlas.AddFontFromMemoryTTF(const_cast<unsigned char*>(fallback.data()), static_cast<int>(fallback.size()),
                               size, &merge, kRanges);
    return font;
}

}  // namespace

FontSet install(ImFontAtlas& atlas) {
    // Destroys the fonts already in the atlas, so ImFont pointers from an earlier install are no
    // longer valid.
    atlas.Clear();
    FontSet set;
    set.body = add(atlas, kit::embedded::inter_regular(), kBody);
    set.small = add(atlas, kit::embedded::inter_regular(), kSmall);
    set.heading = add(atlas, kit::embedded::inter_semibold(), kHeading);
    return set;
}

bool build_alpha(ImFontAtlas& atlas) {
    unsigned char* pixels = nullptr;
    int w = 0;
    int h = 0;
    // Asking for the pixels builds the atlas if that has not been done yet.
    atlas.GetTexDataAsAlpha8(&pixels, &w, &h);
    if (pixels == nullptr) return false;
    atlas.SetTexID(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(1)));
    return true;
}

// Call it after the atlas is built, as glyph lookups rely on that. A character missing twice is
// listed twice.
std::string missing_glyphs(const ImFont& font, std::string_view text) {
    std::string missing;
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        unsigned int c = 0;
        const int n = ImTextCharFromUtf8(&c, p, end);
        if (n <= 0) break;
        // Control characters such as a newline are skipped. The lookup without fallback is needed
        // because the usual one answers a substitute glyph, hiding the gap.
        if (c >= 0x20 && font.FindGlyphNoFallback(static_cast<ImWchar>(c)) == nullptr)
            missing.append(p, static_cast<std::size_t>(n));
        p += n;
    }
    return missing;
}

std::string_view credits() noexcept {
    return "Inter";
}

}  // namespace vm::ui::kit::fonts
