#pragma once
// Confirming the open dialog (each kind's own `confirm`), and what the kinds' confirms share.

#include <base/expected.hpp>
#include <catalog/ids.hpp>
#include <json/value.hpp>
#include <optional>
#include <string>
#include <vector>

namespace vm::ui::shell {
class VelmoraApp;
}  // namespace vm::ui::shell

namespace vm::ui::dialogs {

class Dialog;

// Carries out the confirm action of `dialog` (the working copy) through `VelmoraApp::run`: the
// command's result, or its error text. Kinds that only show something succeed with null.
base::expected<json::Value, std::string> confirm_dialog(shell::VelmoraApp& app, dialogs::Dialog& dialog);

// `result` as it is; a successful result's numeric "id" is the album the sidebar reveals, and any other
// success reveals none.
base::expected<json::Value, std::string> revealing(shell::VelmoraApp& app,
                                                   base::expected<json::Value, std::string> result);

// The texts as a JSON array, in their order.
json::Value text_list(const std::vector<std::string>& texts);

// The album's id, or null.
json::Value album_or_null(const std::optional<catalog::AlbumId>& id);

}  // namespace vm::ui::dialogs
