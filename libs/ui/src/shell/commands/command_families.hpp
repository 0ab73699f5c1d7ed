#pragma once
// The command families of the UI dispatcher and the parameter readers they share.

#include <optional>
#include <string>
#include <string_view>
#include <ui/shell/commands/ui_dispatch.hpp>
#include <utility>
#include <vector>

namespace vm::ui {
enum class RightPanel : std::uint8_t;
}

namespace vm::ui::menus::parts {

// Toasts of the view, display and panel commands last this long after the current frame.
inline constexpr double kToastSeconds = 1.4;

// A switch key: set or cleared by a JSON boolean; anything else (or nothing) toggles `current`.
bool switch_value(const json::Value& params, std::string_view key, bool current);
std::optional<double> number_param(const json::Value& params, std::string_view key);
std::optional<std::string> text_param(const json::Value& params, std::string_view key);
std::optional<std::uint64_t> id_param(const json::Value& params, std::string_view key);

// Each family answers NotUi for an id it does not hold.
UiAnswer view_command(VelmoraApp& app, std::string_view id, const json::Value& params);
UiAnswer display_command(VelmoraApp& app, std::string_view id, const json::Value& params);
UiAnswer panel_command(VelmoraApp& app, std::string_view id, const json::Value& params);
UiAnswer tool_command(VelmoraApp& app, std::string_view id, const json::Value& params);
UiAnswer dialog_command(VelmoraApp& app, std::string_view id, const json::Value& params);
UiAnswer import_command(VelmoraApp& app, std::string_view id, const json::Value& params);
UiAnswer pick_command(VelmoraApp& app, std::string_view id, const json::Value& params);
UiAnswer lightroom_command(VelmoraApp& app, std::string_view id, const json::Value& params);
UiAnswer preset_file_command(VelmoraApp& app, std::string_view id, const json::Value& params);

// The photo files a file dialog offers: the importable ones.
const std::vector<std::string>& photo_extensions();

UiAnswer merge_command(VelmoraApp& app, std::string_view id, const json::Value& params);

// The (label, value) rows of System Info, in their order; not translated.
std::vector<std::pair<std::string, std::string>> system_info(VelmoraApp& app);

// Shows or closes the right panel's tab `tab`, toasting "{title} On" or "{title} Off".
void panel(VelmoraApp& app, RightPanel tab, std::string_view title);

}  // namespace vm::ui::menus::parts
