/*
 * Draws the export dialog, keeps its edited options consistent, and converts them to and from
 * presets and the export request. Each frame first collects answers from the folder and image
 * pickers, then draws the rows that apply to the chosen format, writing changes straight into the
 * dialog. Two optional settings, resizing and the file size limit, are held as plain fields for
 * the widgets. Loading a preset splits the optionals into those fields, and export_dialog_options
 * joins them again for both saving a preset and exporting. Row order matters, because later rows
 * read what earlier ones changed in the same frame.
 */
#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <array>
#include <base/utf8.hpp>
#include <develop/controls.hpp>
#include <engine/export/presets.hpp>
#include <engine/session/session.hpp>
#include <limits>
#include <ui/dialogs/export/export.hpp>
#include <ui/dialogs/export/export_active.hpp>
#include <ui/dialogs/export/export_watermark.hpp>
#include <ui/dialogs/frame/dialog.hpp>
#include <ui/dialogs/frame/frame.hpp>
#include <ui/dialogs/import/tags.hpp>
#include <ui/dialogs/long_ops.hpp>
#include <ui/kit/buttons.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/theme.hpp>
#include <ui/kit/widgets.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/toast.hpp>

#include "../../kit/widget_paint.hpp"
#include "../file_rows.hpp"

namespace vm::ui::dialogs::exports {
namespace {

namespace exports = engine::exports;
using formats::exports::ExportFormat;
using formats::exports::ResizeMode;

constexpr float kExportGap = 4.0f;
constexpr float kPresetWidth = 220.0f;
constexpr float kModeWidth = 150.0f;
// Values a resize starts from when its unit changes. They equal the defaults of the matching
// sliders below: 12 megapixels, 50 percent, 2048 pixels.
constexpr float kMegapixelsStart = 12.0f;
constexpr float kPercentStart = 50.0f;
constexpr float kPixelsStart = 2048.0f;

// In these depth lists the first entry is the one shown_depth falls back to, so order sets the
// default: 8 for PNG and AVIF, 16 for TIFF.
constexpr std::array<std::uint8_t, 2> kPngDepths{8, 16};
constexpr std::array<std::uint8_t, 3> kTiffDepths{16, 8, 32};
constexpr std::array<std::uint8_t, 2> kAvifDepths{8, 10};

// Fills in the section and track that are the same for all export sliders, leaving the key, label,
// range, default, step and decimals to the caller.
constexpr develop::ControlSpec spec(std::string_view key, std::string_view label, double min, double max,
                                    double def, double step, std::uint8_t decimals) {
    return {key, label, develop::Section::Light, min, max, def, step, decimals, develop::Track::plain()};
}
constexpr develop::ControlSpec kQuality = spec("export.quality", "Quality", 1, 100, 90, 1, 0);
// The 0 at the low end means no limit, and export_dialog_options turns it into an absent value.
constexpr develop::ControlSpec kLimit =
    spec("export.limitKb", "Limit file size (KB, 0 = off)", 0, 20000, 0, 10, 0);
constexpr develop::ControlSpec kPixels = spec("export.sizePx", "Pixels", 16, 20000, 2048, 16, 0);
constexpr develop::ControlSpec kWidth = spec("export.sizeW", "Width (px)", 16, 20000, 2048, 16, 0);
constexpr develop::ControlSpec kHeight = spec("export.sizeH", "Height (px)", 16, 20000, 2048, 16, 0);
constexpr develop::ControlSpec kMegapixels = spec("export.sizeMp", "Megapixels", 0.1, 100, 12, 0.1, 1);
constexpr develop::ControlSpec kPercent = spec("export.sizePercent", "Percent", 1, 400, 50, 1, 0);
constexpr develop::ControlSpec kPpi = spec("export.ppi", "Resolution (ppi)", 1, 1200, 240, 1, 0);
constexpr develop::ControlSpec kStart = spec("export.startNumber", "Start number", 1, 9999, 1, 1, 0);

constexpr Choice<ExportFormat> kFormats[] = {{ExportFormat::Jpeg, "JPEG"},
                                             {ExportFormat::Png, "PNG"},
                                             {ExportFormat::Tiff, "TIFF"},
                                             {ExportFormat::Webp, "WebP"},
                                             {ExportFormat::Avif, "AVIF"},
                                             {ExportFormat::Dng, "DNG"},
                                             {ExportFormat::Original, "Original files"}};
constexpr Choice<formats::exports::OutputSpace> kSpaces[] = {
    {formats::exports::OutputSpace::Srgb, "sRGB"},
    {formats::exports::OutputSpace::DisplayP3, "P3"},
    {formats::exports::OutputSpace::AdobeRgb, "Adobe RGB"},
    {formats::exports::OutputSpace::ProPhoto, "ProPhoto"},
    {formats::exports::OutputSpace::Rec2020, "Rec.2020"}};
constexpr Choice<formats::exports::SharpenFor> kSharpen[] = {
    {formats::exports::SharpenFor::None, "None"},
    {formats::exports::SharpenFor::Screen, "Screen"},
    {formats::exports::SharpenFor::Matte, "Matte"},
    {formats::exports::SharpenFor::Glossy, "Glossy"}};
constexpr Choice<formats::exports::SharpenAmount> kAmounts[] = {
    {formats::exports::SharpenAmount::Low, "Low"},
    {formats::exports::SharpenAmount::Standard, "Standard"},
    {formats::exports::SharpenAmount::High, "High"}};
constexpr Choice<formats::exports::MetadataPolicy> kMetadata[] = {
    {formats::exports::MetadataPolicy::All, "All"},
    {formats::exports::MetadataPolicy::AllExceptCamera, "No camera"},
    {formats::exports::MetadataPolicy::Copyright, "Copyright"},
    {formats::exports::MetadataPolicy::None, "None"}};
constexpr Choice<formats::exports::TiffCompression> kTiff[] = {
    {formats::exports::TiffCompression::None, "None"},
    {formats::exports::TiffCompression::Lzw, "LZW"},
    {formats::exports::TiffCompression::Deflate, "ZIP"}};
constexpr Choice<formats::exports::DngCompression> kDng[] = {
    {formats::exports::DngCompression::Lossless, "Lossless"},
    {formats::exports::DngCompression::Deflate, "ZIP"},
    {formats::exports::DngCompression::Uncompressed, "None"}};
constexpr Choice<formats::exports::Conflict> kConflicts[] = {
    {formats::exports::Conflict::Unique, "Add number"},
    {formats::exports::Conflict::Overwrite, "Overwrite"},
    {formats::exports::Conflict::Skip, "Skip"}};
// Indexed by the numeric value of ResizeMode, both to show the current mode and to turn a clicked
// entry back into a mode.
constexpr std::array<std::string_view, 7> kResizeModeLabels{
    "Long Edge", "Short Edge", "Width", "Height", "Width × Height", "Megapixels", "Percentage"};
// Checks the count only: a mode added before Percent without a label fails to compile, but two
// swapped labels do not, so the order must be kept by hand.
static_assert(static_cast<std::size_t>(ResizeMode::Percent) + 1 == kResizeModeLabels.size(),
              "one label per resize mode, in the order of the enumeration");

constexpr std::string_view kDngNote =
    "Raw photos as DNG, with the edits embedded. Size, color and output options don't apply.";
constexpr std::string_view kDngZipNote =
    "ZIP stores floating-point samples: darktable, RawTherapee and other DNG 1.4 readers open them; readers "
    "built without ZIP support do not (choose Lossless for those).";
constexpr std::string_view kOriginalNote =
    "The original files, unchanged, each with an XMP sidecar holding its edits.";
constexpr std::string_view kNamingHint = "{name}-{seq}  ·  {date}  ·  {title}  ·  {folder}";

// A slider value stored into an unsigned field: clamped to the field's range, then truncated.
template <class T>
T stored(double value) {
    // For a 16-bit field the top is 65535, so 70000 is stored as 65535, -3 as 0 and 239.9 as 239.
    // Clamping has to come before the cast, because converting an out-of-range double to an
    // integer is undefined behavior.
    const double top = static_cast<double>(std::numeric_limits<T>::max());
    return static_cast<T>(std::clamp(value, 0.0, top));
}

// Writes the field only when the slider returns a value, so merely drawing it does not alter what
// is stored.
template <class T>
void int_slider(const develop::ControlSpec& s, T& field) {
    if (const auto v = file_rows::slider(s, static_cast<double>(field))) field = stored<T>(*v);
}

// True for the modes whose value is a length in pixels. Such a value keeps its meaning when
// switching between them.
bool pixel_mode(ResizeMode mode) {
    return mode != ResizeMode::Megapixels && mode != ResizeMode::Percent;
}

// DNG and original files are written without the size, color, sharpening, metadata and watermark
// rows, so those rows depend on this test.
bool rendered(ExportFormat format) {
    return format != ExportFormat::Dng && format != ExportFormat::Original;
}

void gap() {
    ImGui::Dummy(ImVec2(0.0f, kExportGap));
}

// Reads the rectangle of the last ImGui item, so it must be called directly after the widget it
// describes, before anything else is drawn.
kit::Rect last_rect() {
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    return kit::Rect{min.x, min.y, max.x, max.y};
}

// The closed combo shows "Choose…" whatever was applied before, since a preset is a one-time copy
// into the dialog and no current preset is remembered.
void preset_row(shell::VelmoraApp& app, dialogs::exports::Export& d) {
    field("Preset", [&] {
        ImGui::SetNextItemWidth(kPresetWidth);
        const std::string closed(kit::i18n::tr("Choose…"));
        std::optional<std::string> picked;
        if (ImGui::BeginCombo("##exportPreset", closed.c_str())) {
            const auto presets = app.session().all_export_presets();
            bool after_builtin = false;
            for (std::size_t i = 0; i < presets.size(); ++i) {
                const auto& listed = presets[i];
                // after_builtin still describes the previous entry here. A list of two built-in
                // presets followed by two of the user's gets one line, between the second and the
                // third.
                if (!listed.builtin && after_builtin) ImGui::Separator();
                after_builtin = listed.builtin;
                // Only built-in names are translated; the user's own are shown as saved. The index
                // after "##" gives two presets with the same name different ImGui IDs.
                const std::string label = fmt::format(
                    "{}##{}", listed.builtin ? kit::i18n::tr(listed.preset.name) : listed.preset.name, i);
                // Keeps the untranslated name, because apply_export_preset looks the preset up by
                // it. A copy is taken since the list is gone by the time it is used.
                if (ImGui::Selectable(label.c_str(), false)) picked = listed.preset.name;
                kit::widgets::add(fmt::format("button:exportPreset-{}", i), last_rect());
            }
            ImGui::EndCombo();
        }
        kit::widgets::add(std::string_view("combo:exportPreset"), last_rect());
        // Applied after the popup has ended, so the dialog does not change while the list is being
        // drawn. A preset that fails to load leaves the dialog as it was.
        if (picked) (void)apply_export_preset(app, d, *picked);
    });
}

// Draws nothing and leaves the stored depth alone for formats that offer no choice. Otherwise the
// depth on display is written back in each frame, even without a click, so the export uses what
// the user sees.
void bit_depth_row(formats::exports::ExportOptions& o) {
    const auto buttons = depth_buttons(o.format);
    if (buttons.empty()) return;
    static constexpr std::array<std::string_view, 4> kNames{"8-bit", "10-bit", "16-bit", "32-bit float"};
    auto name_of = [](std::uint8_t depth) {
        switch (depth) {
            case 8:
                return kNames[0];
            case 10:
                return kNames[1];
            case 16:
                return kNames[2];
            default:
                return kNames[3];
        }
    };
    // Sized for TIFF, the longest depth list. A format with more depths needs a larger array here,
    // or the loop below would write past its end.
    std::array<std::string_view, kTiffDepths.size()> labels{};
    std::optional<std::size_t> selected;
    // The dereference relies on the early return above: shown_depth is empty only for a format
    // without buttons.
    const std::uint8_t shown = *shown_depth(o.format, o.bit_depth);
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        labels[i] = name_of(buttons[i]);
        if (buttons[i] == shown) selected = i;
    }
    const auto clicked =
        choice_row("Bit depth", "exportBitDepth", std::span(labels.data(), buttons.size()), selected);
    o.bit_depth = clicked ? buttons[*clicked] : shown;
}

// The help toggle sits beside the text field, while the help itself is drawn after the row has
// ended, using the toggle state the row's function returns and the field's id.
void naming_row(formats::exports::ExportOptions& o) {
    std::uint32_t field_id = 0;
    const bool help = field("File name", [&] {
        // Narrows the gap between field and toggle. The push must be matched by the pop before the
        // function returns, or the style would leak into later widgets.
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(kExportGap, ImGui::GetStyle().ItemSpacing.y));
        field_id = file_rows::text("export-naming", "exportNaming", kNamingHint, o.naming,
                                   dialogs::import::tag_field_width());
        ImGui::SameLine();
        const bool open = dialogs::import::tag_toggle("exportNaming");
        ImGui::PopStyleVar();
        return open;
    });
    if (help) dialogs::import::tag_help("exportNaming", o.naming, field_id);
    dialogs::import::unknown_tags_warning(o.naming);
}

