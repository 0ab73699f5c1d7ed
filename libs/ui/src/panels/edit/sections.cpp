/*
 * Draws the bodies of the Edit panel's sections, from light to calibration. Many controls come
 * from Row tables, which rows() walks, testing each row's gate against the settings before it
 * hands the key to control(). The vignette style and the lens check boxes go out through merge(),
 * and the relative white balance sliders write through set_control. The settings are read-only
 * here; the state this code changes directly is the list of open flyouts and the active tool. A
 * flyout's content is drawn only while it is open.
 */
#include "sections.hpp"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <array>
#include <catalog/model.hpp>
#include <develop/controls.hpp>
#include <develop/settings.hpp>
#include <json/value.hpp>
#include <span>
#include <string>
#include <ui/kit/buttons.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/icons.hpp>
#include <ui/kit/section_header.hpp>
#include <ui/kit/slider.hpp>
#include <ui/kit/theme.hpp>
#include <ui/kit/widgets.hpp>
#include <ui/panels/edit/control.hpp>
#include <ui/panels/edit/curve.hpp>
#include <ui/panels/edit/denoise_rows.hpp>
#include <ui/panels/edit/edit.hpp>
#include <ui/panels/edit/grading.hpp>
#include <ui/panels/edit/mixer.hpp>
#include <ui/panels/edit/point_color.hpp>
#include <ui/panels/edit/white_balance.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/state.hpp>

#include "../../kit/widget_paint.hpp"
#include "inset.hpp"

