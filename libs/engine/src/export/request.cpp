#include <algorithm>
#include <base/utf8.hpp>
#include <engine/export/request.hpp>
#include <engine/session/id_list.hpp>
#include <engine/session/library.hpp>
#include <engine/session/session.hpp>

#include "session/open_library.hpp"

namespace vm::engine::exports {

using formats::exports::ExportOptions;
using formats::exports::parse_format;

namespace {

using catalog::PhotoId;

// The command whose parameters these are, as its errors name it.
constexpr std::string_view kExportName = "app.export";

const std::string* param_text(const json::Value& params, std::string_view key) {
    const json::Value* v = params.find(key);
    return v != nullptr && v->is_string() ? &v->as_string() : nullptr;
}

std::vector<PhotoId> chosen_photos(Session& session, const json::Value& params) {
    std::vector<PhotoId> ids;
    if (const json::Value* list = params.find("ids"); list != nullptr && list->is_array())
        return photo_ids(*list);  // each photo is exported once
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

std::string request_folder(const Session& session, const json::Value& params,
                           std::string_view default_folder) {
    if (const std::string* dir = param_text(params, "dir")) return std::string(base::trim(*dir));
    if (session.prefs().last_export)
        if (const std::string* dir = param_text(*session.prefs().last_export, "dir");
            dir && !base::trim(*dir).empty())
            return std::string(base::trim(*dir));
    return std::string(default_folder);
}

}  // namespace

base::expected<ExportRequest, std::string> ExportRequest::from_params(Session& session,
                                                                      const json::Value& params,
                                                                      std::string_view default_folder) {
    auto effective = session.export_params(params);
    if (!effective) return base::unexpected(std::move(effective.error()));
    auto options = ExportOptions::from_params(*effective);
    if (!options)
        return base::unexpected(
            EngineError::invalid_params(std::string(kExportName), options.error()).to_string());
    const std::string* path = param_text(*effective, "path");
    if (path != nullptr && effective->find("format") == nullptr) {
        const auto dot = path->rfind('.');
        const std::string_view extension =
            dot == std::string::npos ? std::string_view() : std::string_view(*path).substr(dot + 1);
        if (const auto format = parse_format(extension)) options->format = *format;
    }
    ExportRequest request;
    request.options = std::move(*options);
    request.ids = chosen_photos(session, *effective);
    if (request.ids.empty()) return base::unexpected<std::string>("no photo selected");
    std::optional<std::string> exact;
    if (path != nullptr && !base::trim(*path).empty()) exact = *path;
    // An exact file that could not be written is refused before anything is rendered.
    if (exact)
        if (auto allowed = session.check_write_target(*exact); !allowed)
            return base::unexpected(std::move(allowed.error()));
    const std::string folder = request_folder(session, *effective, default_folder);
    if (!exact && folder.empty()) return base::unexpected<std::string>("Choose an export folder first.");
    const json::Value* background = effective->find("background");
    request.background = background != nullptr && background->is_bool() && background->as_bool();
    request.destination = Destination{folder, std::move(exact), std::nullopt};
    if (session.library_on_disk()) request.destination.library = OpenLibrary{session}.dir();
    request.remembered = std::move(*effective);
    if (request.remembered.is_object()) {
        request.remembered.as_object().erase("ids");
        request.remembered.as_object().erase("path");
        request.remembered.set("dir", folder);
    }
    return request;
}

}  // namespace vm::engine::exports