// Without a system folder chooser there is only the text field. With one, the field leaves room
// for the button: 400 pixels available, a button of 80 and spacing of 8 give a field of 312, and
// never less than 1.
void folder_row(shell::VelmoraApp& app, dialogs::exports::Export& d) {
    field("Folder", [&] {
        const bool chooser = shell::pick::available(app);
        const float button = file_rows::button_width("Choose…");
        const float spacing = ImGui::GetStyle().ItemSpacing.x;
        (void)file_rows::text(
            "export-folder", "exportFolder", "", d.dir,
            chooser ? std::max(1.0f, ImGui::GetContentRegionAvail().x - button - spacing) : 0.0f);
        if (!chooser) return;
        ImGui::SameLine();
        // The answer is not returned here. It lands in export_asks.folder, where export_body
        // collects it at the start of a frame.
        file_rows::choose_button(app, "exportChooseFolder",
                                 shell::PickRequest::folder(std::string(kit::i18n::tr("Choose…"))),
                                 long_ops(app).export_asks.folder);
    });
}

// The click is only noted inside the row and acted on afterwards, once the name field has been
// drawn and has taken this frame's typing.
void save_row(shell::VelmoraApp& app, dialogs::exports::Export& d) {
    bool save = false;
    field("Save preset", [&] {
        const float button = file_rows::button_width("Save");
        const float spacing = ImGui::GetStyle().ItemSpacing.x;
        (void)file_rows::text("export-preset-name", "exportPresetName", kit::i18n::tr("Preset name"),
                              d.preset_name,
                              std::max(1.0f, ImGui::GetContentRegionAvail().x - button - spacing));
        ImGui::SameLine();
        save = kit::widgets::text_button("exportSavePreset", "Save", false).clicked;
    });
    if (save) save_export_preset(app, d);
}

}  // namespace