namespace vm::ui::panels::edit {
namespace {

using develop::ControlSpec;
using develop::Section;
using develop::Track;

constexpr float kSectionLeft = 24.0f;
constexpr float kSectionRight = 22.0f;
constexpr float kBodyEnd = 8.0f;
constexpr float kFlyoutGap = 6.0f;
constexpr float kSectionHintSize = 11.0f;
constexpr float kWbLabelSize = 13.0f;
constexpr float kWbModeSize = 14.0f;
constexpr float kPickerSide = 28.0f;
constexpr Margins kStyleMargins{kSectionLeft, kSectionRight, 2.0f, 4.0f};
constexpr Margins kLensMargins{kSectionLeft, kSectionRight, 4.0f, 4.0f};
constexpr Margins kWbMargins{kSectionLeft, kSectionRight, 2.0f, 2.0f};
// The AI Denoise switch and status line stand at the rows' left edge, as the lens check boxes do.
constexpr Margins kDenoiseMargins{kSectionLeft, kSectionRight, 0.0f, 0.0f};
// Both relative sliders run from -100 to 100, the same limits relative_of and relative_tint clamp
// to, so the value shown stays on the track.
constexpr double kRelativeLimit = 100.0;

const kit::Rgba kHintColour{147, 152, 176};

// When a row may be operated, by a value the settings hold at the start of the frame.
enum class Gate : std::uint8_t { Always, NonZero, Positive };

// One control by its key. gate_key names another control whose value decides whether this one may
// be operated; it is read only when gate is not Always.
struct Row {
    std::string_view key;
    Gate gate = Gate::Always;
    std::string_view gate_key = {};
};

// A gate_key without a value counts as 0 and so keeps the row shut. For a value of -30 a NonZero
// gate is open and a Positive gate is shut.
bool gate_open(const develop::DevelopSettings& s, const Row& row) {
    if (row.gate == Gate::Always) return true;
    const double v = develop::controls::get(s, row.gate_key).value_or(0.0);
    return row.gate == Gate::NonZero ? v != 0.0 : v > 0.0;
}

// Shut rows are not skipped: control() gets each row in table order, with the gate's result as its
// last argument.
void rows(const Body& b, std::span<const Row> list) {
    for (const Row& row : list) control(b.app, b.settings, row.key, gate_open(b.settings, row));
}

bool contains_key(const std::vector<std::string>& list, std::string_view key) {
    return std::find(list.begin(), list.end(), key) != list.end();
}

// The flyout row; true when it was open before this frame's click.
bool flyout(shell::VelmoraApp& app, std::string_view key, std::string_view title, kit::Icon icon) {
    shell::UiState& ui = app.state();
    // Read before toggle_flyout changes the list, so a click shows or hides the content from the
    // next frame on.
    const bool open = contains_key(ui.openFlyouts, key);
    if (kit::widgets::flyout_row(key, title, icon, open).clicked) ui.toggle_flyout(key);
    return open;
}

// Sends a settings tree that holds just the changed field. The label is left out of the command
// when the caller gives none, as for the vignette style.
void merge(shell::VelmoraApp& app, json::Value settings, std::optional<std::string_view> label) {
    json::Value params = json::Value::object();
    params.set("settings", std::move(settings));
    if (label) params.set("label", std::string(*label));
    (void)app.run("develop.merge", std::move(params));
}

// For example optics, remove_ca and true give {"optics": {"remove_ca": true}}, the form merge() is
// given.
json::Value one_field(std::string_view section, std::string_view field, json::Value value) {
    json::Value inner = json::Value::object();
    inner.set(std::string(field), std::move(value));
    json::Value outer = json::Value::object();
    outer.set(std::string(section), std::move(inner));
    return outer;
}

// ---- Light and Effects ----

constexpr std::array<Row, 6> kLight{{{"light.exposure"},
                                     {"light.contrast"},
                                     {"light.highlights"},
                                     {"light.shadows"},
                                     {"light.whites"},
                                     {"light.blacks"}}};
constexpr std::array<Row, 3> kPresence{{{"effects.texture"}, {"effects.clarity"}, {"effects.dehaze"}}};
constexpr std::string_view kVignetteAmount = "vignette.amount";
// The amount drives the other four rows: at 0 only the amount can be operated, and a negative
// amount opens them as well as a positive one.
constexpr std::array<Row, 5> kVignette{{{kVignetteAmount},
                                        {"vignette.midpoint", Gate::NonZero, kVignetteAmount},
                                        {"vignette.feather", Gate::NonZero, kVignetteAmount},
                                        {"vignette.roundness", Gate::NonZero, kVignetteAmount},
                                        {"vignette.highlights", Gate::NonZero, kVignetteAmount}}};
constexpr std::string_view kGrainAmount = "grain.amount";
constexpr std::array<Row, 3> kGrain{{{kGrainAmount},
                                     {"grain.size", Gate::NonZero, kGrainAmount},
                                     {"grain.roughness", Gate::NonZero, kGrainAmount}}};

struct StyleOption {
    std::string_view label;
    std::string_view json;
    develop::VignetteStyle style;
};
// The order has to match the indices style_index returns: that index selects the highlighted
// segment, and a clicked index is looked up here.
constexpr std::array<StyleOption, 3> kStyles{{
    {"Highlight", "highlightPriority", develop::VignetteStyle::HighlightPriority},
    {"Color", "colorPriority", develop::VignetteStyle::ColorPriority},
    {"Paint", "paintOverlay", develop::VignetteStyle::PaintOverlay},
}};

std::size_t style_index(develop::VignetteStyle s) {
    if (s == develop::VignetteStyle::HighlightPriority) return 0;
    if (s == develop::VignetteStyle::ColorPriority) return 1;
    return 2;
}

// ---- Detail ----

constexpr std::string_view kSharpen = "detail.sharpenAmount";
constexpr std::array<Row, 4> kSharpening{{{kSharpen},
                                          {"detail.sharpenRadius", Gate::Positive, kSharpen},
                                          {"detail.sharpenDetail", Gate::Positive, kSharpen},
                                          {"detail.sharpenMasking", Gate::Positive, kSharpen}}};
constexpr std::array<Row, 6> kNoise{{{"detail.nrLuminance"},
                                     {"detail.nrDetail"},
                                     {"detail.nrContrast"},
                                     {"detail.nrColor"},
                                     {"detail.nrColorDetail"},
                                     {"detail.nrColorSmoothness"}}};

// ---- Optics ----

constexpr std::string_view kOpticsVignetting = "optics.vignetting";
constexpr std::array<Row, 3> kManual{{{"optics.distortion"},
                                      {kOpticsVignetting},
                                      {"optics.vignettingMidpoint", Gate::NonZero, kOpticsVignetting}}};
constexpr std::string_view kPurple = "optics.defringePurple";
constexpr std::string_view kGreen = "optics.defringeGreen";
// Each pair of hue limits follows its own colour's amount. With purple at 0 and green at 3, the
// purple limits are shut and the green ones open.
constexpr std::array<Row, 6> kDefringe{{{kPurple},
                                        {"optics.defringePurpleHueLo", Gate::Positive, kPurple},
                                        {"optics.defringePurpleHueHi", Gate::Positive, kPurple},
                                        {kGreen},
                                        {"optics.defringeGreenHueLo", Gate::Positive, kGreen},
                                        {"optics.defringeGreenHueHi", Gate::Positive, kGreen}}};
constexpr std::array<Row, 2> kLateral{{{"optics.caRed"}, {"optics.caBlue"}}};

// A check box of the toolkit registered as "check:{id}"; the new value when it was clicked.
std::optional<bool> check(std::string_view id, std::string_view label, bool value) {
    // Checkbox writes to a copy; the caller has to send the new value as a command.
    bool v = value;
    const std::string text = fmt::format("{}##{}", kit::i18n::tr(label), id);
    const bool changed = ImGui::Checkbox(text.c_str(), &v);
    const ImVec2 lo = ImGui::GetItemRectMin();
    const ImVec2 hi = ImGui::GetItemRectMax();
    kit::widgets::add("check:" + std::string(id), kit::Rect{lo.x, lo.y, hi.x, hi.y});
    return changed ? std::optional<bool>(v) : std::nullopt;
}

// ---- Calibration ----

constexpr std::array<std::string_view, 3> kPrimaries{"red", "green", "blue"};
constexpr std::array<std::string_view, 3> kPrimaryTitles{"Red Primary", "Green Primary", "Blue Primary"};

// ---- Color ----

struct WbModeRow {
    develop::WbMode mode;
    std::string_view json;
    std::string_view label;
};
// Serves both as the menu and as the lookup for the current mode's label. The json text is the
// mode value develop.wb receives; Custom has a row for its label but is left out of the menu.
constexpr std::array<WbModeRow, 9> kWbModes{{
    {develop::WbMode::AsShot, "asShot", "As Shot"},
    {develop::WbMode::Auto, "auto", "Auto"},
    {develop::WbMode::Daylight, "daylight", "Daylight"},
    {develop::WbMode::Cloudy, "cloudy", "Cloudy"},
    {develop::WbMode::Shade, "shade", "Shade"},
    {develop::WbMode::Tungsten, "tungsten", "Tungsten"},
    {develop::WbMode::Fluorescent, "fluorescent", "Fluorescent"},
    {develop::WbMode::Flash, "flash", "Flash"},
    {develop::WbMode::Custom, "custom", "Custom"},
}};
constexpr std::string_view kWbPicker = "wbPicker";

// The key names the slider, not the control that is written: relative_slider sends the result to
// wb.temp in kelvin, so the relative value itself is not stored.
constexpr ControlSpec kTempRel{"wb.tempRel", "Temp", Section::Color, -kRelativeLimit, kRelativeLimit, 0.0,
                               1.0,          0,      Track::temp()};
constexpr ControlSpec kTintRel{"wb.tintRel", "Tint", Section::Color, -kRelativeLimit, kRelativeLimit, 0.0,
                               1.0,          0,      Track::tint()};

void set_control(shell::VelmoraApp& app, std::string_view key, double value) {
    app.set_values({{std::string(key), value}});
}

// Shows a value on the relative scale and stores it in the control's own unit. If the Temp slider
// is set to 50, kelvin_of turns it into 1,000,000 / (153.85 - 40), about 8784, and that goes to
// wb.temp; relative_of then gives 50 again for display.
void relative_slider(shell::VelmoraApp& app, const ControlSpec& spec, double shown,
                     std::string_view stored_key, double (*to_stored)(double)) {
    kit::widgets::SliderOut out;
    kit::widgets::slider(out, spec, true, std::nullopt, shown);
    apply_slider_out(app, spec, out, [&](double v) { set_control(app, stored_key, to_stored(v)); });
}

// Tint has the same unit on both scales, but relative_slider needs a function to call.
double same(double v) {
    return v;
}

void wb_row(const Body& b) {
    const kit::Tokens t = kit::Tokens::get();
    shell::UiState& ui = b.app.state();
    const Inset inset(kWbMargins);
    const float row_h = ImGui::GetFrameHeight();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const std::string_view label = kit::i18n::tr("White Balance");
    const float lw = kit::widgets::paint::text_size(kit::widgets::paint::regular(), kWbLabelSize, label).x;
    // Reserves a full frame height for the label, which is painted by hand, so that its middle
    // lies level with the dropdown on the same line.
    ImGui::ItemSize(ImVec2(lw, row_h));
    kit::widgets::paint::text_at(*ImGui::GetWindowDrawList(), kit::widgets::paint::regular(), kWbLabelSize,
                                 at.x, at.y + row_h / 2.0f, label, t.text_muted);
    ImGui::SameLine(0.0f, kFlyoutGap);
    std::string_view current = "Custom";
    for (const auto& m : kWbModes)
        if (m.mode == b.settings.wb.mode) current = m.label;
    if (kit::widgets::dropdown("wbMode", kit::i18n::tr(current), kit::widgets::Font{false, kWbModeSize},
                               t.text)
            .clicked)
        ImGui::OpenPopup("wbModeMenu");
    // The popup is found by name: the string here and in OpenPopup have to be the same, and both
    // calls need the same ImGui id scope.
    if (ImGui::BeginPopup("wbModeMenu")) {
        for (const auto& m : kWbModes) {
            if (m.mode == develop::WbMode::Custom) continue;
            const std::string text(m.label);
            if (ImGui::Selectable(text.c_str(), m.mode == b.settings.wb.mode)) {
                json::Value params = json::Value::object();
                params.set("mode", std::string(m.json));
                (void)b.app.run("develop.wb", std::move(params));
            }
        }
        ImGui::EndPopup();
    }
    const float right = ImGui::GetCurrentWindow()->WorkRect.Max.x;
    ImGui::SameLine(0.0f, 0.0f);
    // Puts the picker at the right edge; the call before moved the cursor to the dropdown's end so
    // that the gap can be measured from there.
    ImGui::SameLine(0.0f, std::max(right - kPickerSide - ImGui::GetCursorScreenPos().x, 0.0f));
    // A click on the armed picker puts the tool down again.
    const bool armed = ui.tool == shell::Tool::wbPicker;
    if (kit::widgets::icon_button(kWbPicker, kPickerSide, kPickerSide, kit::Icon::Eyedropper, armed, true,
                                  "White Balance Selector (W)")
            .clicked)
        ui.tool = armed ? shell::Tool::none : shell::Tool::wbPicker;
}

}  // namespace

void light_body(const Body& b) {
    rows(b, kLight);
    space(kFlyoutGap);
    if (flyout(b.app, "curve", "Curve", kit::Icon::Curve)) curve_editor(b.app, b.settings);
    space(kBodyEnd);
}

void effects_body(const Body& b) {
    rows(b, kPresence);
    sub_title("Vignette");
    {
        // The braces end the inset's life before the Vignette rows are drawn, so it covers the
        // style buttons alone.
        const Inset inset(kStyleMargins);
        std::array<kit::widgets::SegmentOption, kStyles.size()> options{};
        for (std::size_t i = 0; i < kStyles.size(); ++i) options[i] = {kStyles[i].label, kStyles[i].json};
        if (const auto clicked = kit::widgets::segmented(
                "vignetteStyle", options, style_index(b.settings.vignette.style), options.size()))
            merge(b.app, one_field("vignette", "style", json::Value(std::string(kStyles[*clicked].json))),
                  std::nullopt);
    }
    rows(b, kVignette);
    sub_title("Grain");
    rows(b, kGrain);
    space(kBodyEnd);
}

void detail_body(const Body& b) {
    rows(b, kSharpening);
    sub_title("AI Denoise");
    const auto& enhance = b.settings.enhance;
    const bool eligible = b.photo != nullptr && denoise_rows::photo_state(b.app, b.photo->id);
    // An explicit switch wins; when it is unset, an amount above 0 counts as on. So an unset
    // switch with amount 40 is on, and a switch set to false with amount 40 is off although the
    // settings still hold 40.
    const bool on = enhance.denoise_on.value_or(enhance.denoise > 0.0);
    const catalog::PhotoId id = b.photo != nullptr ? b.photo->id : catalog::PhotoId{};
    {
        const Inset inset(kDenoiseMargins);
        denoise_rows::detail_toggle(b.app, id, on, eligible);
    }
    control(b.app, b.settings, "enhance.denoise", eligible && on);
    {
        const Inset inset(kDenoiseMargins);
        denoise_rows::detail_status(b.app, id, on ? enhance.denoise : 0.0);
    }
    sub_title("Noise Reduction");
    rows(b, kNoise);
    space(kBodyEnd);
}

void optics_body(const Body& b) {
    const auto& optics = b.settings.optics;
    // True only with a photo record that carries lens data; otherwise the two profile rows below
    // are drawn shut, and the hint appears while corrections are on.
    const bool lens_data = b.photo != nullptr && b.photo->embedded_lens.has_value();
    {
        const Inset inset(kLensMargins);
        if (const auto v = check("removeCa", "Remove Chromatic Aberration", optics.remove_ca))
            merge(b.app, one_field("optics", "remove_ca", json::Value(*v)), "Remove CA");
        const auto lens = check("lensProfile", "Enable Lens Corrections", optics.lens_profile);
        if (lens) merge(b.app, one_field("optics", "lens_profile", json::Value(*lens)), "Lens Corrections");
        // A box clicked in this frame counts with its new value, so the hint appears or goes at
        // once rather than a frame later.
        if (lens.value_or(optics.lens_profile) && !lens_data) {
            const std::string_view hint =
                kit::i18n::tr("No lens data embedded in this file (DNG lens opcodes only).");
            const ImVec2 at = ImGui::GetCursorScreenPos();
            const ImVec2 size =
                kit::widgets::paint::text_size(kit::widgets::paint::regular(), kSectionHintSize, hint);
            ImGui::ItemSize(size);
            ImGui::GetWindowDrawList()->AddText(kit::widgets::paint::regular(), kSectionHintSize, at,
                                                kHintColour.packed(), hint.data(), hint.data() + hint.size());
        }
    }
    if (optics.lens_profile) {
        control(b.app, b.settings, "optics.profileDistortion", lens_data);
        control(b.app, b.settings, "optics.profileVignetting", lens_data);
    }
    sub_title("Manual");
    rows(b, kManual);
    space(kFlyoutGap);
    if (flyout(b.app, "defringe", "Defringe", kit::Icon::HalfCircle)) {
        rows(b, kDefringe);
        sub_title("Lateral Chromatic Aberration");
        rows(b, kLateral);
    }
    space(kBodyEnd);
}

void calibration_body(const Body& b) {
    sub_title("Shadows");
    control(b.app, b.settings, "calibration.shadowsTint", true);
    for (std::size_t i = 0; i < kPrimaries.size(); ++i) {
        sub_title(kPrimaryTitles[i]);
        // For i = 1 the keys are calibration.greenHue and calibration.greenSat; the control names
        // have to follow this pattern.
        control(b.app, b.settings, fmt::format("calibration.{}Hue", kPrimaries[i]), true);
        control(b.app, b.settings, fmt::format("calibration.{}Sat", kPrimaries[i]), true);
    }
    space(kBodyEnd);
}

void color_body(const Body& b) {
    wb_row(b);
    // Absolute mode edits wb.temp and wb.tint directly; relative mode shows the same two stored
    // values on a -100 to 100 scale.
    if (b.absolute_wb) {
        control(b.app, b.settings, "wb.temp", true);
        control(b.app, b.settings, "wb.tint", true);
    } else {
        relative_slider(b.app, kTempRel, white_balance::relative_of(b.settings.wb.temp), "wb.temp",
                        white_balance::kelvin_of);
        relative_slider(b.app, kTintRel, white_balance::relative_tint(b.settings.wb.tint), "wb.tint", same);
    }
    control(b.app, b.settings, "color.vibrance", true);
    control(b.app, b.settings, "color.saturation", true);
    space(kFlyoutGap);
    const bool bw = black_and_white(b.settings);
    // Both titles share the key mixer, so the flyout keeps its open state when the photo turns
    // black and white.
    if (flyout(b.app, "mixer", bw ? "B&W Mixer" : "Color Mixer", kit::Icon::Circles))
        mixer_body(b.app, b.settings);
    // The test of bw comes first: in black and white the row is not drawn at all, and its entry in
    // openFlyouts stays as it was.
    if (!bw && flyout(b.app, "pointColor", "Point Color", kit::Icon::Eyedropper))
        point_color_body(b.app, b.settings);
    if (flyout(b.app, "grading", "Color Grading", kit::Icon::Rings)) grading::body(b.app, b.settings);
    space(kBodyEnd);
}

}  // namespace vm::ui::panels::edit
