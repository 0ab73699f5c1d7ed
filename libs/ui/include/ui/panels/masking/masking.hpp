#pragma once
// The Masking panel: the new-mask tiles, the mask list with its overlay options, the selected mask's
// components with their menus and range controls, the brush settings and the mask's adjustment
// sliders, and the starts of the AI selections that need the user's input. The panel changes masks
// only through commands run by `VelmoraApp::run`; it writes UI state values directly.

#include <base/expected.hpp>
#include <catalog/ids.hpp>
#include <cstdint>
#include <json/value.hpp>
#include <string>
#include <string_view>

namespace vm::develop {
struct LocalAdjustments;
}  // namespace vm::develop

namespace vm::ui::shell {
class VelmoraApp;
}  // namespace vm::ui::shell

namespace vm::ui::panels::masking {

// The whole card for the masks of `photo`, once per frame.
void show(shell::VelmoraApp& app, catalog::PhotoId photo);

// The entries of the menu that adds a component to the selected mask with `op` ("add", "subtract"
// or "intersect"); drawn inside an open pop-up.
void component_menu(shell::VelmoraApp& app, std::string_view op);

// The right-click menu of the component at `index` of mask `mask` named `name` (shown name) in a mask
// of `count` components; drawn inside an open pop-up.
void component_row_menu(shell::VelmoraApp& app, std::uint32_t mask, std::size_t index, std::string_view name,
                        std::size_t count);

// One menu entry showing `label` unchanged, greyed and inert unless `enabled`; a click runs
// `command` with `params` and closes the menu.
void mask_menu(shell::VelmoraApp& app, std::string_view label, bool enabled, std::string_view command,
               json::Value params);

// The adjustment stored under `key` in the JSON form of `adjustments`; 0 when absent or not a number.
double local_get(const develop::LocalAdjustments& adjustments, std::string_view key);

// The AI selection starts. `op` is "new" (a new mask) or a combination of the selected mask.
void start_object(shell::VelmoraApp& app, std::string_view op);
void start_describe(shell::VelmoraApp& app, std::string_view op);
// Resumes an action parked with the model download offer: an object selection runs its command and
// arms the object tool (no toast); a described selection only opens the describe field.
base::expected<json::Value, std::string> begin_ai(shell::VelmoraApp& app, std::string_view kind,
                                                  std::string_view op);
// The describe field, when it is open for the new-mask section (`new_mask`) or the selected mask.
void describe_field(shell::VelmoraApp& app, bool new_mask);

// Opens the model download offer with the action (`kind`, `op`) parked in it.
void offer_sam_download(shell::VelmoraApp& app, std::string_view kind, std::string_view op);
// Shows an AI selection's error as a toast, or offers the download when the model is missing.
void ai_error(shell::VelmoraApp& app, std::string_view error, std::string_view kind, std::string_view op);

}  // namespace vm::ui::panels::masking