// An empty span means the format has no depth choice. The spans point at constants of static
// lifetime, so callers may keep them.
std::span<const std::uint8_t> depth_buttons(ExportFormat format) {
    switch (format) {
        case ExportFormat::Png:
            return kPngDepths;
        case ExportFormat::Tiff:
            return kTiffDepths;
        case ExportFormat::Avif:
            return kAvifDepths;
        default:
            return {};
    }
}

// A stored depth counts only if the format offers it: 16 stays 16 for PNG, while for AVIF it gives
// 8, the first in its list.
std::optional<std::uint8_t> shown_depth(ExportFormat format, std::optional<std::uint8_t> stored_depth) {
    const auto buttons = depth_buttons(format);
    if (buttons.empty()) return std::nullopt;
    if (stored_depth && std::ranges::find(buttons, *stored_depth) != buttons.end()) return stored_depth;
    return buttons.front();
}

// Keeps the value where its unit stays the same and replaces it where it would be misread. From
// Long Edge 3000, Width keeps 3000, Percentage starts at 50, and going back to Long Edge gives
// 2048, not the earlier 3000.
void change_resize_mode(formats::exports::Resize& resize, ResizeMode mode) {
    if (mode == resize.mode) return;
    // The old mode is saved before being overwritten, because the last branch asks whether the
    // previous value was in pixels.
    const ResizeMode before = resize.mode;
    resize.mode = mode;
    if (mode == ResizeMode::Megapixels)
        resize.value = kMegapixelsStart;
    else if (mode == ResizeMode::Percent)
        resize.value = kPercentStart;
    else if (!pixel_mode(before))
        resize.value = kPixelsStart;
    // Width × Height also needs a height. A height of 0 counts as unset and copies the width, so
    // 2048 gives a 2048 by 2048 box; a height set earlier is kept.
    if (mode == ResizeMode::Dimensions && resize.height == 0)
        resize.height = stored<std::uint32_t>(resize.value);
}

