/*
 * Lets the user pick colours on the photo and edit the adjustment made around each one.
 * point_color_body draws the eyedropper and a swatch per sample, then the sliders, the range
 * display switch and the Delete button for the selected sample. The selection is an index in the
 * shared UI state; it is clamped at the start of each call, because the list can shrink between
 * frames. With no samples a hint takes the place of everything below the swatches.
 */
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <color/mat3.hpp>
#include <color/perceptual.hpp>
#include <color/space.hpp>
#include <develop/settings.hpp>
#include <json/value.hpp>
#include <string>
#include <ui/kit/buttons.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/icons.hpp>
#include <ui/kit/response.hpp>
#include <ui/kit/widgets.hpp>
#include <ui/panels/edit/control.hpp>
#include <ui/panels/edit/edit.hpp>
#include <ui/panels/edit/point_color.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/state.hpp>

#include "../../kit/widget_paint.hpp"
#include "inset.hpp"

namespace vm::ui::panels::edit {
namespace {

constexpr float kPointLeft = 24.0f;
constexpr float kPointRight = 22.0f;
constexpr Margins kRowMargins{kPointLeft, kPointRight, 8.0f, 4.0f};
constexpr Margins kVisualizeMargins{kPointLeft, kPointRight, 4.0f, 8.0f};
constexpr Margins kHintMargins{kPointLeft, kPointRight, 2.0f, 8.0f};
constexpr float kGap = 5.0f;
constexpr float kPicker = 26.0f;
constexpr float kCell = 22.0f;
constexpr float kSwatchInset = 2.0f;
constexpr float kSwatchRounding = 3.0f;
constexpr float kOutlineRounding = 4.0f;
constexpr float kOutlineWidth = 1.5f;
constexpr float kPointHintSize = 12.0f;
constexpr float kDegrees = 0.017453292f;
constexpr float kLinearLimit = 0.0031308f;
constexpr float kLinearSlope = 12.92f;
constexpr float kGammaScale = 1.055f;
constexpr float kGammaOffset = 0.055f;
constexpr float kGammaExponent = 0.41666666f;
constexpr float kByte = 255.0f;

constexpr std::array<std::string_view, 4> kShiftFields{"hueShift", "satShift", "lumShift", "variance"};
constexpr std::array<std::string_view, 4> kRangeFields{"range", "hueRange", "satRange", "lumRange"};

// Multiplies a 3 by 3 matrix, stored row by row, by a column vector.
std::array<float, 3> times(const std::array<float, 9>& m, const std::array<float, 3>& v) {
    return {m[0] * v[0] + m[1] * v[1] + m[2] * v[2], m[3] * v[0] + m[4] * v[1] + m[5] * v[2],
            m[6] * v[0] + m[7] * v[1] + m[8] * v[2]};
}

// Applies the sRGB transfer curve and scales to a byte: linear 0.5 gives 188, and 0.001, on the
// straight part near black, gives 3. The first clamp is needed because a sample can lie outside
// sRGB and arrive below 0 or above 1.
std::uint8_t encoded(float c) {
    c = std::clamp(c, 0.0f, 1.0f);
    const float e =
        c <= kLinearLimit ? kLinearSlope * c : kGammaScale * std::pow(c, kGammaExponent) - kGammaOffset;
    return static_cast<std::uint8_t>(std::clamp(std::round(e * kByte), 0.0f, kByte));
}

}  // namespace

// Turns a sample's lightness, chroma and hue into a display colour. Hue and chroma are polar
// coordinates, with hue in degrees; at chroma 0 both Cartesian parts are 0 and the hue has no
// effect.
kit::Rgba swatch(const develop::PointColor& p) {
    const auto& m = color::perceptual::mats();
    const auto l = static_cast<float>(p.lum);
    const auto c = static_cast<float>(p.chroma);
    const float h = static_cast<float>(p.hue) * kDegrees;
    std::array<float, 3> lms = times(m.lab_to_lms, {l, c * std::cos(h), c * std::sin(h)});
    // The cube comes between the two matrices, so they cannot be merged into one.
    for (float& v : lms) v = v * v * v;
    // The conversion starts from Rec. 2020, the space that the preceding matrix must deliver. It
    // is static, so it is worked out on the first call and then reused.
    static const color::Mat3 to_srgb = color::RgbSpace::to_space(color::spaces::rec2020, color::spaces::srgb);
    const std::array<float, 3> rgb = color::Mat3::apply_f32(to_srgb, times(m.lms_to_rgb, lms));
    return kit::Rgba{encoded(rgb[0]), encoded(rgb[1]), encoded(rgb[2]), 255};
}

// With 3 samples a stored index of 7 becomes 2. With none there is no valid index and the stored
// one comes back unchanged; point_color_body returns before using it.
std::uint64_t clamped_index(std::uint64_t stored, std::size_t count) {
    return count >= 1 ? std::min<std::uint64_t>(stored, count - 1) : stored;
}

void point_color_body(shell::VelmoraApp& app, const develop::DevelopSettings& settings) {
    shell::UiState& ui = app.state();
    const kit::Tokens t = kit::Tokens::get();
    const auto& samples = settings.point_colors;
    const std::size_t n = samples.size();
    ui.pointColor = clamped_index(ui.pointColor, n);
    // A copy taken before the swatches are drawn. A click on a swatch changes the state, while the
    // outline, sliders and Delete button keep to this index until the next frame.
    const std::uint64_t selected = ui.pointColor;
    {
        // The block around this guard ends the row's margins before the hint or the sliders are
        // laid out.
        const Inset inset(kRowMargins);
        const bool armed = ui.tool == shell::Tool::pointColor;
        if (kit::widgets::icon_button("pointColorPicker", kPicker, kPicker, kit::Icon::Eyedropper, armed,
                                      n < kMaxPointColors, "Sample a colour on the photo")
                .clicked &&
            n < kMaxPointColors)
            ui.tool = armed ? shell::Tool::none : shell::Tool::pointColor;
        ImDrawList& dl = *ImGui::GetWindowDrawList();
        for (std::size_t j = 0; j < n; ++j) {
            ImGui::SameLine(0.0f, kGap);
            const ImVec2 at = ImGui::GetCursorScreenPos();
            // Centres the 22 point cell in the 26 point row, 2 points down; the item below takes
            // the full row height to stay level with the eyedropper.
            const float top = at.y + (kPicker - kCell) / 2.0f;
            ImGui::ItemSize(ImVec2(kCell, kPicker));
            const kit::Rect cell{at.x, top, at.x + kCell, top + kCell};
            const std::string name = fmt::format("pointColor:{}", j);
            kit::widgets::add(name, cell);
            const kit::Response r = kit::interact(ImGui::GetID(name.c_str()), cell, kit::Sense::Click);
            // The fill stops 2 points short of the cell's edge, which leaves a gap between the
            // colour and the selection outline.
            dl.AddRectFilled(ImVec2(cell.min_x + kSwatchInset, cell.min_y + kSwatchInset),
                             ImVec2(cell.max_x - kSwatchInset, cell.max_y - kSwatchInset),
                             swatch(samples[j]).packed(), kSwatchRounding);
            if (j == selected)
                dl.AddRect(ImVec2(cell.min_x, cell.min_y), ImVec2(cell.max_x, cell.max_y),
                           t.text_strong.packed(), kOutlineRounding, 0, kOutlineWidth);
            if (r.clicked) ui.pointColor = j;
        }
    }
    if (n == 0) {
        const Inset inset(kHintMargins);
        const std::string_view hint = kit::i18n::tr("Pick a colour on the photo with the eyedropper.");
        const ImVec2 at = ImGui::GetCursorScreenPos();
        const ImVec2 size =
            kit::widgets::paint::text_size(kit::widgets::paint::regular(), kPointHintSize, hint);
        ImGui::ItemSize(size);
        ImGui::GetWindowDrawList()->AddText(kit::widgets::paint::regular(), kPointHintSize, at,
                                            t.text_muted.packed(), hint.data(), hint.data() + hint.size());
        return;
    }
    // The index is part of the settings path: with sample 1 selected the first slider edits
    // pointColor.1.hueShift.
    for (const std::string_view field : kShiftFields)
        control(app, settings, fmt::format("pointColor.{}.{}", selected, field), true);
    sub_title("Range");
    for (const std::string_view field : kRangeFields)
        control(app, settings, fmt::format("pointColor.{}.{}", selected, field), true);
    // Lives to the end of the function, so the right edge read below already has the margin taken
    // off.
    const Inset inset(kVisualizeMargins);
    bool visualize = ui.pointColorVisualize;
    // ImGui hides the text after ## but hashes it into the id, which keeps this box apart from
    // another with the same label.
    const std::string label = fmt::format("{}##pointColorVisualize", kit::i18n::tr("Visualize range"));
    if (ImGui::Checkbox(label.c_str(), &visualize)) ui.pointColorVisualize = visualize;
    const std::string_view del = kit::i18n::tr("Delete");
    // The width is needed before the button is drawn, to work out where its left edge goes.
    const float w = kit::widgets::text_button_width(
        kit::widgets::paint::text_size(kit::widgets::paint::semibold(), 11.5f, del).x);
    const float right = ImGui::GetCurrentWindow()->WorkRect.Max.x;
    // Returns to the checkbox's line so that the cursor position can be read there; the second
    // call then sets the real gap from the same point. With the right edge at 300, a width of 60
    // and the cursor at 120, the gap is 120 and the button spans 240 to 300. In a narrow panel the
    // gap stays at 5 and the button may pass the edge.
    ImGui::SameLine(0.0f, 0.0f);
    ImGui::SameLine(0.0f, std::max(right - w - ImGui::GetCursorScreenPos().x, kGap));
    if (kit::widgets::text_button("pointColorDelete", "Delete", false).clicked) {
        json::Value params = json::Value::object();
        // Nothing here adjusts the selection. If the last sample goes, the clamp at the start of
        // the next call moves the index to the one before it.
        params.set("index", selected);
        (void)app.run("pointColor.delete", std::move(params));
    }
}

}  // namespace vm::ui::panels::edit
