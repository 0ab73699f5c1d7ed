/*
 * Holds small helpers for turning dialog values into JSON and for noting which album the sidebar
 * should reveal, and passes a confirm on to the dialog itself.
 */
#include <ui/dialogs/frame/dialog.hpp>
#include <ui/dialogs/frame/dialogs.hpp>
#include <ui/shell/app.hpp>
#include <ui/views/left/sidebar_state.hpp>

namespace vm::ui::dialogs {

// On failure an earlier reveal request is left untouched; a success without an unsigned "id"
// clears it. The result is passed through unchanged.
base::expected<json::Value, std::string> revealing(shell::VelmoraApp& app,
                                                   base::expected<json::Value, std::string> result) {
    if (result) {
        const json::Value* id = result->find("id");
        views::left::sidebar_state(app).album_to_reveal =
            id != nullptr && id->kind() == json::Kind::U64
                ? std::optional<catalog::AlbumId>(catalog::AlbumId(id->as_u64()))
                : std::nullopt;
    }
    return result;
}

json::Value text_list(const std::vector<std::string>& texts) {
    json::Value out = json::Value::array();
    for (const auto& text : texts) out.push_back(json::Value(text));
    return out;
}

// No album becomes an explicit JSON null.
json::Value album_or_null(const std::optional<catalog::AlbumId>& id) {
    return id ? json::Value(id->value) : json::Value();
}

base::expected<json::Value, std::string> confirm_dialog(shell::VelmoraApp& app, Dialog& dialog) {
    return dialog.confirm(app);
}

}  // namespace vm::ui::dialogs