// An empty selection is counted as one photo, so 0 and 1 both give "1 photo" and 5 gives "5
// photos".
std::string export_header(std::size_t selected) {
    const std::size_t n = std::max<std::size_t>(selected, 1);
    return fmt::format("{} photo{}", n, n >= 2 ? "s" : "");
}

// Replaces all options with those of the named preset, but not the folder or the typed preset
// name. Returns false before touching the dialog if the session can't supply the parameters.
bool apply_export_preset(shell::VelmoraApp& app, dialogs::exports::Export& d, std::string_view name) {
    json::Value query = json::Value::object();
    query.set("preset", std::string(name));
    auto params = app.session().export_params(query);
    if (!params) return false;
    d.options = formats::exports::ExportOptions::from_json(*params);
    // Splits the optionals into widget fields. A preset without resizing ticks "Full size" and
    // resets the hidden size to its default, and one without a limit sets the slider to 0.
    d.no_resize = !d.options.resize.has_value();
    d.resize = d.options.resize.value_or(formats::exports::Resize{});
    d.limit_kb = d.options.limit_kb.value_or(0);
    return true;
}

// Surrounding blanks are trimmed from the name, and a name of blanks alone does nothing. On
// failure the typed name stays in the field for another try; on success it is cleared.
void save_export_preset(shell::VelmoraApp& app, dialogs::exports::Export& d) {
    const std::string name(base::trim(d.preset_name));
    if (name.empty()) return;
    json::Value params = json::Value::object();
    params.set("name", name);
    // Built by the same conversion that confirm uses, so a saved preset and a direct export
    // describe the same settings.
    params.set("params", export_dialog_params(d.options, d.no_resize, d.resize, d.limit_kb));
    auto saved = app.run("export.savePreset", std::move(params));
    if (!saved) {
        app.toast_for(std::move(saved.error()), shell::kConfirmToastSeconds);
        return;
    }
    app.toast_for(kit::i18n::format("Saved export preset “{}”", name), shell::kConfirmToastSeconds);
    d.preset_name.clear();
}

