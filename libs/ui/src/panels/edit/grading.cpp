/*
 * Draws three colour wheels, each setting a hue and a saturation, with five sliders below them.
 * body reserves the wheel area, gets the positions from wheels and hands each wheel its stored
 * values. wheel paints the disc, outline, handle and label, then turns pointer input into hue and
 * saturation through at_pointer and writes both to the app. Angles run anticlockwise from the
 * right in the painting and in the pointer maths; if the two disagreed, the handle would not
 * follow the pointer.
 */
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <develop/settings.hpp>
#include <json/value.hpp>
#include <numbers>
#include <string>
#include <ui/kit/i18n.hpp>
#include <ui/kit/response.hpp>
#include <ui/kit/widgets.hpp>
#include <ui/panels/edit/control.hpp>
#include <ui/panels/edit/grading.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/state.hpp>

#include "../../kit/widget_paint.hpp"

namespace vm::ui::panels::edit::grading {
namespace {

constexpr float kAreaHeight = 250.0f;
constexpr float kMidY = 60.0f;
constexpr float kSideY = 170.0f;
constexpr float kMidRadius = 44.0f;
constexpr float kSideRadius = 38.0f;
constexpr float kShadowsX = 0.28f;
constexpr float kHighlightsX = 0.72f;
constexpr int kRimSteps = 48;
constexpr float kHandleRadius = 5.0f;
constexpr float kLabelDrop = 12.0f;
constexpr float kLabelSize = 12.0f;
constexpr float kToDegrees = 57.29578f;
constexpr float kFullTurn = 360.0f;
constexpr float kSector = 60.0f;
constexpr float kValue = 0.6f;
constexpr float kFloor = 0.19999999f;
constexpr float kByte = 255.0f;
constexpr double kPercent = 100.0;

const kit::Rgba kCentre{128, 128, 128};
const kit::Rgba kOutline{40, 40, 40};
const kit::Rgba kWhite{255, 255, 255};
const kit::Rgba kBlack{0, 0, 0};
const kit::Rgba kLabel{205, 204, 197};

constexpr std::array<std::string_view, 5> kSliders{"grading.shadows.lum", "grading.midtones.lum",
                                                   "grading.highlights.lum", "grading.blending",
                                                   "grading.balance"};

// Lifts the value by kFloor before scaling, so a channel that is zero still shows as dark grey
// light. An input of 0.6 gives 204; an input of 0 gives 50, because the product falls just short
// of 51 and is truncated.
std::uint8_t channel(float c) {
    return static_cast<std::uint8_t>(std::trunc(std::clamp((c + kFloor) * kByte, 0.0f, kByte)));
}

// Builds a triangle fan by hand so that the colour blends from the grey centre to a different hue
// at each rim vertex. The reserved counts must equal what is written below: 48 triangles of 3
// indices, and 50 vertices (the centre plus 49 on the rim).
void disc(ImDrawList& dl, const Wheel& w) {
    dl.PrimReserve(kRimSteps * 3, kRimSteps + 2);
    // Read after PrimReserve, which may restart the vertex numbering, and before PrimWriteVtx,
    // which advances it.
    const auto base = static_cast<ImDrawIdx>(dl._VtxCurrentIdx);
    // The font atlas's white texel: plain vertex colours.
    const ImVec2 white = ImGui::GetFontTexUvWhitePixel();
    dl.PrimWriteVtx(ImVec2(w.cx, w.cy), white, kCentre.packed());
    // The last step repeats the angle of the first, so the final triangle can use vertices 48 and
    // 49 without wrapping its index.
    for (int k = 0; k <= kRimSteps; ++k) {
        const float a =
            static_cast<float>(k) / static_cast<float>(kRimSteps) * 2.0f * std::numbers::pi_v<float>;
        dl.PrimWriteVtx(ImVec2(w.cx + w.radius * std::cos(a), w.cy - w.radius * std::sin(a)), white,
                        rim_colour(a).packed());
    }
    for (int k = 1; k <= kRimSteps; ++k) {
        dl.PrimWriteIdx(base);
        dl.PrimWriteIdx(static_cast<ImDrawIdx>(base + k));
        dl.PrimWriteIdx(static_cast<ImDrawIdx>(base + k + 1));
    }
}

void set_values(shell::VelmoraApp& app, std::string_view key, double hue, double sat) {
    app.set_values({{fmt::format("grading.{}.hue", key), hue}, {fmt::format("grading.{}.sat", key), sat}});
}

void wheel(shell::VelmoraApp& app, const Wheel& w, const develop::Wheel& stored) {
    const kit::Rect square{w.cx - w.radius, w.cy - w.radius, w.cx + w.radius, w.cy + w.radius};
    kit::widgets::add(fmt::format("wheel:{}", w.key), square);
    // The key is mixed in to give each wheel its own id. It is hashed by begin and end because a
    // string_view need not be null-terminated.
    const ImGuiID id = ImGui::GetID("wheel") ^ ImGui::GetID(w.key.data(), w.key.data() + w.key.size());
    const kit::Response r = kit::interact(id, square, kit::Sense::ClickAndDrag);
    // The toolkit reports a double-click on its second press and the click on the release after it:
    // that click must not put back the tint the double-click removed.
    ImGuiStorage& memory = *ImGui::GetStateStorage();
    const ImGuiID reset_id = id ^ ImGui::GetID("reset");
    // The flag is set at the end of this function on the double-click and read here on the later
    // release, so it lives in ImGui's storage, which lasts between frames.
    const bool after_reset = r.clicked && memory.GetBool(reset_id, false);
    if (r.clicked) memory.SetBool(reset_id, false);
    ImDrawList& dl = *ImGui::GetWindowDrawList();
    disc(dl, w);
    // Uses the step count of the disc, so the outline's corners fall at the same angles as the rim
    // vertices.
    dl.AddCircle(ImVec2(w.cx, w.cy), w.radius, kOutline.packed(), kRimSteps, 1.0f);
    const double h = stored.hue * std::numbers::pi / 180.0;
    // Saturation is a percentage of the radius. On the midtones wheel (radius 44), hue 90 and
    // saturation 50 put the handle 22 points above the centre; y is subtracted because screen y
    // grows downwards.
    const ImVec2 handle(w.cx + w.radius * static_cast<float>(stored.sat / kPercent * std::cos(h)),
                        w.cy - w.radius * static_cast<float>(stored.sat / kPercent * std::sin(h)));
    dl.AddCircleFilled(handle, kHandleRadius, kWhite.packed());
    dl.AddCircle(handle, kHandleRadius, kBlack.packed(), 0, 1.0f);
    const std::string_view label = kit::i18n::tr(w.label);
    const float tw = kit::widgets::paint::text_size(kit::widgets::paint::regular(), kLabelSize, label).x;
    kit::widgets::paint::text_at(dl, kit::widgets::paint::regular(), kLabelSize, w.cx - tw / 2.0f,
                                 w.cy + w.radius + kLabelDrop, label, kLabel);
    if (r.drag_started) {
        app.begin_interaction(kit::i18n::format("{} Grading", w.label));
    }
    if ((r.dragged || (r.clicked && !after_reset)) && r.pointer_x && r.pointer_y) {
        const HueSat v = at_pointer(*r.pointer_x, *r.pointer_y, w.cx, w.cy, w.radius);
        set_values(app, w.key, v.hue, v.sat);
    }
    if (r.drag_stopped || r.clicked) app.end_interaction();
    if (r.double_clicked) {
        set_values(app, w.key, 0.0, 0.0);
        memory.SetBool(reset_id, true);
    }
}

}  // namespace

// Puts midtones at the top centre and the other two lower, left and right. With left 0 and width
// 300 the centres are at x 150, 84 and 216.
std::array<Wheel, 3> wheels(float left, float top, float width) {
    return {Wheel{"midtones", "Midtones", left + width / 2.0f, top + kMidY, kMidRadius},
            Wheel{"shadows", "Shadows", left + kShadowsX * width, top + kSideY, kSideRadius},
            Wheel{"highlights", "Highlights", left + kHighlightsX * width, top + kSideY, kSideRadius}};
}

kit::Rgba rim_colour(float a) {
    const float d = std::fmod(a * kToDegrees, kFullTurn);
    const float h6 = d / kSector;
    const float x = kValue * (1.0f - std::fabs((h6 - 2.0f * std::trunc(h6 / 2.0f)) - 1.0f));
    float r = 0.0f, g = 0.0f, b = 0.0f;
    switch (static_cast<int>(std::trunc(h6))) {
        case 0:
            r = kValue, g = x;
            break;
        case 1:
            r = x, g = kValue;
            break;
        case 2:
            g = kValue, b = x;
            break;
        case 3:
            g = x, b = kValue;
            break;
        case 4:
            r = x, b = kValue;
            break;
        // Covers the last sector, and also a quotient that rounds up to 6 near a full turn; x is
        // then about 0, which joins up with the red of sector 0.
        default:
            r = kValue, b = x;
            break;
    }
    return kit::Rgba{channel(r), channel(g), channel(b), 255};
}

HueSat at_pointer(float px, float py, float cx, float cy, float r) {
    const float dx = px - cx;
    const float dy = py - cy;
    // atan2 returns -180 to 180 degrees, so a full turn is added before the remainder is taken:
    // -90 becomes 270.
    const float hue = std::fmod(std::atan2(-dy, dx) * kToDegrees + kFullTurn, kFullTurn);
    const float sat =
        std::min(std::hypot(dx, dy) / r * static_cast<float>(kPercent), static_cast<float>(kPercent));
    // Rounding comes after the wrap, so 359.6 gives 360, which the handle draws in the same place
    // as 0. Pointers beyond the rim keep their hue and stop at saturation 100.
    return HueSat{std::round(static_cast<double>(hue)), std::round(static_cast<double>(sat))};
}

void body(shell::VelmoraApp& app, const develop::DevelopSettings& settings) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    // Moves the layout cursor past the wheels, which are painted at absolute positions, so that
    // the sliders start below them.
    ImGui::ItemSize(ImVec2(width, kAreaHeight));
    const auto& g = settings.grading;
    for (const Wheel& w : wheels(at.x, at.y, width)) {
        const develop::Wheel& stored = w.key == "midtones"  ? g.midtones
                                       : w.key == "shadows" ? g.shadows
                                                            : g.highlights;
        wheel(app, w, stored);
    }
    for (const std::string_view key : kSliders) control(app, settings, key, true);
}

}  // namespace vm::ui::panels::edit::grading
