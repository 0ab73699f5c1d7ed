#pragma once
// The notices window and the quit guard. Queued notices (start-up problems, a settings file that cannot
// be saved, library warnings, an export that left photos out) are shown one at a time under the title of
// their kind, each acknowledged with "OK". Before the program may close, unsaved library changes are
// written once more; when that still fails the user is asked "Quit with unsaved changes?" with the count
// and the error, and chooses to retry, quit or cancel.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <ui/shell/notice.hpp>

namespace vm::ui::shell {
class VelmoraApp;
}  // namespace vm::ui::shell

namespace vm::ui::dialogs::notices {

struct Button {
    std::string_view id;     // registered as "button:{id}"
    std::string_view label;  // English, translated when drawn
};

// A modal window over a dim layer that takes every click: `title` (English, translated) and `id`,
// `body` as it is, one button per entry. Answers the index of the button clicked in this frame.
std::optional<std::size_t> window(std::string_view id, std::string_view title, std::string_view body,
                                  std::span<const Button> buttons);

// Appends the library warnings produced since the last call to the notice queue.
void logic(shell::VelmoraApp& app);
// The notices window's title for a notice of `kind`, in English (translated when drawn): "Export
// incomplete" for an export that left photos out, "Settings file problem" for the app settings file, …
std::string_view title(shell::NoticeKind kind);
// Draws the quit guard while it is up, else the oldest notice under its kind's title.
void show(shell::VelmoraApp& app);
// Whether the program may quit now: "Quit Anyway" was chosen, or nothing is unsaved, or a last attempt
// to save wrote everything. Otherwise the quit guard's text is set and the answer is false.
bool may_close(shell::VelmoraApp& app);

// The quit guard's text in the interface language: `count` changes held only in memory, `error` the
// last failed write.
std::string quit_message(std::size_t count, std::string_view error);

}  // namespace vm::ui::dialogs::notices
