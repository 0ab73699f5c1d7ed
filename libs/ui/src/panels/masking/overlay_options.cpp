/*
 * Draws the overlay controls that follow the mask list: the view dropdown, the colour swatches,
 * the opacity slider and the pins checkbox. On each frame overlay_options reads the current values
 * from the UI state and passes the mode index to the helpers. Mode, colour and pins change by
 * running a view command with a small JSON object, while opacity is written straight into the
 * state. Swatches and opacity both depend on the mode being a colour overlay, so the mode is
 * worked out first.
 */
#include <fmt/format.h>
#include <imgui.h>

#include <develop/controls.hpp>
#include <json/value.hpp>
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
#include "parts.hpp"

namespace vm::ui::panels::masking {
namespace {

using develop::ControlSpec;

constexpr float kModeSize = 12.5f;
constexpr float kSwatchCell = 18.0f;
constexpr float kSwatchInset = 2.0f;
constexpr float kSwatchRounding = 3.0f;
constexpr float kRingStroke = 1.5f;
constexpr ControlSpec kOpacity{
    "ui.maskOverlayOpacity", "Opacity", develop::Section::Light, 0.0, 100.0, 50.0, 1.0, 0,
    develop::Track::plain()};

void mode_row(shell::VelmoraApp& app, std::size_t mode, const kit::Tokens& t) {
    label(kit::i18n::tr("Overlay"), kModeSize, t.text_muted.packed());
    ImGui::SameLine();
    // The dropdown draws just the closed control; the list is the popup below. OpenPopup and
    // BeginPopup must run in the same ID scope, or they would name two different popups.
    if (kit::widgets::dropdown("maskOverlayMode", kOverlayModes[mode].label,
                               kit::widgets::Font{false, kModeSize}, t.text)
            .clicked)
        ImGui::OpenPopup("maskOverlayModeMenu");
    if (ImGui::BeginPopup("maskOverlayModeMenu")) {
        for (std::size_t i = 0; i < kOverlayModes.size(); ++i) {
            const std::string text(kOverlayModes[i].label);
            if (ImGui::Selectable(text.c_str(), i == mode)) {
                json::Value p = json::Value::object();
                // The command takes the mode's name, while the highlighted entry is found by
                // comparing indices.
                p.set("mode", std::string(kOverlayModes[i].name));
                (void)app.run("view.maskOverlayMode", std::move(p));
            }
            const ImVec2 lo = ImGui::GetItemRectMin();
            const ImVec2 hi = ImGui::GetItemRectMax();
            kit::widgets::add(fmt::format("maskOverlayMode:{}", kOverlayModes[i].name),
                              kit::Rect{lo.x, lo.y, hi.x, hi.y});
        }
        ImGui::EndPopup();
    }
}

void swatches(shell::VelmoraApp& app, const kit::Tokens& t) {
    ImDrawList& dl = *ImGui::GetWindowDrawList();
    bool first = true;
    for (const auto& colour : kOverlaySwatches) {
        if (!first) ImGui::SameLine();
        first = false;
        // Each channel is padded to two hex digits, so the names stay distinct and equally long:
        // {255, 0, 64} becomes maskOverlayColor:ff0040. The same name also seeds the click ID.
        const std::string name =
            fmt::format("maskOverlayColor:{:02x}{:02x}{:02x}", colour[0], colour[1], colour[2]);
        const kit::Rect r = take(kSwatchCell, kSwatchCell);
        kit::widgets::add(name, r);
        const kit::Response resp = kit::interact(id_of(name), r, kit::Sense::Click);
        dl.AddRectFilled(ImVec2(r.min_x + kSwatchInset, r.min_y + kSwatchInset),
                         ImVec2(r.max_x - kSwatchInset, r.max_y - kSwatchInset),
                         kit::Rgba{colour[0], colour[1], colour[2]}.packed(), kSwatchRounding);
        // A stroke is centred on its rectangle, so moving it in by half of 1.5 keeps the ring
        // inside the 18-point cell. The fill, inset by 2 on each side, covers 14 by 14.
        if (colour == app.state().maskOverlayColor)
            dl.AddRect(ImVec2(r.min_x + kRingStroke / 2.0f, r.min_y + kRingStroke / 2.0f),
                       ImVec2(r.max_x - kRingStroke / 2.0f, r.max_y - kRingStroke / 2.0f),
                       t.text_strong.packed(), kSwatchRounding, 0, kRingStroke);
        if (resp.clicked) {
            json::Array rgb;
            for (const std::uint8_t c : colour) rgb.emplace_back(static_cast<std::uint64_t>(c));
            json::Value p = json::Value::object();
            p.set("color", json::Value(std::move(rgb)));
            (void)app.run("view.maskOverlayColor", std::move(p));
        }
    }
}

}  // namespace

void overlay_options(shell::VelmoraApp& app) {
    const kit::Tokens t = kit::Tokens::get();
    shell::UiState& ui = app.state();
    const auto mode = static_cast<std::size_t>(ui.maskOverlayMode.mode);  // the menu lists the views in order
    mode_row(app, mode, t);
    if (is_colour_overlay(mode)) swatches(app, t);
    kit::widgets::SliderOut out;
    // The slider is drawn in every mode, but is live only for a colour overlay that is switched
    // on. The write below repeats that test.
    kit::widgets::slider(out, kOpacity, is_colour_overlay(mode) && ui.maskOverlay, std::nullopt,
                         ui.maskOverlayOpacity);
    if (out.changed && is_colour_overlay(mode) && ui.maskOverlay)
        ui.maskOverlayOpacity = static_cast<float>(out.value);
    // The checkbox flips a local copy. The state is not touched here; the wanted value travels in
    // the command.
    bool pins = ui.maskPins;
    const std::string text = fmt::format("{}##maskPins", kit::i18n::tr("Show Pins"));
    if (ImGui::Checkbox(text.c_str(), &pins)) {
        json::Value p = json::Value::object();
        p.set("show", pins);
        (void)app.run("view.maskPins", std::move(p));
    }
    const ImVec2 lo = ImGui::GetItemRectMin();
    const ImVec2 hi = ImGui::GetItemRectMax();
    kit::widgets::add(std::string_view("check:maskPins"), kit::Rect{lo.x, lo.y, hi.x, hi.y});
}

}  // namespace vm::ui::panels::masking
