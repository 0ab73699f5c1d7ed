#include <fmt/format.h>

#include <algorithm>
#include <base/utf8.hpp>
#include <cstdlib>
#include <engine/export/batch.hpp>
#include <engine/export/prepare.hpp>
#include <engine/library.hpp>
#include <engine/session.hpp>
#include <ui/dialogs/export/export_active.hpp>
#include <ui/dialogs/export/export_task.hpp>
#include <ui/shell/app.hpp>
#include <vector>

namespace vm::ui::control {

namespace {

namespace exports = engine::exports;
using catalog::PhotoId;

constexpr std::string_view kExportsFolder = "Pictures/Kestrane Ruzidav Exports";

const std::string* text_of(const json::Value& params, std::string_view key) {
    const json::Value* v = params.find(key);
    return v != nullptr && v->is_string() ? &v->as_string() : nullptr;
}

std::vector<PhotoId> chosen_photos(engine::Session& session, const json::Value& params) {
    std::vector<PhotoId> ids;
    if (const json::Value* list = params.find("ids"); list != nullptr && list->is_array()) {
        for (const json::Value& entry : list->as_array()) {
            if (entry.kind() == json::Kind::U64) ids.push_back(PhotoId{entry.as_u64()});
            if (entry.kind() == json::Kind::I64 && entry.as_i64() >= 0)
                ids.push_back(PhotoId{static_cast<std::uint64_t>(entry.as_i64())});
        }
        return ids;
    }
    const std::vector<PhotoId>& selected = session.selection().ids;
    if (!selected.empty()) {
        const auto visible = session.visible();
        if (visible)
            for (const PhotoId id : *visible)
                if (session.selection().contains(id)) ids.push_back(id);
        for (const PhotoId id : selected)
            if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
        return ids;
    }
    if (const auto active = session.active()) ids.push_back(*active);
    return ids;
}

std::string output_folder(const engine::Session& session, const json::Value& params) {
    if (const std::string* dir = text_of(params, "dir")) return std::string(base::trim(*dir));
    if (session.prefs().last_export)
        if (const std::string* dir = text_of(*session.prefs().last_export, "dir");
            dir && !base::trim(*dir).empty())
            return std::string(base::trim(*dir));
    return default_export_dir();
}

}  // namespace

std::string default_export_dir() {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') return {};
    std::string_view base(home);
    while (base.size() > 1 && base.back() == '/') base.remove_suffix(1);
    return base::utf8_lossy(fmt::format("{}/{}", base, kExportsFolder));
}

base::expected<json::Value, std::string> export_active(VelmoraApp& app, const json::Value& params) {
    engine::Session& session = app.session();
    auto effective = session.export_params(params);
    if (!effective) return base::unexpected(std::move(effective.error()));
    auto options = exports::ExportOptions::from_params(*effective);
    if (!options) return base::unexpected(options.error().to_string());
    const std::string* path = text_of(*effective, "path");
    if (path != nullptr && effective->find("format") == nullptr) {
        const auto dot = path->rfind('.');
        const std::string_view extension =
            dot == std::string::npos ? std::string_view() : std::string_view(*path).substr(dot + 1);
        if (const auto format = exports::parse_format(extension)) options->format = *format;
    }
    const std::vector<PhotoId> ids = chosen_photos(session, *effective);
    if (ids.empty()) return base::unexpected<std::string>("no photo selected");
    std::optional<std::string> exact;
    if (path != nullptr && !base::trim(*path).empty()) exact = *path;
    const std::string folder = output_folder(session, *effective);
    if (!exact && folder.empty()) return base::unexpected<std::string>("Choose an export folder first.");
    const json::Value* background = effective->find("background");
    const bool in_background = background != nullptr && background->is_bool() && background->as_bool();
    exports::Destination destination{folder, exact, std::nullopt};
    if (session.library() && session.library()->on_disk) destination.library = session.library()->dir;
    json::Value out;
    if (in_background && app.services().write_file) {
        auto prepared = exports::prepare_batch(session, ids, *options);
        if (!prepared) return base::unexpected(std::move(prepared.error()));
        auto started = export_task::start(app, std::move(*prepared), *options, std::move(destination));
        if (!started) return base::unexpected(std::move(started.error()));
        out = std::move(*started);
    } else {
        if (!app.services().write_file) return base::unexpected<std::string>("no writer");
        auto files = exports::export_batch(session, ids, *options, destination, app.services().write_file,
                                           exports::path_exists);
        if (!files) return base::unexpected(std::move(files.error()));
        out = json::Value::object();
        json::Value list = json::Value::array();
        for (json::Value& file : *files) list.push_back(std::move(file));
        out.set("files", std::move(list));
    }

    json::Value remembered = std::move(*effective);
    if (remembered.is_object()) {
        remembered.as_object().erase("ids");
        remembered.as_object().erase("path");
        remembered.set("dir", folder);
    }
    // The export is done: a preferences file that cannot be written is no failure.
    (void)session.remember_export(std::move(remembered));
    return out;
}

}  // namespace vm::ui::control
