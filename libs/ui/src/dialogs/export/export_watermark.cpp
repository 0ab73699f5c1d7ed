/*
 * Draws the watermark part of the Export dialog and edits the optional Watermark it is given,
 * where an empty optional means no watermark. In each frame the check box adds or drops the mark,
 * a newly chosen image path is stored, and the controls for either a text or a graphic mark
 * follow. The image path and a style choice kept in the toolkit's memory decide between the two.
 * The widgets write into the mark as they are drawn, so later ones already see the changes of
 * earlier ones.
 */
#include <imgui.h>

#include <algorithm>
#include <develop/controls.hpp>
#include <ui/dialogs/export/export_watermark.hpp>
#include <ui/dialogs/frame/frame.hpp>
#include <ui/dialogs/long_ops.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/toolkit.hpp>
#include <ui/shell/app.hpp>

#include "../file_rows.hpp"

namespace vm::ui::dialogs::exports {
namespace {

using formats::exports::Anchor;
using formats::exports::Watermark;

// The style is remembered outside the mark because a graphic mark with no file chosen yet has an
// empty image path and would otherwise look like a text mark.
constexpr std::uint64_t kStyleKey = kit::memory_key("wm-graphic");
// The sliders show a fraction as a percentage.
constexpr double kWatermarkPercent = 100.0;

constexpr develop::ControlSpec kImageWidth{
    "export.watermarkImageWidth", "Width (% of photo)", develop::Section::Light, 2, 100, 20, 1, 0,
    develop::Track::plain()};
constexpr develop::ControlSpec kSize{
    "export.watermarkSize", "Size (% of short edge)", develop::Section::Light, 1, 15, 3.5, 0.5, 0,
    develop::Track::plain()};
constexpr develop::ControlSpec kOpacity{
    "export.watermarkOpacity", "Opacity (%)", develop::Section::Light, 5, 100, 70, 1, 0,
    develop::Track::plain()};

constexpr Choice<bool> kStyles[] = {{false, "Text"}, {true, "Graphic"}};
constexpr Choice<bool> kDirections[] = {{false, "Horizontal text"}, {true, "Vertical text"}};
constexpr Choice<Anchor> kAnchors[] = {{Anchor::TopLeft, "↖"},
                                       {Anchor::TopRight, "↗"},
                                       {Anchor::Center, "•"},
                                       {Anchor::BottomLeft, "↙"},
                                       {Anchor::BottomRight, "↘"}};

// A slider over a fraction shown as a percentage.
void percent_slider(const develop::ControlSpec& spec, float& fraction) {
    // A fraction of 0.2 shows as 20, and moving the slider to 35 stores 0.35. Without a move the
    // fraction is left alone, so converting back and forth cannot make it drift.
    if (const auto v = file_rows::slider(spec, static_cast<double>(fraction) * kWatermarkPercent))
        fraction = static_cast<float>(*v / kWatermarkPercent);
}

}  // namespace

Watermark default_watermark() {
    Watermark mark;
    mark.text = "© ";
    return mark;
}

// An image path outweighs a remembered "Text". Without a path the remembered choice decides, and
// with neither the mark is a text one.
bool graphic_style(const Watermark& mark, std::optional<bool> remembered) {
    return !mark.image.empty() || remembered.value_or(false);
}

void watermark_section(shell::VelmoraApp& app, std::optional<Watermark>& mark,
                       std::optional<std::string> chosen_image) {
    bool on = mark.has_value();
    // Switching off discards the whole mark, so switching on again starts from the default. The
    // remembered style survives this, so a graphic mark comes back as graphic.
    if (file_rows::check("Watermark", "check:exportWatermark", on)) {
        if (on)
            mark = default_watermark();
        else
            mark.reset();
    }
    if (!mark) return;
    // Stored before the style is worked out, so a chosen file shows the graphic controls in this
    // same frame. A file that arrives while the mark is off is dropped by the return above.
    if (chosen_image) mark->image = std::move(*chosen_image);
    kit::Memory& memory = kit::toolkit::memory();
    const bool* remembered = memory.find<bool>(kStyleKey);
    bool graphic = graphic_style(*mark, remembered ? std::optional<bool>(*remembered) : std::nullopt);
    if (choices("Style", "exportWmStyle", kStyles, graphic)) {
        memory.insert(kStyleKey, graphic);
        // The path has to go, or graphic_style would answer graphic again in the next frame. The
        // mark's text is kept when switching the other way.
        if (!graphic) mark->image.clear();
    }
    if (graphic) {
        begin_field("Graphic");
        const float button = file_rows::button_width("Choose…");
        const bool chooser = shell::pick::available(app);
        // The field leaves room for the button: 300 available, a button of 80 and a spacing of 8
        // give 212. The width is kept at 1 or more because 0 would mean the rest of the line.
        const float spacing = ImGui::GetStyle().ItemSpacing.x;
        (void)file_rows::text(
            "export-wm-image", "exportWmImage", "logo.png", mark->image,
            chooser ? std::max(1.0f, ImGui::GetContentRegionAvail().x - button - spacing) : 0.0f);
        if (chooser) {
            ImGui::SameLine();
            // Only the pending request is kept here; a chosen path comes into this section as
            // `chosen_image`.
            file_rows::choose_button(app, "exportWmChoose",
                                     shell::PickRequest::file(std::string(kit::i18n::tr("Choose…")), "Images",
                                                              {"png", "jpg", "jpeg", "tif", "tiff", "webp"}),
                                     long_ops(app).export_asks.image);
        }
        end_field();
        percent_slider(kImageWidth, mark->image_width);
    } else {
        (void)choices("Text direction", "exportWmOrientation", kDirections, mark->vertical);
        field("Text", [&] {
            (void)file_rows::text("export-wm-text", "exportWmText", kit::i18n::tr("© Your Name"), mark->text,
                                  0.0f);
        });
    }
    (void)choices("Position", "exportWmAnchor", kAnchors, mark->anchor);
    if (!graphic) percent_slider(kSize, mark->size);
    percent_slider(kOpacity, mark->opacity);
    if (!graphic) (void)file_rows::check("Shadow", "check:exportWmShadow", mark->shadow);
}

}  // namespace vm::ui::dialogs::exports
