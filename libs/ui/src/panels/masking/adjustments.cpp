/*
 * Draws the sliders for a mask's local adjustments, then those for its amount and edge refinement.
 * Each slider is fed from the mask passed in, and what it reports goes through a setter that calls
 * the mask commands and hands their result to the app. Nothing is kept here between frames, so a
 * slider shows a new value once the mask itself has it.
 */
#include <imgui.h>

#include <array>
#include <develop/controls.hpp>
#include <develop/masks.hpp>
#include <engine/commands/masks/masks.hpp>
#include <json/value.hpp>
#include <string>
#include <ui/kit/slider.hpp>
#include <ui/panels/edit/control.hpp>
#include <ui/panels/masking/masking.hpp>
#include <ui/panels/masking/rules.hpp>
#include <ui/shell/app.hpp>

#include "parts.hpp"

namespace vm::ui::panels::masking {
namespace {

using develop::ControlSpec;
using develop::Section;
using develop::Track;

constexpr double kLimit = 100.0;
constexpr double kExposureLimit = 4.0;
constexpr float kEndSpace = 30.0f;

// Shorthand for the common case, a control from -100 to 100 with a centred track. Controls with
// another range or track are written out in the table.
constexpr ControlSpec centred(std::string_view key, std::string_view label) {
    return ControlSpec{key, label, Section::Light, -kLimit, kLimit, 0.0, 1.0, 0, Track::centered()};
}

// The order here is the order on screen, and the ids double as the keys for reading a value with
// local_get and for writing it with mask.adjust. The array size has to follow the number of
// entries.
constexpr std::array<ControlSpec, 17> kAdjustments{{
    {"temp", "Temp", Section::Light, -kLimit, kLimit, 0.0, 1.0, 0, Track::temp()},
    {"tint", "Tint", Section::Light, -kLimit, kLimit, 0.0, 1.0, 0, Track::tint()},
    {"exposure", "Exposure", Section::Light, -kExposureLimit, kExposureLimit, 0.0, 0.01, 2,
     Track::centered()},
    centred("contrast", "Contrast"),
    centred("highlights", "Highlights"),
    centred("shadows", "Shadows"),
    centred("whites", "Whites"),
    centred("blacks", "Blacks"),
    centred("texture", "Texture"),
    centred("clarity", "Clarity"),
    centred("dehaze", "Dehaze"),
    {"hue", "Hue", Section::Light, -kLimit, kLimit, 0.0, 1.0, 0, Track::rainbow()},
    {"saturation", "Saturation", Section::Light, -kLimit, kLimit, 0.0, 1.0, 0,
     Track::gradient("#7a7a7a", "#e04a3a")},
    centred("sharpness", "Sharpness"),
    centred("noise", "Noise"),
    centred("moire", "Moiré"),
    centred("defringe", "Defringe"),
}};
// Kept out of the table, and so out of adjustment_controls: amount has its own field in the
// adjustments, and refine is stored on the mask.
constexpr ControlSpec kAmount{"amount", "Amount", Section::Light, 0.0, 200.0, 100.0, 1.0, 0, Track::plain()};
constexpr ControlSpec kRefineEdges{"refine", "Refine Edges", Section::Light, 0.0, 100.0, 0.0, 1.0,
                                   0,        Track::plain()};

// Sends a single key and value, so a moved slider names no other adjustment.
void adjust(shell::VelmoraApp& app, std::string_view key, double value) {
    const engine::cmd::masks::MaskAdjust call{std::nullopt, {{std::string(key), value}}};
    (void)app.answer("mask.adjust", engine::cmd::masks::adjust(app.session(), call));
}

// `set` may capture by reference, as the callers below do, so it must not be kept after this call
// returns.
void row(shell::VelmoraApp& app, const ControlSpec& spec, double value, const edit::SetAction& set) {
    kit::widgets::SliderOut out;
    kit::widgets::slider(out, spec, true, std::nullopt, value);
    edit::apply_slider_out(app, spec, out, set);
}

}  // namespace

// The span points at a constant with static storage, so callers may hold on to it.
std::span<const ControlSpec> adjustment_controls() {
    return kAdjustments;
}

void adjustments(shell::VelmoraApp& app, const develop::Mask& mask) {
    for (const ControlSpec& spec : kAdjustments)
        row(app, spec, local_get(mask.adjust, spec.id), [&](double v) { adjust(app, spec.id, v); });
    // Read directly from its field, but written through the same command as the table, under the
    // key "amount".
    row(app, kAmount, mask.adjust.amount, [&](double v) { adjust(app, kAmount.id, v); });
    // Refinement has a command of its own, since its value is not part of mask.adjust.
    row(app, kRefineEdges, mask.refine, [&](double v) {
        (void)app.answer("mask.refine", engine::cmd::masks::refine(app.session(), {std::nullopt, v}));
    });
    // Leaves empty room below the last slider.
    ImGui::Dummy(ImVec2(0.0f, kEndSpace));
}

}  // namespace vm::ui::panels::masking
