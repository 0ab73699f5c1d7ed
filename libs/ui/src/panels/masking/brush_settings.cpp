/*
 * Draws the brush settings and writes them straight into the UI state, without running a command.
 * The title, the Add and Erase buttons and the Auto Mask box sit inside an inset, whose block ends
 * before the three sliders are drawn. Each slider hands back a value just in the frames in which
 * it changed.
 */
#include <fmt/format.h>
#include <imgui.h>

#include <develop/controls.hpp>
#include <string>
#include <ui/kit/buttons.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/slider.hpp>
#include <ui/kit/theme.hpp>
#include <ui/kit/widgets.hpp>
#include <ui/panels/masking/rules.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/state.hpp>

#include "../../kit/widget_paint.hpp"
#include "../edit/inset.hpp"
#include "parts.hpp"

namespace vm::ui::panels::masking {
namespace {

using develop::ControlSpec;
using develop::Section;
using develop::Track;

constexpr edit::Margins kMargins{kInsetLeft, kInsetRight, 6.0f, 0.0f};
constexpr float kBrushTitleSize = 13.0f;
constexpr ControlSpec kSize{"ui.brushSize", "Size", Section::Light, 1.0, 100.0, 1.0, 1.0, 0, Track::plain()};
// Feather may go down to 0, while Size and Flow stop at 1.
constexpr ControlSpec kFeather{"ui.brushFeather", "Feather", Section::Light, 0.0, 100.0, 0.0, 1.0, 0,
                               Track::plain()};
constexpr ControlSpec kFlow{"ui.brushFlow", "Flow", Section::Light, 1.0, 100.0, 1.0, 1.0, 0, Track::plain()};

// The slider's new value, when it has one; these sliders open no interaction.
std::optional<double> value_slider(const ControlSpec& spec, double value) {
    kit::widgets::SliderOut out;
    kit::widgets::slider(out, spec, true, std::nullopt, value);
    // Empty when nothing changed, so the callers leave the stored value alone.
    return out.changed ? std::optional<double>(out.value) : std::nullopt;
}

}  // namespace

void brush_settings(shell::VelmoraApp& app) {
    shell::UiState& ui = app.state();
    {
        const edit::Inset inset(kMargins);
        const ImVec2 at = ImGui::GetCursorScreenPos();
        const std::string_view title = kit::i18n::tr("Brush");
        const ImVec2 s =
            kit::widgets::paint::text_size(kit::widgets::paint::semibold(), kBrushTitleSize, title);
        const float row = ImGui::GetFrameHeight();
        // The title is painted directly into the draw list, which takes up no layout space. This
        // reserves its width and a full frame height, so the buttons follow on the same line.
        ImGui::ItemSize(ImVec2(s.x, row));
        kit::widgets::paint::text_at(*ImGui::GetWindowDrawList(), kit::widgets::paint::semibold(),
                                     kBrushTitleSize, at.x, at.y + row / 2.0f, title,
                                     kit::Tokens::get().text);
        ImGui::SameLine();
        // Add and Erase are two views of one flag. A click on Add changes it before Erase is
        // drawn, whereas a click on Erase reaches the look of Add in the next frame.
        if (kit::widgets::text_button("brushAdd", "Add", !ui.brushErase).clicked) ui.brushErase = false;
        ImGui::SameLine();
        if (kit::widgets::text_button("brushErase", "Erase", ui.brushErase).clicked) ui.brushErase = true;
        // ImGui edits a local copy, and the state is written when the box is toggled.
        bool auto_mask = ui.brushAutoMask;
        const std::string text = fmt::format("{}##brushAutoMask", kit::i18n::tr("Auto Mask"));
        if (ImGui::Checkbox(text.c_str(), &auto_mask)) ui.brushAutoMask = auto_mask;
        // The rectangle and the hover test below belong to the last item, so they have to stay
        // right after the checkbox.
        const ImVec2 lo = ImGui::GetItemRectMin();
        const ImVec2 hi = ImGui::GetItemRectMax();
        kit::widgets::add(std::string_view("check:brushAutoMask"), kit::Rect{lo.x, lo.y, hi.x, hi.y});
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("%s", kit::i18n::tr("Paint only areas like the one under the brush").data());
    }
    // The state holds the size in its own unit: multiplied by kBrushSizeScale for the slider,
    // divided by it on the way back. Both lines must use the same factor. Because the write
    // happens on change alone, rounding between float and double cannot make an idle value drift.
    if (const auto v = value_slider(kSize, static_cast<double>(ui.brushSize) * kBrushSizeScale))
        ui.brushSize = static_cast<float>(*v / kBrushSizeScale);
    if (const auto v = value_slider(kFeather, ui.brushFeather)) ui.brushFeather = static_cast<float>(*v);
    if (const auto v = value_slider(kFlow, ui.brushFlow)) ui.brushFlow = static_cast<float>(*v);
}

}  // namespace vm::ui::panels::masking
