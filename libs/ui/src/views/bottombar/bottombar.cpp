#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <engine/commands/library/library.hpp>
#include <engine/session/session.hpp>
#include <optional>
#include <ui/kit/access.hpp>
#include <ui/kit/buttons.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/icons.hpp>
#include <ui/kit/response.hpp>
#include <ui/kit/widgets.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/toast.hpp>
#include <ui/views/bottombar/bottombar.hpp>
#include <ui/views/compare/compare.hpp>

#include "../../kit/popup.hpp"
#include "../../kit/widget_paint.hpp"

namespace vm::ui::views::bottombar {
namespace {

namespace paint = kit::widgets::paint;
using catalog::Flag;

constexpr float kViewButton = 32.0f;
constexpr float kViewGap = 2.0f;
constexpr float kDividerGap = 10.0f;
constexpr float kDividerHeight = 22.0f;
constexpr float kToggle = 30.0f;
constexpr float kRightWidth = 360.0f;
constexpr float kRightGap = 6.0f;
constexpr float kZoomGap = 10.0f;
constexpr float kDropdownText = 13.0f;
constexpr float kDropdownRoom = 20.0f;  // the drop-down widget's room for its chevron
constexpr float kDropdownHeight = 20.0f;
constexpr float kSliderWidth = 110.0f;
constexpr float kSliderHeight = 20.0f;
constexpr float kTrackWidth = 2.0f;
constexpr float kKnobWidth = 3.0f;
constexpr float kKnobHeight = 14.0f;
constexpr float kKnobRounding = 1.0f;
constexpr float kPillInset = 12.0f;
constexpr float kPillCompact = 196.0f;
constexpr float kPillCopyAt = 206.0f;
constexpr float kCopyPadding = 24.0f;
constexpr float kCopyMin = 136.0f;
constexpr float kGearGap = 4.0f;
constexpr float kGearWidth = 30.0f;
constexpr float kPillCentreShift = 158.0f;
constexpr float kPillHalfHeight = 15.0f;
constexpr float kPillRounding = 15.0f;
constexpr float kPillPadX = 10.0f;
constexpr float kStarSize = 19.0f;
constexpr float kStarsToFlags = 6.0f;
constexpr float kPillItemGap = 3.0f;
constexpr float kFlagSide = 22.0f;
constexpr float kFlagInset = 3.0f;
constexpr float kCopyText = 13.0f;
constexpr float kGearInset = 7.0f;
constexpr float kPercent = 100.0f;

struct ViewButton {
    std::string_view name;
    shell::ViewMode view;
    kit::Icon icon;
    std::string_view tooltip;
};
constexpr std::array<ViewButton, 6> kViews{
    {{"photoGrid", shell::ViewMode::photoGrid, kit::Icon::PhotoGrid, "Photo Grid (G)"},
     {"squareGrid", shell::ViewMode::squareGrid, kit::Icon::SquareGrid, "Square Grid (G toggles)"},
     {"detail", shell::ViewMode::detail, kit::Icon::Detail, "Detail (D)"},
     {"compare", shell::ViewMode::compare, kit::Icon::Compare, "Compare (Shift+C)"},
     {"survey", shell::ViewMode::survey, kit::Icon::Survey, "Survey (N)"},
     {"people", shell::ViewMode::people, kit::Icon::Person, "People"}}};

struct FlagButton {
    std::string_view name;
    kit::Icon icon;
    Flag flag;
};
constexpr std::array<FlagButton, 3> kFlags{{{"unflag", kit::Icon::Circle, Flag::None},
                                            {"pick", kit::Icon::Pick, Flag::Pick},
                                            {"reject", kit::Icon::Reject, Flag::Reject}}};

struct ZoomChoice {
    std::string_view label;
    shell::Zoom zoom;
};
const std::array<ZoomChoice, 6> kZooms{{{"Fit", shell::Zoom{shell::Zoom::Mode::fit, 0.0f}},
                                        {"Fill", shell::Zoom{shell::Zoom::Mode::fill, 0.0f}},
                                        {"50%", shell::Zoom{shell::Zoom::Mode::percent, 50.0f}},
                                        {"100%", shell::Zoom{shell::Zoom::Mode::percent, 100.0f}},
                                        {"200%", shell::Zoom{shell::Zoom::Mode::percent, 200.0f}},
                                        {"400%", shell::Zoom{shell::Zoom::Mode::percent, 400.0f}}}};
constexpr std::array<std::uint32_t, 5> kClickRatios{1, 2, 3, 4, 8};

bool is_grid_like(shell::ViewMode v) {
    return v == shell::ViewMode::photoGrid || v == shell::ViewMode::squareGrid ||
           v == shell::ViewMode::reference || v == shell::ViewMode::people;
}

void fill_box(ImDrawList& dl, const kit::Rect& r, kit::Rgba fill, float rounding) {
    dl.AddRectFilled(ImVec2(r.min_x, r.min_y), ImVec2(r.max_x, r.max_y), fill.packed(), rounding);
}

float dropdown_width(std::string_view text) {
    return paint::text_size(paint::regular(), kDropdownText, text).x + kDropdownRoom;
}

// A drop-down whose text is `label` at `x`, centred on `cy`, opening `popup`.
kit::Response dropdown_at(float x, float cy, std::string_view id, std::string_view label, const char* popup) {
    const kit::Tokens t = kit::Tokens::get();
    ImGui::SetCursorScreenPos(ImVec2(x, cy - kDropdownHeight / 2.0f));
    const kit::Response r =
        kit::widgets::dropdown(id, label, kit::widgets::Font{false, kDropdownText}, t.text);
    if (r.clicked) ImGui::OpenPopup(popup);
    ImGui::SetNextWindowPos(ImVec2(r.rect.min_x, r.rect.min_y), ImGuiCond_Always, ImVec2(0.0f, 1.0f));
    return r;
}

// The zoom and click-zoom drop-downs from `right` leftwards (their menus: the two members of the right
// side's family), each only when it fits whole right of `limit`; the left edge of the last one drawn.
std::optional<float> zoom_menus(shell::VelmoraApp& app, float right, float limit, float cy) {
    shell::UiState& s = app.state();
    const std::string zoom = zoom_label(s.zoom);
    float x = right - dropdown_width(zoom);
    if (x < limit) return std::nullopt;
    dropdown_at(x, cy, "zoom", zoom, "zoom-menu");
    if (kit::widgets::begin_menu("zoom-menu")) {
        for (const auto& z : kZooms) {
            if (ImGui::Selectable(std::string(z.label).c_str(), s.zoom == z.zoom)) {
                s.zoom = z.zoom;
                s.pan = {0.5f, 0.5f};
            }
        }
        ImGui::EndPopup();
    }
    const std::string click = click_zoom_label(s.clickZoom);
    if (x - kRightGap - dropdown_width(click) < limit) return x;
    x -= kRightGap + dropdown_width(click);
    dropdown_at(x, cy, "clickZoom", click, "click-zoom-menu");
    if (kit::widgets::begin_menu("click-zoom-menu")) {
        for (const std::uint32_t n : kClickRatios) {
            if (ImGui::Selectable(fmt::format("{}:1", n).c_str(), s.clickZoom == n * 100)) {
                json::Value p = json::Value::object();
                p.set("ratio", n);
                (void)app.run("view.clickZoom", std::move(p));
            }
        }
        ImGui::EndPopup();
    }
    return x;
}

void thumb_slider(shell::UiState& s, float right, float cy) {
    const kit::Tokens t = kit::Tokens::get();
    const kit::Rect r{right - kSliderWidth, cy - kSliderHeight / 2.0f, right, cy + kSliderHeight / 2.0f};
    kit::widgets::add(std::string_view("slider:thumbSize"), r);
    const kit::Response resp = kit::interact(ImGui::GetID("thumbSize"), r, kit::Sense::ClickAndDrag);
    ImDrawList& dl = *ImGui::GetWindowDrawList();
    dl.AddLine(ImVec2(r.min_x, cy), ImVec2(r.max_x, cy), t.slider_track.packed(), kTrackWidth);
    if ((resp.dragged || resp.clicked) && resp.pointer_x)
        s.thumbSize = thumb_size_at(*resp.pointer_x, r.min_x, r.max_x);
    const float k = (s.thumbSize - kThumbMin) / (kThumbMax - kThumbMin);
    const float kx = r.min_x + k * r.width();
    dl.AddRectFilled(ImVec2(kx - kKnobWidth / 2.0f, cy - kKnobHeight / 2.0f),
                     ImVec2(kx + kKnobWidth / 2.0f, cy + kKnobHeight / 2.0f), t.slider_knob_active.packed(),
                     kKnobRounding);
    kit::access::report(kit::access::Node{kit::access::Role::Slider,
                                          std::string(kit::i18n::tr("Thumbnail size")), true, std::nullopt,
                                          static_cast<double>(s.thumbSize)});
}

// Draws the right group from `right` leftwards, within its rightmost 360 points and right of `limit` (the
// left group's edge); a control that would not fit whole there is left out with the ones after it. Its
// left edge.
float right_group(shell::VelmoraApp& app, const kit::Rect& content, float limit, float cy) {
    shell::UiState& s = app.state();
    float x = content.max_x;
    limit = std::max(limit, content.max_x - kRightWidth);
    if (is_grid_like(s.view)) {
        if (x - kSliderWidth < limit) return content.max_x;
        thumb_slider(s, x, cy);
        return x - kSliderWidth;
    }
    const bool loupe = s.view == shell::ViewMode::detail || s.view == shell::ViewMode::compare;
    bool room = true;
    const auto toggle = [&](std::string_view name, kit::Icon icon, bool active, std::string_view tip,
                            std::string_view cmd) {
        room = room && x - kToggle >= limit;
        if (!room) return;
        x -= kToggle;
        ImGui::SetCursorScreenPos(ImVec2(x, cy - kToggle / 2.0f));
        if (kit::widgets::icon_button(name, kToggle, kToggle, icon, active, true, tip).clicked)
            (void)app.run(cmd, json::Value::object());
        x -= kRightGap;
    };
    if (s.view == shell::ViewMode::compare || s.view == shell::ViewMode::survey)
        toggle("autoAdvance", kit::Icon::ChevronRight, s.autoAdvance, "Auto Advance after rating or flagging",
               "view.autoAdvance");
    if (loupe) {
        toggle("beforeAfter", kit::Icon::BeforeAfter, s.beforeAfter != shell::BeforeAfter::off,
               "Before/After (Y)", "view.beforeAfter");
        if (s.view == shell::ViewMode::detail)
            toggle("faceBoxes", kit::Icon::FaceFrame, s.faceBoxes, "Face boxes", "view.faceBoxes");
        toggle("filmstrip", kit::Icon::Filmstrip, s.filmstrip, "Filmstrip (/)", "view.filmstrip");
        if (room)
            if (const auto left = zoom_menus(app, x + kRightGap - kZoomGap, limit, cy)) x = *left - kRightGap;
    }
    return x == content.max_x ? content.max_x : x + kRightGap;
}

void action_pill(shell::VelmoraApp& app, float gl, float gr, float cx, float cy) {
    const kit::Tokens t = kit::Tokens::get();
    engine::Session& session = app.session();
    const bool pasting = session.settings_clipboard().has_value();
    const std::string_view copy = kit::i18n::tr(pasting ? "Paste Edit Settings" : "Copy Edit Settings");
    const Pill p = pill(gl, gr, cx, paint::text_size(paint::regular(), kCopyText, copy).x);
    if (!p.shown) return;
    ImDrawList& dl = *ImGui::GetWindowDrawList();
    fill_box(dl, kit::Rect{p.x0, cy - kPillHalfHeight, p.x0 + p.width, cy + kPillHalfHeight}, t.surface_fill,
             kPillRounding);

    const auto active = session.active();
    const std::shared_ptr<const catalog::Photo> photo = active ? session.catalog().photo(*active) : nullptr;
    float x = p.x0 + kPillPadX;
    ImGui::SetCursorScreenPos(ImVec2(x, cy - kStarSize / 2.0f));
    if (const auto v = kit::widgets::stars("bottom", photo ? photo->rating : 0, kStarSize)) {
        // A rating below zero wraps past five stars, which the command refuses.
        engine::cmd::library::Rate call{static_cast<std::uint64_t>(*v)};
        if (const auto target = compare::active_target(app)) call.ids = std::vector{*target};
        (void)app.answer("photo.rate", engine::cmd::library::rate(app.session(), call));
    }
    x += 5.0f * kStarSize + kStarsToFlags + kPillItemGap;
    for (const auto& f : kFlags) {
        const kit::Rect r{x, cy - kFlagSide / 2.0f, x + kFlagSide, cy + kFlagSide / 2.0f};
        x = r.max_x + kPillItemGap;
        const std::string name = "flag:" + std::string(f.name);
        kit::widgets::add(name, r);
        const kit::Response resp = kit::interact(ImGui::GetID(name.c_str()), r, kit::Sense::Click);
        const bool lit = photo != nullptr && f.flag != Flag::None && photo->flag == f.flag;
        const kit::Rgba ink = lit            ? (f.flag == Flag::Pick ? t.flag_pick : t.flag_reject)
                              : resp.hovered ? t.text_strong
                                             : t.text_soft;
        kit::icons::paint(
            dl,
            kit::Rect{r.min_x + kFlagInset, r.min_y + kFlagInset, r.max_x - kFlagInset, r.max_y - kFlagInset},
            f.icon, ink);
        kit::access::report(kit::access::Node{kit::access::Role::Button, name, true, lit, std::nullopt});
        if (resp.clicked) {
            json::Value params = json::Value::object();
            params.set("flag", catalog::word(f.flag));
            compare::target_active(app, params);
            (void)app.run("photo.flag", std::move(params));
        }
    }
    if (!p.full) return;

    const kit::Rect copy_r{p.x0 + kPillCopyAt, cy - kPillHalfHeight, p.x0 + kPillCopyAt + p.copy_width,
                           cy + kPillHalfHeight};
    kit::widgets::add(std::string_view("button:copySettings"), copy_r);
    const kit::Response c = kit::interact(ImGui::GetID("copy-settings"), copy_r, kit::Sense::Click);
    fill_box(dl, copy_r, c.hovered ? t.button_hover_fill : t.surface_fill, kPillRounding);
    paint::text_centred(dl, paint::regular(), kCopyText, copy_r, copy, active ? t.text : t.text_faint);
    kit::access::report(kit::access::Node{kit::access::Role::Button, std::string(copy), active.has_value(),
                                          std::nullopt, std::nullopt});
    if (c.clicked && active) {
        if (pasting) {
            if (app.run("develop.paste", json::Value::object()))
                app.toast_for(std::string(kit::i18n::tr("Settings pasted")), shell::kConfirmToastSeconds);
        } else if (app.run("develop.copy", json::Value::object())) {
            app.toast_for(std::string(kit::i18n::tr("Edit settings copied")), shell::kConfirmToastSeconds);
        }
    }
    const kit::Rect gear{copy_r.max_x + kGearGap, copy_r.min_y, copy_r.max_x + kGearGap + kGearWidth,
                         copy_r.max_y};
    kit::widgets::add(std::string_view("icon:copyGear"), gear);
    const kit::Response g = kit::interact(ImGui::GetID("copy-gear"), gear, kit::Sense::Click);
    fill_box(dl, gear, g.hovered ? t.button_hover_fill : t.surface_fill, kPillRounding);
    kit::icons::paint(dl,
                      kit::Rect{gear.min_x + kGearInset, gear.min_y + kGearInset, gear.max_x - kGearInset,
                                gear.max_y - kGearInset},
                      kit::Icon::Gear, t.text_soft);
    if (g.clicked) (void)app.run("dialog.copySettings", json::Value::object());
}

}  // namespace

Pill pill(float gl, float gr, float cx, float copy_text_width) {
    const float left = gl + kPillInset;
    const float right = gr - kPillInset;
    const float avail = right - left;
    if (avail < kPillCompact) return Pill{};
    const float b = std::max(copy_text_width + kCopyPadding, kCopyMin);
    const float full = kPillCopyAt + b + kGearGap + kGearWidth;
    Pill p;
    p.shown = true;
    p.full = full <= avail;
    p.width = p.full ? full : kPillCompact;
    p.copy_width = b;
    p.x0 = std::min(std::max(cx - kPillCentreShift, left), right - p.width);
    return p;
}

std::string zoom_label(const shell::Zoom& zoom) {
    switch (zoom.mode) {
        case shell::Zoom::Mode::fit:
            return std::string(kit::i18n::tr("Fit"));
        case shell::Zoom::Mode::fill:
            return std::string(kit::i18n::tr("Fill"));
        case shell::Zoom::Mode::percent:
            break;
    }
    return std::string(kit::i18n::tr(fmt::format("{:.0f}%", zoom.percent)));
}

std::string click_zoom_label(std::uint32_t click_zoom) {
    const std::uint32_t n = click_zoom / static_cast<std::uint32_t>(kPercent);
    return kit::i18n::format("Click {}:1", n);
}

float thumb_size_at(float x, float left, float right) {
    const float k = right > left ? std::clamp((x - left) / (right - left), 0.0f, 1.0f) : 0.0f;
    return kThumbMin + (kThumbMax - kThumbMin) * k;
}

void show(shell::VelmoraApp& app, const kit::Rect& bar) {
    const kit::Tokens t = kit::Tokens::get();
    shell::UiState& s = app.state();
    const kit::Rect content{bar.min_x + kMargin, bar.min_y, bar.max_x - kMargin, bar.max_y};
    const float cy = (content.min_y + content.max_y) / 2.0f;
    const float cx = (content.min_x + content.max_x) / 2.0f;
    ImDrawList& dl = *ImGui::GetWindowDrawList();
    fill_box(dl, kit::Rect{bar.min_x, bar.min_y, bar.max_x, bar.min_y + 1.0f}, t.divider,
             0.0f);  // the separator

    // Left group, each control only when it fits whole in the bar.
    float x = content.min_x;
    for (const auto& v : kViews) {
        if (x + kViewButton > content.max_x) break;
        ImGui::SetCursorScreenPos(ImVec2(x, cy - kViewButton / 2.0f));
        const kit::Response r = kit::widgets::icon_button(v.name, kViewButton, kViewButton, v.icon,
                                                          s.view == v.view, true, v.tooltip);
        x = r.rect.max_x + kViewGap;
        if (r.clicked) (void)app.run("view." + std::string(v.name), json::Value::object());
    }
    float gl = x - kViewGap;
    if (x + 2.0f * kDividerGap + 1.0f + kToggle <= content.max_x) {
        x += kDividerGap;
        fill_box(dl, kit::Rect{x, cy - kDividerHeight / 2.0f, x + 1.0f, cy + kDividerHeight / 2.0f},
                 t.button_stroke, 0.0f);
        x += 1.0f + kDividerGap;
        ImGui::SetCursorScreenPos(ImVec2(x, cy - kToggle / 2.0f));
        const kit::Response sort =
            kit::widgets::icon_button("sort", kToggle, kToggle, kit::Icon::Sort, false, true, "Sort");
        if (sort.clicked) ImGui::OpenPopup("sort-menu");
        ImGui::SetNextWindowPos(ImVec2(sort.rect.min_x, sort.rect.min_y), ImGuiCond_Always,
                                ImVec2(0.0f, 1.0f));
        if (kit::widgets::begin_menu("sort-menu")) {
            sort_menu(app);
            ImGui::EndPopup();
        }
        gl = sort.rect.max_x;
    }

    const float gr = right_group(app, content, gl + kDividerGap, cy);
    action_pill(app, gl, gr, cx, cy);
}

}  // namespace vm::ui::views::bottombar
