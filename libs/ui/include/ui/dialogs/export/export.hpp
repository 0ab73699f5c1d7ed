#pragma once
// The Export dialog, its kind and body: format with its bit depth, colour space, quality and file-size limit,
// size, sharpening, metadata, the watermark rows, compression, naming, folder and subfolder, what to
// do with existing files, and presets applied and saved. It edits the dialog's working copy only;
// the frame's OK runs "app.export" in the background with what it holds.

#include <cstddef>
#include <cstdint>
#include <formats/export/options.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <ui/dialogs/frame/kind_traits.hpp>

namespace vm::json {
class Value;
}

namespace vm::ui::dialogs::exports {

// The export options being edited; the resize is kept apart so that switching resizing off and on
// keeps it; `limit_kb` 0 is no limit.
struct Export {
    formats::exports::ExportOptions options;
    std::string preset_name;
    std::string dir;
    formats::exports::Resize resize;
    std::uint32_t limit_kb = 0;
    bool no_resize = false;
    static constexpr dialogs::OnError kOnError = dialogs::OnError::Toast;
    std::string window_title() const;
    void body(shell::VelmoraApp& app, dialogs::Flags& flags, const kit::Tokens& tokens);
    Answer confirm(shell::VelmoraApp& app) const;
    friend bool operator==(const Export&, const Export&) = default;
};

}  // namespace vm::ui::dialogs::exports

namespace vm::ui::dialogs::exports {

// The export options of the Export dialog: `options` with no size when `full_size`, else `resize`, and
// the file-size limit `limit_kb` (0: none); and the same written as `ExportOptions::to_json` writes them.
formats::exports::ExportOptions export_dialog_options(const formats::exports::ExportOptions& options,
                                                      bool full_size, const formats::exports::Resize& resize,
                                                      std::uint32_t limit_kb);
json::Value export_dialog_params(const formats::exports::ExportOptions& options, bool full_size,
                                 const formats::exports::Resize& resize, std::uint32_t limit_kb);

// The Bit depth buttons' values of a format in button order; empty when the format has no such row.
std::span<const std::uint8_t> depth_buttons(formats::exports::ExportFormat format);
// The depth shown (and stored) for a format: `stored` when it is one of the format's buttons, else the
// first button's; none for a format without the row.
std::optional<std::uint8_t> shown_depth(formats::exports::ExportFormat format,
                                        std::optional<std::uint8_t> stored);

// A new resize mode chosen from the menu: Megapixels starts at 12, Percentage at 50, a pixel mode keeps
// the value of a pixel mode and starts at 2048 after another; Width × Height with no height takes the
// value as its height.
void change_resize_mode(formats::exports::Resize& resize, formats::exports::ResizeMode mode);

// The muted header: "{} photo{}" for the selected photos, counting at least 1.
std::string export_header(std::size_t selected);

// Applies the preset `name` to the dialog (options replaced whole, size and limit taken apart);
// false, and nothing changed, when the preset cannot be read.
bool apply_export_preset(shell::VelmoraApp& app, dialogs::exports::Export& d, std::string_view name);

// Saves the dialog's settings as the preset `name` (trimmed; a blank name does nothing), with a toast
// either way; the name field is emptied once saved.
void save_export_preset(shell::VelmoraApp& app, dialogs::exports::Export& d);

// The size section: Full size, the resize mode with its sliders and Don't enlarge, and the resolution.
void export_size(bool& full_size, formats::exports::Resize& resize, std::uint16_t& ppi);

void export_body(shell::VelmoraApp& app, dialogs::exports::Export& d, const kit::Tokens& tokens);

}  // namespace vm::ui::dialogs::exports
