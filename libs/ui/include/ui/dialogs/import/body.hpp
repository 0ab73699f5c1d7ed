#pragma once
// The content of the import dialog: the count line with Check All and Uncheck All, the file-type
// buttons, the scrolling grid of candidates with their thumbnails, ticks and badges, and the option
// rows with their hints, template help and example destination. The dialog host draws the window
// around it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vm::ui::shell {
class VelmoraApp;
}  // namespace vm::ui::shell

namespace vm::ui::dialogs::import {

struct ImportDialog;

// Layout of the candidate grid, in points.
inline constexpr float kThumbSize = 116.0f;
inline constexpr float kColumnPitch = 122.0f;
inline constexpr float kRowPitch = 142.0f;
inline constexpr float kGridFloor = 142.0f;
inline constexpr float kReservedBeforeMeasure = 360.0f;
inline constexpr std::size_t kNameLength = 18;

// One frame of the dialog's content; clicks change `dialog`.
void body(shell::VelmoraApp& app, ImportDialog& dialog);
// The label of the host's confirm button: "Import {n} Photos", or "Move …" when the originals move.
std::string confirm_label(const ImportDialog& dialog);
// What the count line tells of the candidates beside their number: the files the library already holds
// (by path or by content), the files that repeat another file of this import, and the unreadable ones.
struct HeaderCounts {
    std::size_t in_library = 0;
    std::size_t repeated = 0;
    std::size_t unreadable = 0;
    friend bool operator==(const HeaderCounts&, const HeaderCounts&) = default;
};
HeaderCounts header_counts(const ImportDialog& dialog);
// The lines of the dialog, in the current language: the count line, the number of files the library
// already holds, of those repeated within the import and of the unreadable ones, and the example
// destination.
std::string count_text(std::size_t found, std::size_t selected);
std::string already_text(std::size_t duplicates);
std::string repeated_text(std::size_t repeated);
std::string unreadable_text(std::size_t unreadable);
std::string example_text(std::string_view path);
// The host records where the body's content ended, in the scrolling child that holds it: the grid
// leaves the rows below it that much room.
void note_dialog_bottom(float y);

// Columns of a grid `width` points wide (at least 1).
std::size_t grid_columns(float width) noexcept;
// The height of the grid's scroll area for `available` points of height and the space kept below it
// (the measured content below the grid, or the first frame's reserve).
float grid_height(float available, float kept_below) noexcept;
// A candidate's name as the grid shows it (long names cut to 17 characters and "…").
std::string shown_name(std::string_view name);
// A candidate's size as its hover text shows it ("24.6 MB").
std::string shown_size(std::uint64_t bytes);
// The badge of candidate `index`, or empty.
std::string badge(shell::VelmoraApp& app, const ImportDialog& dialog, std::size_t index);

}  // namespace vm::ui::dialogs::import
