/*
 * Draws a table of relative adjustments for a group of photos: one row for each control in kSteps,
 * with a label and four arrow buttons. quick_develop multiplies an arrow's sign by the row's small
 * or large step and sends the result as a develop.quickAdjust command, so no current value is read
 * or shown. Labels and arrows are painted straight into the window's draw list, while ImGui
 * handles layout, hover and clicks.
 */
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <json/value.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/theme.hpp>
#include <ui/kit/widgets.hpp>
#include <ui/panels/edit/quick_develop.hpp>
#include <ui/shell/app.hpp>

#include "../../kit/widget_paint.hpp"

namespace vm::ui::panels::edit {
namespace {

constexpr float kHeadingSize = 12.5f;
constexpr float kHeadingGap = 4.0f;
constexpr float kLabelSize = 11.5f;
constexpr float kArrowSize = 10.0f;
constexpr float kButtonWidth = 28.0f;
constexpr float kButtonHeight = 18.0f;
constexpr float kColumnGap = 4.0f;
constexpr float kRowGap = 3.0f;
constexpr int kColumns = 5;
constexpr double kThird = 1.0 / 3.0;

const kit::Rgba kQuickSecondary{205, 204, 197};
const kit::Rgba kMuted{147, 152, 176};

constexpr std::array<QuickStep, 9> kSteps{{
    {"Exposure", "light.exposure", kThird, 1.0},
    {"Contrast", "light.contrast", 5.0, 20.0},
    {"Highlights", "light.highlights", 5.0, 20.0},
    {"Shadows", "light.shadows", 5.0, 20.0},
    {"Whites", "light.whites", 5.0, 20.0},
    {"Blacks", "light.blacks", 5.0, 20.0},
    {"Clarity", "effects.clarity", 5.0, 20.0},
    {"Vibrance", "color.vibrance", 5.0, 20.0},
    {"Temp", "wb.temp", 100.0, 500.0},
}};

// The text is both the glyph painted on the button and the end of its name, so it has to differ
// between the arrows of a row.
struct Arrow {
    std::string_view text;
    bool large;
    double sign;
};
constexpr std::array<Arrow, 4> kArrows{{
    {"\xE2\x97\x80\xE2\x97\x80", true, -1.0},  // ◀◀
    {"\xE2\x97\x80", false, -1.0},             // ◀
    {"\xE2\x96\xB6", false, 1.0},              // ▶
    {"\xE2\x96\xB6\xE2\x96\xB6", true, 1.0},   // ▶▶
}};
static_assert(kColumns == 1 + static_cast<int>(kArrows.size()), "a label column and one per arrow");

void text(std::string_view s, float size, kit::Rgba colour) {
    ImFont* font = kit::widgets::paint::regular();
    // The position is read first because ItemSize moves the cursor on. Painting to the draw list
    // reserves no room itself; the line is at least 18 high, so a label is placed around 9, level
    // with the buttons beside it.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const ImVec2 dim = kit::widgets::paint::text_size(font, size, s);
    ImGui::ItemSize(ImVec2(dim.x, std::max(dim.y, kButtonHeight)));
    kit::widgets::paint::text_at(*ImGui::GetWindowDrawList(), font, size, at.x, at.y + kButtonHeight / 2.0f,
                                 s, colour);
}

}  // namespace

std::string quick_heading(std::size_t photos) {
    return kit::i18n::format("Quick Develop · {} photos", photos);
}

// The sign is written for increases as well: Contrast with 20 reads "Contrast +20 on every
// selected photo" in English.
std::string quick_tooltip(std::string_view label, double delta) {
    const std::string_view shown = kit::i18n::tr(label);
    return kit::i18n::format("{} {:+} on every selected photo", shown, delta);
}

void quick_develop(shell::VelmoraApp& app, std::size_t photos) {
    text(quick_heading(photos), kHeadingSize, kQuickSecondary);
    ImGui::Dummy(ImVec2(0.0f, kHeadingGap));
    // Each cell gets half the gap on either side, so neighbours stand 2 + 2 = 4 apart. The push
    // stays in force until after EndTable, and the early return has to pop it too.
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(kColumnGap / 2.0f, kRowGap / 2.0f));
    if (!ImGui::BeginTable("quick-develop", kColumns)) {
        ImGui::PopStyleVar();
        return;
    }
    // The label column is as wide as the widest label in the interface language, so that no label is
    // cut; the four button columns share the rest.
    float widest = 0.0f;
    // Measured with the font, size and translation that text() uses for the rows below; if they
    // differ, the column no longer fits.
    for (const QuickStep& step : kSteps)
        widest = std::max(widest, kit::widgets::paint::text_size(kit::widgets::paint::regular(), kLabelSize,
                                                                 kit::i18n::tr(step.label))
                                      .x);
    ImGui::TableSetupColumn("label", ImGuiTableColumnFlags_WidthFixed, widest);
    for (std::size_t i = 0; i < kArrows.size(); ++i)
        ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthStretch);
    ImDrawList& dl = *ImGui::GetWindowDrawList();
    for (const QuickStep& step : kSteps) {
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        text(kit::i18n::tr(step.label), kLabelSize, kMuted);
        for (const Arrow& arrow : kArrows) {
            ImGui::TableNextColumn();
            // The double left arrow on Contrast gives -1 * 20 = -20, the single right arrow on
            // Temp gives 1 * 100 = 100.
            const double delta = arrow.sign * (arrow.large ? step.large : step.small);
            const std::string name = fmt::format("quick-{}-{}", step.control, arrow.text);
            const std::string id = "##" + name;
            const float w = std::max(ImGui::GetContentRegionAvail().x, kButtonWidth);
            const bool clicked = ImGui::Button(id.c_str(), ImVec2(w, kButtonHeight));
            const ImVec2 lo = ImGui::GetItemRectMin();
            const ImVec2 hi = ImGui::GetItemRectMax();
            const kit::Rect r{lo.x, lo.y, hi.x, hi.y};
            kit::widgets::add("button:" + name, r);
            // The button's own label is hidden behind ##, so the arrow is painted over it
            // afterwards.
            kit::widgets::paint::text_centred(dl, kit::widgets::paint::regular(), kArrowSize, r, arrow.text,
                                              kit::Tokens::get().text);
            if (ImGui::IsItemHovered()) {
                const std::string tip = quick_tooltip(step.label, delta);
                ImGui::SetTooltip("%s", tip.c_str());
            }
            if (clicked) {
                json::Value params = json::Value::object();
                params.set("control", std::string(step.control));
                params.set("delta", delta);
                (void)app.run("develop.quickAdjust", std::move(params));
            }
        }
    }
    ImGui::EndTable();
    ImGui::PopStyleVar();
}

}  // namespace vm::ui::panels::edit
