#pragma once
// The option rows of the import dialog: each row's label, its widget, the values it offers and what a
// change writes into the dialog record, with the names its widgets register for automation.

#include <cstdint>
#include <string>
#include <string_view>

namespace vm::ui::shell {
class VelmoraApp;
}  // namespace vm::ui::shell

namespace vm::ui::dialogs::import {

struct ImportDialog;

// A one-line text field editing `text`, `width` points wide (0: the rest of the line), registered as
// "field:{name}"; its toolkit id.
std::uint32_t text_field(std::string_view id, std::string_view name, std::string_view hint, std::string& text,
                         float width);

// The rows, in the order the dialog lays them out. The two template rows answer whether their tag help
// is open; `field_id` receives the template field's toolkit id.
void source_row(shell::VelmoraApp& app, const ImportDialog& dialog);
void transfer_row(shell::VelmoraApp& app, ImportDialog& dialog);
void destination_row(shell::VelmoraApp& app, ImportDialog& dialog);
void folders_row(ImportDialog& dialog);
bool template_row(ImportDialog& dialog, std::uint32_t& field_id);
void raw_row(ImportDialog& dialog);
bool rename_row(ImportDialog& dialog, std::uint32_t& field_id);
void on_deleted_row(ImportDialog& dialog);
void album_row(shell::VelmoraApp& app, ImportDialog& dialog);
void preset_row(shell::VelmoraApp& app, ImportDialog& dialog);
// Drawn only when the library has metadata presets; answers whether it was drawn.
bool metadata_row(shell::VelmoraApp& app, ImportDialog& dialog);
void keywords_row(ImportDialog& dialog);

// The folder template "Custom template…" starts with.
inline constexpr std::string_view kDefaultFolderTemplate = "{date:%Y}/{date:%Y%m%d}";

}  // namespace vm::ui::dialogs::import
