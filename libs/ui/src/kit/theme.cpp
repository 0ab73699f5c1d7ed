/*
 * Fills the current ImGui context's style from a default set of colour tokens and draws a strip of
 * seven coloured bars. Applying the theme also stores the tokens in the toolkit's memory, where
 * later lookups find them under the same key; until then lookups give default tokens. Style
 * colours and bar colours go through one conversion, so both treat alpha alike.
 */
#include <imgui.h>

#include <cmath>
#include <ui/kit/memory.hpp>
#include <ui/kit/theme.hpp>
#include <ui/kit/toolkit.hpp>

namespace vm::ui::kit {
namespace {

constexpr std::uint64_t kTokensKey = memory_key("vm-theme-tokens");
constexpr float kWidgetRounding = 4.0f;
constexpr float kWindowRounding = 6.0f;
const ImVec2 kItemSpacing{6.0f, 4.0f};
const ImVec2 kButtonPadding{8.0f, 3.0f};
constexpr float kRowHeight = 22.0f;
// The array returned by mire_bounds holds one edge more than this, 8 for 7 bars, and its size is
// written out there, so the two must change together.
constexpr int kMireBars = 7;
constexpr std::array<Rgba, kMireBars> kMire{{{0, 15, 145},
                                             {140, 145, 136},
                                             {156, 143, 69},
                                             {0, 15, 145},
                                             {142, 90, 120},
                                             {62, 90, 138},
                                             {166, 80, 62}}};

// Divides the colour channels by alpha, turning premultiplied bytes into the straight alpha ImGui
// takes: red 64 with alpha 128 becomes 0.5 red at about 0.5 alpha. Zero alpha gives black instead
// of a division by zero.
ImVec4 color(Rgba c) {
    const float a = static_cast<float>(c.a) / 255.0f;
    const auto straight = [a](std::uint8_t v) {
        return a > 0.0f ? static_cast<float>(v) / 255.0f / a : 0.0f;
    };
    return ImVec4(straight(c.r), straight(c.g), straight(c.b), a);
}

}  // namespace

std::uint32_t Rgba::packed() const noexcept {
    return ImGui::ColorConvertFloat4ToU32(color(*this));
}

// Both checks come before memory(), which reaches through UserData without testing it.
Tokens Tokens::get() {
    if (ImGui::GetCurrentContext() == nullptr || ImGui::GetIO().UserData == nullptr) return Tokens{};
    const Tokens* stored = kit::toolkit::memory().find<Tokens>(kTokensKey);
    return stored != nullptr ? *stored : Tokens{};
}

namespace theme {

// Needs a current context whose UserData is already set, since memory() dereferences it.
void apply() {
    const Tokens t;
    kit::toolkit::memory().insert(kTokensKey, t);
    ImGuiStyle& style = ImGui::GetStyle();
    // The preset writes the whole colour table, so it has to run before the overrides below.
    ImGui::StyleColorsDark(&style);
    ImVec4* c = style.Colors;
    c[ImGuiCol_Text] = color(t.text);
    c[ImGuiCol_TextDisabled] = color(t.text_muted);
    c[ImGuiCol_WindowBg] = color(t.panel_fill);
    c[ImGuiCol_ChildBg] = color(t.panel_fill);
    c[ImGuiCol_PopupBg] = color(t.panel_fill);
    c[ImGuiCol_Border] = color(t.button_stroke);
    c[ImGuiCol_FrameBg] = color(t.button_fill);
    c[ImGuiCol_FrameBgHovered] = color(t.button_hover_fill);
    c[ImGuiCol_FrameBgActive] = color(t.button_pressed_fill);
    c[ImGuiCol_Button] = color(t.button_fill);
    c[ImGuiCol_ButtonHovered] = color(t.button_hover_fill);
    c[ImGuiCol_ButtonActive] = color(t.button_pressed_fill);
    c[ImGuiCol_Header] = color(t.accent);
    c[ImGuiCol_HeaderHovered] = color(t.button_hover_fill);
    c[ImGuiCol_HeaderActive] = color(t.button_pressed_fill);
    c[ImGuiCol_TextSelectedBg] = color(t.accent);
    c[ImGuiCol_MenuBarBg] = color(t.field_fill);
    c[ImGuiCol_ScrollbarBg] = color(t.deep_fill);
    c[ImGuiCol_Separator] = color(t.divider);
    c[ImGuiCol_SliderGrab] = color(t.slider_knob);
    c[ImGuiCol_SliderGrabActive] = color(t.slider_knob_active);
    c[ImGuiCol_CheckMark] = color(t.text_strong);
    style.FrameRounding = kWidgetRounding;
    style.GrabRounding = kWidgetRounding;
    style.WindowRounding = kWindowRounding;
    style.PopupRounding = kWindowRounding;
    style.ChildRounding = kWindowRounding;
    style.WindowBorderSize = 1.0f;
    style.FrameBorderSize = 1.0f;
    style.ItemSpacing = kItemSpacing;
    style.FramePadding = kButtonPadding;
    // Interactive rows are kRowHeight points high at the body text size: that of the atlas's first
    // font (the context's current font size is 0 outside a frame, a font's own size 0 before the atlas
    // is built).
    const ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    const float font_size = !atlas->Fonts.empty() && atlas->Fonts[0]->FontSize > 0.0f
                                ? atlas->Fonts[0]->FontSize
                            : !atlas->ConfigData.empty() ? atlas->ConfigData[0].SizePixels
                                                         : ImGui::GetFontSize();
    // Replaces the vertical padding just set from kButtonPadding: a 13 point font gets 4.5 above
    // and below, making 22. A font taller than the row gets no padding.
    style.FramePadding.y = std::max(0.0f, (kRowHeight - font_size) / 2.0f);
}

// Each edge is rounded from the full width, so rounding errors don't add up and neighbouring bars
// share an edge. A width of 100 gives offsets 0, 14, 29, 43, 57, 71, 86 and 100.
std::array<float, 8> mire_bounds(float left, float width) noexcept {
    std::array<float, 8> x{};
    for (int k = 0; k <= kMireBars; ++k)
        x[static_cast<std::size_t>(k)] = left + std::round(static_cast<float>(k) * width / kMireBars);
    return x;
}

void paint_mire(ImDrawList& painter, const Rect& rect) {
    const auto x = mire_bounds(rect.min_x, rect.width());
    for (std::size_t k = 0; k < kMire.size(); ++k)
        painter.AddRectFilled(ImVec2(x[k], rect.min_y), ImVec2(x[k + 1], rect.max_y), kMire[k].packed());
}

}  // namespace theme
}  // namespace vm::ui::kit
