// What the program asks of the desktop: native file dialogs through `zenity`, web addresses and
// files through `xdg-open`, files in a chosen installed application. Every program is started by
// argument vector, never through a shell.
#pragma once

#include <base/channel.hpp>
#include <base/expected.hpp>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vm::app::host {

// A file-dialog request: what to pick, with an optional title, filter and default file name.
struct PickRequest {
    enum class Kind : std::uint8_t { Files, File, Folder, Save };
    Kind kind = Kind::File;
    std::optional<std::string> title;
    std::optional<std::pair<std::string, std::vector<std::string>>> filter;  // name, extensions
    std::optional<std::string> file_name;
};

// The extensions a filter holds: leading dots removed, lower-cased, empty ones and repeats dropped.
std::vector<std::string> dialog_extensions(const std::vector<std::string>& extensions);

// A glob that matches `*.ext` whatever the letter case ("*.[jJ][pP][gG]").
std::string case_blind_glob(std::string_view extension);

// The argument vector of the `zenity` file selection for `request` (the program name first).
std::vector<std::string> zenity_arguments(const PickRequest& request);

// The chosen paths from `zenity`'s output (one per line; bytes that are not UTF-8 replaced).
std::vector<std::string> chosen_paths(std::string_view output);

// Runs the dialog on a "file-dialog" thread of its own and sends the chosen paths (an empty list when
// cancelled or when `zenity` is missing), then calls `repaint`. The error when no thread can start.
base::expected<base::Receiver<std::vector<std::string>>, std::string> pick(PickRequest request,
                                                                           std::function<void()> repaint);

// Raises the windows of the file dialogs `pick` has open above the other windows.
void raise_dialogs();

namespace detail {
// Test seam: runs on the "file-dialog" thread before the dialog starts, with its request (a throw there
// stands for a fault in the dialog's work). An empty function removes it.
void set_before_dialog(std::function<void(const PickRequest&)> hook);
}  // namespace detail

// Opens an "https://" address in the browser; any other address gives "only https links are opened"
// and starts nothing.
std::optional<std::string> open_url(std::string_view address);

// Opens the folder that holds `path` in the file browser.
std::optional<std::string> reveal(const std::string& path);

// Opens `path` in the installed desktop application `application` (a desktop entry name such as
// "gimp" or "org.gimp.GIMP"), or in its default application when `application` is blank. Only an
// application with a desktop entry in the data folders is started: "no installed application `{}`".
std::optional<std::string> open_with(const std::string& path, std::string_view application);

// The desktop entry file of `application` in the folders of XDG_DATA_HOME and XDG_DATA_DIRS, if any.
std::optional<std::string> desktop_entry(std::string_view application);

}  // namespace vm::app::host