// Ticking "Full size" hides the size controls without clearing them, so unticking brings back the
// earlier mode and value.
void export_size(bool& full_size, formats::exports::Resize& resize, std::uint16_t& ppi) {
    (void)file_rows::check("Full size", "check:exportFullSize", full_size);
    if (!full_size) {
        field("Resize to", [&] {
            ImGui::SetNextItemWidth(kModeWidth);
            const auto current = static_cast<std::size_t>(resize.mode);
            const std::string shown(kit::i18n::tr(kResizeModeLabels[current]));
            std::optional<ResizeMode> chosen;
            if (ImGui::BeginCombo("##exportResizeMode", shown.c_str())) {
                for (std::size_t i = 0; i < kResizeModeLabels.size(); ++i) {
                    const std::string label = fmt::format("{}##{}", kit::i18n::tr(kResizeModeLabels[i]), i);
                    if (ImGui::Selectable(label.c_str(), i == current)) chosen = static_cast<ResizeMode>(i);
                    kit::widgets::add(fmt::format("button:exportResizeMode-{}", i), last_rect());
                }
                ImGui::EndCombo();
            }
            kit::widgets::add(std::string_view("combo:exportResizeMode"), last_rect());
            if (chosen) change_resize_mode(resize, *chosen);
        });
        // Chosen after the combo has applied its change, so the range fits the new mode at once:
        // picking Percentage sets 50 and draws a slider from 1 to 400 in the same frame. For Width
        // × Height the shared value is the width.
        const develop::ControlSpec& value_spec = resize.mode == ResizeMode::Dimensions   ? kWidth
                                                 : resize.mode == ResizeMode::Megapixels ? kMegapixels
                                                 : resize.mode == ResizeMode::Percent    ? kPercent
                                                                                         : kPixels;
        if (const auto v = file_rows::slider(value_spec, static_cast<double>(resize.value)))
            resize.value = static_cast<float>(*v);
        if (resize.mode == ResizeMode::Dimensions) int_slider(kHeight, resize.height);
        (void)file_rows::check("Don't enlarge", "check:exportDontEnlarge", resize.dont_enlarge);
    }
    // Outside the condition, so the resolution can also be set for a full-size export.
    int_slider(kPpi, ppi);
}

