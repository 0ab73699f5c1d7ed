#include <catalog/model.hpp>
#include <engine/session.hpp>
#include <ui/dialogs/frame/dialog.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/commands/command_table.hpp>
#include <ui/shell/keys/keymap.hpp>
#include <ui/shell/long_ops.hpp>
#include <ui/shell/menus/menus.hpp>

namespace vm::ui::menus {
namespace {

constexpr std::size_t kMergeMinimum = 2;
constexpr std::size_t kCompareMinimum = 2;

bool starts_with(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool any_of(std::string_view id, std::initializer_list<std::string_view> ids) {
    for (const auto candidate : ids)
        if (id == candidate) return true;
    return false;
}

}  // namespace

std::vector<std::string> split_menu(std::string_view path) {
    std::vector<std::string> levels;
    if (path.empty()) return levels;
    while (true) {
        const auto cut = path.find('>');
        levels.emplace_back(path.substr(0, cut));
        if (cut == std::string_view::npos) return levels;
        path.remove_prefix(cut + 1);
    }
}

json::Value MenuEntry::to_value() const {
    json::Value v = json::Value::object();
    v.set("id", id);
    v.set("label", label);
    json::Value levels = json::Value::array();
    for (const auto& level : menu) levels.push_back(level);
    v.set("menu", std::move(levels));
    v.set("shortcut", shortcut ? json::Value(*shortcut) : json::Value());
    v.set("enabled", enabled);
    return v;
}

bool ui_enabled(VelmoraApp& app, std::string_view id) {
    engine::Session& session = app.session();
    const HostServices& host = app.services();
    const UiState& state = app.state();
    const bool active = session.active().has_value();
    if (id == "panel.close") return true;
    if (starts_with(id, "panel.") || starts_with(id, "tool.") || starts_with(id, "section.")) return active;
    if (any_of(id, {"app.export", "dialog.export", "dialog.rename", "dialog.captureTime",
                    "dialog.createPreset", "dialog.copySettings"}))
        return active;
    if (id == "dialog.pasteSettings") return active && session.settings_clipboard().has_value();
    // No export has been made in this session: the previous export's parameters are never held.
    if (id == "app.exportPrevious") return false;
    if (id == "photo.tagFromTracklog") return active && host.tracklog_chooser;
    if (id == "app.showInFinder") {
        if (!host.reveal || !active) return false;
        const auto photo = session.catalog().photo(*session.active());
        const auto* file = photo ? std::get_if<catalog::Source::File>(&photo->source.value) : nullptr;
        return file != nullptr && !file->path.empty();
    }
    if (id == "app.openLogFolder") return host.reveal && host.log_folder.has_value();
    if (any_of(id, {"app.newLibrary", "app.openLibrary", "file.addFolder"}))
        return host.library_chooser && !app.long_ops().lightroom;
    if (id == "file.backupLibrary") return static_cast<bool>(host.backup_hook);
    if (id == "file.restoreLibrary") return static_cast<bool>(host.restore_hook);
    if (id == "file.exportPresets") {
        for (const auto& preset : session.presets())
            if (!preset.builtin) return true;
        return false;
    }
    if (id == "file.exportCurvePresets") return !session.prefs().curve_presets.empty();
    if (id == "view.compare") return session.catalog().photos.size() >= kCompareMinimum;
    if (id == "compare.swap" || id == "compare.makeSelect") return state.view == ViewMode::compare;
    if (any_of(id, {"view.navigator", "view.infoOverlay", "view.fullScreenPreview"}))
        return active || state.fullscreen;
    if (starts_with(id, "dialog.merge") || (starts_with(id, "merge.") && ends_with(id, "Last")))
        return session.targets(json::Value::object()).size() >= kMergeMinimum &&
               !app.long_ops().merge.final_task;
    return true;
}

bool confirm_delete(VelmoraApp& app) {
    if (!app.state().settings.confirmDelete) return false;
    std::vector<std::uint64_t> ids;
    for (const catalog::PhotoId id : app.session().targets(json::Value::object())) ids.push_back(id.value);
    if (ids.empty()) return false;
    open_dialog(app.state(), Dialog{dialog::DeletePhotos{ids.size(), std::move(ids)}});
    return true;
}

std::optional<catalog::AlbumId> parent_param(const json::Value& params) {
    const json::Value* parent = params.find("parent");
    if (parent == nullptr || parent->kind() != json::Kind::U64) return std::nullopt;
    return catalog::AlbumId(parent->as_u64());
}

std::vector<MenuEntry> menu_entries(VelmoraApp& app) {
    const auto& keys = app.state().settings.keymap;
    std::vector<MenuEntry> entries;
    // The interface's rows first, then the engine's, both from the one table.
    const auto table = command_table();
    for (const engine::CommandSpec& spec : table) {
        if (spec.host == nullptr || spec.menu.empty()) continue;
        entries.push_back(MenuEntry{std::string(spec.name), std::string(spec.title),
                                    std::vector<std::string>(spec.menu.begin(), spec.menu.end()),
                                    keymap::shortcut_of(keys, spec.name), spec.host_enabled(app, spec.name)});
    }
    for (const engine::CommandSpec& spec : table) {
        if (spec.host != nullptr || spec.menu.empty()) continue;
        engine::CommandInfo info = spec.info(app.session());
        auto shortcut = keymap::shortcut_of(keys, info.id);
        entries.push_back(MenuEntry{std::move(info.id), std::move(info.label), std::move(info.menu),
                                    std::move(shortcut), info.enabled});
    }
    return entries;
}

json::Value entries_json(const std::vector<MenuEntry>& entries) {
    json::Value list = json::Value::array();
    for (const auto& entry : entries) list.push_back(entry.to_value());
    return list;
}

}  // namespace vm::ui::menus
