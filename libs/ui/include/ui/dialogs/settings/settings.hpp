#pragma once
// The settings window, its kind and body, and its row helpers. Every control writes the value it shows at
// once: a field of the UI state or of its app settings, or a library preference through a command run by
// `VelmoraApp::run`. Nothing waits for the window's Close button.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <ui/dialogs/frame/kind_traits.hpp>
#include <ui/kit/theme.hpp>
#include <utility>
#include <variant>
#include <vector>

namespace vm::catalog {
struct Photo;
}
namespace vm::engine {
struct ImportDefaults;
}

namespace vm::ui::shell {
struct UiState;
}  // namespace vm::ui::shell

namespace vm::ui::dialogs::settings {

struct Settings {
    std::string tab;
    dialogs::ButtonRow buttons() const;
    std::string window_title() const;
    void body(shell::VelmoraApp& app, dialogs::Flags& flags, const kit::Tokens& tokens);
    Answer confirm(shell::VelmoraApp& app) const;
    friend bool operator==(const Settings&, const Settings&) = default;
};

}  // namespace vm::ui::dialogs::settings

namespace vm::ui::dialogs::settings {

// The tab keys in the order of the tab bar, with their English labels.
struct Tab {
    std::string_view key;
    std::string_view label;
};
std::span<const Tab> tabs() noexcept;

// The window's body for one frame; `tab` is the dialog's tab key, which the tab bar may change. A key
// that names no tab draws the General tab with no tab button selected.
void body(shell::VelmoraApp& app, std::string& tab);

// One row: a 150-point label cell (the label translated, blank when empty), then `content`'s controls
// 4 points apart.
void row(std::string_view label, const kit::Tokens& tokens, const std::function<void()>& content);
void heading(const kit::Tokens& tokens, std::string_view text);
void hint(const kit::Tokens& tokens, std::string_view text);
// A hint already in the interface language (its key names are still written as this system names keys).
void hint_shown(const kit::Tokens& tokens, std::string_view shown);
// A checkbox registered as "check:{id}"; true in the frame the user changed `flag`.
bool check(std::string_view id, bool& flag, std::string_view label);

// A choice's value: a number or a text.
using ChoiceValue = std::variant<std::uint32_t, std::string>;
struct Choice {
    ChoiceValue value;
    std::string label;  // English, translated when drawn
};
// One text button per choice, registered as "button:{prefix}-{i}", the one equal to `value` selected.
// A click on another choice stores its value and returns true.
bool choices(std::string_view prefix, std::span<const Choice> list, ChoiceValue& value);
// The same over a number.
bool choices(std::string_view prefix, std::span<const Choice> list, std::uint32_t& value);

// A plain button registered as "button:{id}", greyed and unclickable when not `enabled`.
bool button(std::string_view id, std::string_view label, bool enabled);

// --- Performance tab helpers.
// The cache size button shown for the stored cacheMb: a power of two from 512 to 8192, else 2048.
std::uint32_t shown_cache_mb(std::uint32_t stored) noexcept;
// The hint naming the GPU's state, in the interface's current language.
std::string gpu_hint(bool available, const std::optional<std::string>& adapter,
                     const std::optional<std::string>& reason);
// The automatic memory choice's label for a default budget of `mb` mebibytes.
std::string automatic_memory_label(std::uint64_t mb);

// --- Smart-preview folder section (the end of the Performance tab).
// What the section was told by "library.smartPreviewsLocation" without parameters.
struct SmartLocation {
    std::string path;
    bool custom = false;
    bool available = true;
    std::uint64_t count = 0;
    std::uint64_t bytes = 0;
};
// The count-and-size hint ("{} smart preview{} · {:.1} MB"), in the current language.
std::string smart_count_hint(std::uint64_t count, std::uint64_t bytes);
// The toast after a change of folder: `existing` is "move", "leave" or "discard"; `handled` the
// answer's number when it is one above 0; `failed` the length of its failure list.
std::string smart_moved_toast(std::string_view existing, std::optional<std::uint64_t> handled,
                              std::size_t failed);
// The section; `now` is the toolkit clock in seconds. The location is asked at most every 2 seconds.
void smart_previews(shell::VelmoraApp& app, const kit::Tokens& tokens, double now);

// --- Import tab.
// The cameras of the catalog's raw photos (by ascending id) and of the per-camera entries, sorted by
// lower-case form, names equal apart from ASCII case given once (the first in sorted order).
std::vector<std::string> cameras(std::span<const catalog::Photo* const> photos,
                                 const engine::ImportDefaults& defaults);
std::vector<std::string> cameras(shell::VelmoraApp& app);
// The develop-preset chooser registered as "combo:{id}": nothing unless the user picked a different
// value this frame, else the new choice (none, or a preset id).
std::optional<std::optional<std::string>> preset_combo(shell::VelmoraApp& app, std::string_view id,
                                                       const std::optional<std::string>& current,
                                                       std::string_view none_label);

}  // namespace vm::ui::dialogs::settings