void export_body(shell::VelmoraApp& app, dialogs::exports::Export& d, const kit::Tokens& tokens) {
    formats::exports::ExportOptions& o = d.options;
    auto& asks = long_ops(app).export_asks;
    // Taking the answer empties its slot, so a picked folder is applied once. Left in place, it
    // would overwrite whatever the user types in the folder field in later frames.
    if (auto folder = std::exchange(asks.folder, std::nullopt)) d.dir = std::move(*folder);
    std::optional<std::string> image = std::exchange(asks.image, std::nullopt);

    kit::widgets::paint::wrapped_text(export_header(app.session().selection().ids.size()), tokens.text_muted);
    preset_row(app, d);
    gap();
    const ExportFormat before = o.format;
    (void)choices("Format", "exportFormat", kFormats, o.format);
    // Clears the depth so the new format starts at its own default. Going from PNG at 8 to TIFF
    // gives 16; without the reset, 8 would stay because TIFF offers it too. This must come before
    // bit_depth_row, which fills the depth in again.
    if (o.format != before) o.bit_depth.reset();
    if (o.format == ExportFormat::Dng) kit::widgets::paint::wrapped_text(kDngNote, tokens.text_muted);
    if (o.format == ExportFormat::Original)
        kit::widgets::paint::wrapped_text(kOriginalNote, tokens.text_muted);
    bit_depth_row(o);
    // AVIF gets a fixed note in place of the color space buttons, and o.color_space keeps its
    // value for when another format is chosen.
    if (o.format == ExportFormat::Avif)
        kit::widgets::paint::wrapped_text(kit::i18n::tr("Color space: sRGB (AVIF)"), tokens.text_muted);
    else if (rendered(o.format))
        (void)choices("Color space", "exportColorSpace", kSpaces, o.color_space);
    if (o.format == ExportFormat::Jpeg || o.format == ExportFormat::Avif) int_slider(kQuality, o.quality);
    if (o.format == ExportFormat::Jpeg) int_slider(kLimit, d.limit_kb);
    if (rendered(o.format)) {
        export_size(d.no_resize, d.resize, o.ppi);
        (void)choices("Sharpen", "exportSharpen", kSharpen, o.sharpen);
        // With sharpening off the amount is hidden, but its setting is kept.
        if (o.sharpen != formats::exports::SharpenFor::None)
            (void)choices("Amount", "exportSharpenAmount", kAmounts, o.sharpen_amount);
        (void)choices("Metadata", "exportMetadata", kMetadata, o.metadata);
        if (o.metadata == formats::exports::MetadataPolicy::All ||
            o.metadata == formats::exports::MetadataPolicy::AllExceptCamera)
            (void)file_rows::check("Remove location info", "check:exportRemoveLocation", o.remove_location);
        // Hands over the image picked since the last frame, if there is one.
        watermark_section(app, o.watermark, std::move(image));
    }
    gap();
    if (o.format == ExportFormat::Tiff)
        (void)choices("Compression", "exportTiffCompression", kTiff, o.tiff_compression);
    if (o.format == ExportFormat::Dng)
        (void)choices("Compression", "exportDngCompression", kDng, o.dng_compression);
    if (o.format == ExportFormat::Dng && o.dng_compression == formats::exports::DngCompression::Deflate)
        kit::widgets::paint::wrapped_text(kDngZipNote, tokens.text_muted);
    naming_row(o);
    // The closing brace is left out of the search, so a tag that begins with "seq" and carries
    // more text before the brace also brings up the start number.
    if (o.naming.find("{seq") != std::string::npos) int_slider(kStart, o.start_number);
    folder_row(app, d);
    field("Subfolder", [&] {
        (void)file_rows::text("export-subfolder", "exportSubfolder", kit::i18n::tr("none"), o.subfolder,
                              0.0f);
    });
    (void)choices("If file exists", "exportConflict", kConflicts, o.conflict);
    gap();
    save_row(app, d);
}

}  // namespace vm::ui::dialogs::exports

