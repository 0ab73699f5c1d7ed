/*
 * Draws the extra controls of a mask component according to its shape: colour range, luminance
 * range, or the edge slider for objects and prompts. Each control copies the current shape,
 * changes the part it owns and sends the whole shape through update, addressed by the component's
 * index. Slider edits pass through edit::apply_slider_out, while the luminance bar opens and
 * closes its own interaction around a drag. The colour picker and the luminance map checkbox
 * change only UI state, namely the active tool and the overlay view.
 */
#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <develop/controls.hpp>
#include <develop/masks.hpp>
#include <develop/schema.hpp>
#include <engine/commands/masks/masks.hpp>
#include <json/schema.hpp>
#include <json/value.hpp>
#include <pipeline/overlay.hpp>
#include <string>
#include <ui/kit/buttons.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/key_text.hpp>
#include <ui/kit/slider.hpp>
#include <ui/kit/theme.hpp>
#include <ui/kit/widgets.hpp>
#include <ui/panels/edit/control.hpp>
#include <ui/panels/masking/rules.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/state.hpp>
#include <ui/views/detail/point_tools.hpp>

#include "../../kit/widget_paint.hpp"
#include "parts.hpp"

namespace vm::ui::panels::masking {
namespace {

using develop::ControlSpec;
using develop::Section;
using develop::Track;

constexpr ControlSpec kRefine{"refine", "Refine", Section::Color, 0.0, 100.0, 50.0, 1.0, 0, Track::plain()};
constexpr ControlSpec kSmoothness{"smoothness",  "Smoothness", Section::Light, 0.0, 100.0, 20.0, 1.0, 0,
                                  Track::plain()};
constexpr ControlSpec kEdge{"edge", "Edge", Section::Light, -100.0, 100.0, 0.0, 1.0, 0, Track::centered()};
constexpr double kEdgeLimit = 100.0;
// The catalogue key of the sampler's "Pick": the pick flag's "Pick" reads otherwise in French.
constexpr std::string_view kSamplerPick = "Pick (colour sampler)";
constexpr float kBarMaxWidth = 240.0f;
constexpr float kBarHeight = 18.0f;
constexpr int kGreyCells = 24;
constexpr float kCellInset = 4.0f;
constexpr float kOutlineInset = 2.0f;
constexpr float kOutlineRounding = 2.0f;
constexpr float kOutlineStroke = 1.5f;
constexpr float kHandleRadius = 5.0f;
constexpr float kHintSize = 11.0f;
constexpr double kGreyMax = 255.0;
const kit::Rgba kHandleRing{40, 40, 40};
constexpr pipeline::MaskView kLumMapMode = pipeline::MaskView::ColorOnBw;
constexpr pipeline::MaskView kColourMode = pipeline::MaskView::Color;

// Replaces the component's whole shape, so a caller must start from a copy of the current one;
// fields left at their defaults would overwrite the stored values.
void update(shell::VelmoraApp& app, std::size_t index, const develop::MaskShape& shape) {
    const engine::cmd::masks::ShapeUpdate call{std::nullopt, std::uint64_t{index}, shape};
    (void)app.answer("mask.update", engine::cmd::masks::update(app.session(), call));
}

// One of the three sliders, bracketed as one interaction per drag; `changed` makes the new shape.
template <typename Make>
void range_slider(shell::VelmoraApp& app, std::size_t index, const ControlSpec& spec, double value,
                  Make changed) {
    kit::widgets::SliderOut out;
    kit::widgets::slider(out, spec, true, std::nullopt, value);
    edit::apply_slider_out(app, spec, out,
                           [&](double v) { update(app, index, develop::MaskShape{changed(v)}); });
}

void colour_range(shell::VelmoraApp& app, std::size_t index, const develop::shape::ColorRange& shape) {
    const kit::Tokens t = kit::Tokens::get();
    shell::UiState& ui = app.state();
    label(sample_count(shape.samples.size()), kSmallLabel, t.text_muted.packed());
    ImGui::SameLine();
    const bool armed = ui.tool == shell::Tool::colorRange;
    // The button is a toggle: pressing it while the sampler is armed puts the tool back to none.
    // The tool is shared state with no index, so the buttons of all colour range components appear
    // armed together.
    if (kit::widgets::text_button(fmt::format("colorPick{}", index),
                                  kit::i18n::tr_keyed("Pick", kSamplerPick), armed)
            .clicked)
        ui.tool = armed ? shell::Tool::none : shell::Tool::colorRange;
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip(
            "%s", kit::key_text::keys_in_text(
                      kit::i18n::tr("Click the photo to pick a colour; ⇧-click adds more (up to 5)"), false)
                      .c_str());
    range_slider(app, index, kRefine, shape.refine, [&](double v) {
        develop::shape::ColorRange next = shape;
        next.refine = v;
        return next;
    });
}

void luminance_bar(shell::VelmoraApp& app, std::size_t index, const develop::shape::LuminanceRange& shape) {
    ImDrawList& dl = *ImGui::GetWindowDrawList();
    const std::string name = fmt::format("lumRange:{}", index);
    const kit::Rect r = take(std::min(ImGui::GetContentRegionAvail().x, kBarMaxWidth), kBarHeight);
    kit::widgets::add(name, r);
    const float w = r.width();
    for (int i = 0; i < kGreyCells; ++i) {
        // Each cell takes the grey of its left edge: cell 12 of 24 has t0 = 0.5 and 127.5 is cut
        // to 127, while the last cell gives 244. The extra half point on the right overlaps the
        // next cell and hides the seams.
        const float t0 = static_cast<float>(i) / static_cast<float>(kGreyCells);
        const auto g = static_cast<std::uint8_t>(std::clamp(static_cast<int>(t0 * kGreyMax), 0, 255));
        dl.AddRectFilled(ImVec2(r.min_x + w * t0, r.min_y + kCellInset),
                         ImVec2(r.min_x + w * (t0 + 1.0f / kGreyCells) + 0.5f, r.max_y - kCellInset),
                         kit::Rgba{g, g, g}.packed());
    }
    // Clamped for drawing only, so the outline and handles stay on the bar; the unclamped limits
    // are what lum_pointer gets below.
    const float lo = static_cast<float>(std::clamp(shape.lo, 0.0, 1.0));
    const float hi = static_cast<float>(std::clamp(shape.hi, 0.0, 1.0));
    dl.AddRect(ImVec2(r.min_x + lo * w, r.min_y + kOutlineInset),
               ImVec2(r.min_x + hi * w, r.max_y - kOutlineInset), kit::Tokens::get().text_strong.packed(),
               kOutlineRounding, 0, kOutlineStroke);
    const float cy = (r.min_y + r.max_y) / 2.0f;
    for (const float at : {lo, hi}) {
        dl.AddCircleFilled(ImVec2(r.min_x + at * w, cy), kHandleRadius, kit::Rgba{255, 255, 255}.packed());
        dl.AddCircle(ImVec2(r.min_x + at * w, cy), kHandleRadius, kHandleRing.packed(), 0, 1.0f);
    }
    // Input is handled after drawing, so the bar shows the shape as it was passed in, before any
    // change made in this frame.
    const kit::Response resp = kit::interact(id_of(name), r, kit::Sense::ClickAndDrag);
    // The interaction has to open before the first update of the drag and close after the last
    // one, which is why the start and stop tests stand on either side of the update.
    if (resp.drag_started) {
        app.begin_interaction("Luminance Range");
    }
    // A plain click moves a limit too, without an interaction around it. The width test prevents a
    // division by zero. With the bar starting at x = 20 and 240 wide, a pointer at 80 gives 0.25;
    // a drag beyond the ends gives values outside 0 to 1.
    if ((resp.dragged || resp.clicked) && resp.pointer_x && w > 0.0f) {
        const LumRange next = lum_pointer(LumRange{shape.lo, shape.hi}, (*resp.pointer_x - r.min_x) / w);
        develop::shape::LuminanceRange changed = shape;
        changed.lo = next.lo;
        changed.hi = next.hi;
        update(app, index, develop::MaskShape{changed});
    }
    if (resp.drag_stopped) app.end_interaction();
}

void luminance_map(shell::UiState& ui, std::size_t index) {
    // The tick is derived from the overlay state and not stored, so it follows changes made
    // elsewhere, and the checkboxes of several luminance components agree. The index only keeps
    // their IDs apart.
    bool on = ui.maskOverlay && ui.maskOverlayMode == kLumMapMode;
    const std::string text = fmt::format("{}##lumMap{}", kit::i18n::tr("Show Luminance Map"), index);
    const bool changed = ImGui::Checkbox(text.c_str(), &on);
    const ImVec2 lo = ImGui::GetItemRectMin();
    const ImVec2 hi = ImGui::GetItemRectMax();
    kit::widgets::add(fmt::format("check:lumMap{}", index), kit::Rect{lo.x, lo.y, hi.x, hi.y});
    if (!changed) return;
    if (on) {
        // Saved before the two fields are overwritten, so that unticking can bring back the
        // earlier view.
        ui.lum_map_saved_overlay.emplace(ui.maskOverlay, ui.maskOverlayMode);
        ui.maskOverlay = true;
        ui.maskOverlayMode = kLumMapMode;
        return;
    }
    // Taking the saved view also clears it, so it is restored once at most.
    const auto saved = std::exchange(ui.lum_map_saved_overlay, std::nullopt);
    if (saved) {
        ui.maskOverlay = saved->first;
        // The saved mode can be the map itself: with the overlay off and the mode already on the
        // map, the box is unticked, and ticking it saves that pair. Unticking then restores the
        // overlay to off and falls back to the colour mode.
        ui.maskOverlayMode = saved->second == kLumMapMode ? kColourMode : saved->second;
    } else {
        // Nothing was saved when the map view was reached without this checkbox, so unticking
        // switches the overlay off and leaves the colour mode.
        ui.maskOverlay = false;
        ui.maskOverlayMode = kColourMode;
    }
}

void luminance_range(shell::VelmoraApp& app, std::size_t index, const develop::shape::LuminanceRange& shape) {
    label(kit::i18n::tr("Select Luminance Range"), kSmallLabel, kit::Tokens::get().text_muted.packed());
    luminance_bar(app, index, shape);
    // One slider stands for two feathers. A change writes the same feather to both sides, so a
    // shape with unequal feathers becomes symmetric on the first edit.
    range_slider(app, index, kSmoothness, smoothness_shown(shape.lo_feather, shape.hi_feather),
                 [&](double v) {
                     develop::shape::LuminanceRange next = shape;
                     next.lo_feather = smoothness_feather(v);
                     next.hi_feather = next.lo_feather;
                     return next;
                 });
    luminance_map(app.state(), index);
}

// Serves any shape that has an `edge` member; Object and Prompt share it, and the copy keeps the
// shape's own type.
template <typename Shape>
void edge_controls(shell::VelmoraApp& app, std::size_t index, const Shape& shape) {
    range_slider(app, index, kEdge, shape.edge, [&](double v) {
        Shape next = shape;
        next.edge = std::clamp(v, -kEdgeLimit, kEdgeLimit);
        return next;
    });
    label(kit::i18n::tr("− harder border · + softer border"), kHintSize,
          kit::Tokens::get().text_muted.packed());
}

}  // namespace

// A variant holds one alternative at a time, so at most one of these tests succeeds. A shape of
// another kind draws nothing here.
void range_controls(shell::VelmoraApp& app, std::size_t index, const develop::MaskShape& shape) {
    if (const auto* c = std::get_if<develop::shape::ColorRange>(&shape)) colour_range(app, index, *c);
    if (const auto* l = std::get_if<develop::shape::LuminanceRange>(&shape)) luminance_range(app, index, *l);
    if (const auto* o = std::get_if<develop::shape::Object>(&shape)) edge_controls(app, index, *o);
    if (const auto* p = std::get_if<develop::shape::Prompt>(&shape)) edge_controls(app, index, *p);
}

}  // namespace vm::ui::panels::masking
