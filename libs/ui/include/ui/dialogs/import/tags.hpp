#pragma once
// Help with typing name and folder templates: the Tags toggle beside a template field and the width
// that leaves room for it, the tag help panel whose tags are inserted at the field's cursor, the line
// naming the tags the naming rules do not know, and the import dialog's example destination.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vm::ui::shell {
class VelmoraApp;
}  // namespace vm::ui::shell

namespace vm::ui::dialogs::import {

struct ImportDialog;

// Draws the Tags toggle ("button:{key}Tags"); whether the tag help of `key` is open after this frame.
bool tag_toggle(std::string_view key);
// The width a template field gets so that the Tags toggle still fits on its line.
float tag_field_width();
// The same for a line `available` points wide, an item spacing and the "Tags" label's width.
float tag_field_width_for(float available, float spacing, float label_width) noexcept;
// The tag help of `key`; a click on a tag inserts it into `text` at the cursor of field `field_id`.
void tag_help(std::string_view key, std::string& text, std::uint32_t field_id);
// Inserts `tag` at the cursor of field `field_id` (replacing its selection; at the end when the field
// has no cursor), puts the cursor behind it and gives the field the keyboard.
void insert_at_cursor(std::uint32_t field_id, std::string& text, std::string_view tag);
// One warning line listing the unknown tags of `text`; nothing when there are none.
void unknown_tags_warning(std::string_view text);
// The unknown-tag line's text in the current language, or nothing.
std::optional<std::string> unknown_tags_text(std::string_view text);
// Where the first file of the import would go with the dialog's choices, or nothing.
std::optional<std::string> example_destination(shell::VelmoraApp& app, const ImportDialog& dialog);

// Whether the field `field_id` was given the keyboard by an insertion; asked (and cleared) by the
// field before it is drawn.
bool take_focus_request(std::uint32_t field_id);

}  // namespace vm::ui::dialogs::import
