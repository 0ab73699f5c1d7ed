#pragma once
// Text drawing shared by the widget sources: the atlas's regular and semibold faces at any size.

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <ui/kit/geometry.hpp>
#include <ui/kit/theme.hpp>
#include <utility>

namespace vm::ui::kit::widgets::paint {

// The regular face (the atlas's default font) and the semibold one (its heading font).
inline ImFont* regular() {
    return ImGui::GetIO().Fonts->Fonts.empty() ? ImGui::GetFont() : ImGui::GetIO().Fonts->Fonts[0];
}
inline ImFont* semibold() {
    constexpr int kHeadingIndex = 2;
    const auto& fonts = ImGui::GetIO().Fonts->Fonts;
    return fonts.Size > kHeadingIndex ? fonts[kHeadingIndex] : regular();
}

inline ImVec2 text_size(ImFont* font, float size, std::string_view text) {
    return font->CalcTextSizeA(size, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
}

// `text` with its left edge at x (or its right edge, when `right_aligned`), centred on y.
inline void text_at(ImDrawList& dl, ImFont* font, float size, float x, float y, std::string_view text,
                    Rgba colour, bool right_aligned = false) {
    const ImVec2 s = text_size(font, size, text);
    const float left = right_aligned ? x - s.x : x;
    dl.AddText(font, size, ImVec2(left, y - s.y / 2.0f), colour.packed(), text.data(),
               text.data() + text.size());
}

// `text` centred in `r`.
inline void text_centred(ImDrawList& dl, ImFont* font, float size, const Rect& r, std::string_view text,
                         Rgba colour) {
    const ImVec2 s = text_size(font, size, text);
    dl.AddText(font, size, ImVec2((r.min_x + r.max_x - s.x) / 2.0f, (r.min_y + r.max_y - s.y) / 2.0f),
               colour.packed(), text.data(), text.data() + text.size());
}

// `text` in the current font as one item at the cursor, in `colour`, wrapped at the content's width.
inline void wrapped_text(std::string_view text, Rgba colour) {
    ImGui::PushStyleColor(ImGuiCol_Text, colour.packed());
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
}

// `text` in `font` at `size` as one item at the cursor, wrapped at the content's width when `wrap`.
inline void text_item(ImFont* font, float size, Rgba colour, std::string_view text, bool wrap = true) {
    ImGui::PushFont(font);
    ImGui::SetWindowFontScale(size / font->FontSize);
    ImGui::PushStyleColor(ImGuiCol_Text, colour.packed());
    if (wrap) ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    if (wrap) ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    ImGui::SetWindowFontScale(1.0f);
    ImGui::PopFont();
}

inline ImVec2 im(float x, float y) {
    return ImVec2(x, y);
}

// `a` moved toward `b` by `t`, channel by channel (gamma-encoded values), rounded.
inline Rgba mix(Rgba a, Rgba b, float t) {
    const auto m = [t](std::uint8_t x, std::uint8_t y) {
        return static_cast<std::uint8_t>(
            std::lround(static_cast<float>(x) + (static_cast<float>(y) - x) * t));
    };
    return Rgba{m(a.r, b.r), m(a.g, b.g), m(a.b, b.b), m(a.a, b.a)};
}

// All four channels of the premultiplied colour times `factor`, rounded, limited to 255.
inline Rgba scaled(Rgba c, float factor) {
    const auto f = [factor](std::uint8_t v) {
        const float s = static_cast<float>(v) * factor;
        return static_cast<std::uint8_t>(s >= 255.0f ? 255.0f : s + 0.5f);
    };
    return Rgba{f(c.r), f(c.g), f(c.b), f(c.a)};
}

// The texture corners that show a picture `width` × `height` over `box` cropped to fill it, centred.
inline std::pair<ImVec2, ImVec2> cover_uv(float width, float height, const Rect& box) {
    const float picture = width / std::max(height, 1.0f);
    const float frame = box.width() / std::max(box.height(), 1.0f);
    if (picture > frame)
        return {ImVec2((1.0f - frame / picture) / 2.0f, 0.0f), ImVec2((1.0f + frame / picture) / 2.0f, 1.0f)};
    return {ImVec2(0.0f, (1.0f - picture / frame) / 2.0f), ImVec2(1.0f, (1.0f + picture / frame) / 2.0f)};
}

}  // namespace vm::ui::kit::widgets::paint