namespace vm::ui::dialogs::exports {

// The reverse of the split in apply_export_preset, made on a copy so the dialog stays untouched.
// "Full size" drops the resize even though its fields still hold values; a limit of 0 becomes no
// limit, and 500 is passed on as 500.
formats::exports::ExportOptions export_dialog_options(const formats::exports::ExportOptions& options,
                                                      bool full_size, const formats::exports::Resize& resize,
                                                      std::uint32_t limit_kb) {
    formats::exports::ExportOptions copy = options;
    copy.resize = full_size ? std::nullopt : std::optional<formats::exports::Resize>(resize);
    copy.limit_kb = limit_kb != 0 ? std::optional<std::uint32_t>(limit_kb) : std::nullopt;
    return copy;
}

json::Value export_dialog_params(const formats::exports::ExportOptions& options, bool full_size,
                                 const formats::exports::Resize& resize, std::uint32_t limit_kb) {
    return formats::exports::ExportOptions::to_json(
        export_dialog_options(options, full_size, resize, limit_kb));
}

}  // namespace vm::ui::dialogs::exports

namespace vm::ui {

std::string dialogs::exports::Export::window_title() const {
    return "Export";
}

void dialogs::exports::Export::body(shell::VelmoraApp& app, dialogs::Flags&, const kit::Tokens& tokens) {
    dialogs::exports::export_body(app, *this, tokens);
}

// Exports the selection with the options edited, in the background.
dialogs::Answer dialogs::exports::Export::confirm(shell::VelmoraApp& app) const {
    engine::exports::ExportAsk ask;
    // Rebuilds the options from the separate fields, since options.resize and options.limit_kb are
    // not updated while the widgets are being edited.
    ask.options = dialogs::exports::export_dialog_options(options, no_resize, resize, limit_kb);
    ask.dir = dir;
    ask.background = true;
    return app.answer("app.export", dialogs::exports::export_asked(app, std::move(ask)));
}

}  // namespace vm::ui
