/*
 * Builds a checked export request, either from a command's JSON parameters or from an already
 * typed ask. Both ways end in one shared step that picks the photos, checks an exact target file,
 * settles the folder and prepares the parameters to be remembered as the last export. Nothing is
 * rendered or written here, so a refusal costs little.
 */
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

// A value of another type counts as absent. The pointer leads into `params` and is good only while
// that value stays in place.
const std::string* param_text(const json::Value& params, std::string_view key) {
    const json::Value* v = params.find(key);
    return v != nullptr && v->is_string() ? &v->as_string() : nullptr;
}

// A given list is taken as it is, even when empty, which the caller then refuses. Otherwise the
// selection is used, and the active photo only when nothing is selected. Selected photos come in
// the order of the view, then those the view doesn't show: with A B C D visible and D, X, B
// selected, the result is B, D, X.
std::vector<PhotoId> chosen_photos(Session& session, const std::optional<std::vector<PhotoId>>& given) {
    if (given) return *given;
    std::vector<PhotoId> ids;
    const std::vector<PhotoId>& selected = session.selection().ids;
    if (!selected.empty()) {
        // If the visible list can't be had, the loop below still adds the selected photos, in
        // selection order.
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

// The given folder wins, then that of the last export, then the default. A given but blank folder
// returns an empty string and does not fall back, while a blank remembered one is passed over.
std::string request_folder(const Session& session, const std::optional<std::string>& dir,
                           std::string_view default_folder) {
    if (dir) return std::string(base::trim(*dir));
    if (session.prefs().last_export)
        if (const std::string* last = param_text(*session.prefs().last_export, "dir");
            last && !base::trim(*last).empty())
            return std::string(base::trim(*last));
    return std::string(default_folder);
}

// The request of `ask`, its options checked by the caller, keeping `remembered` (without "ids" and "path",
// with the folder used) as the last export.
base::expected<ExportRequest, std::string> request_of(Session& session, ExportAsk ask,
                                                      std::string_view default_folder,
                                                      json::Value remembered) {
    ExportRequest request;
    request.options = std::move(ask.options);
    request.ids = chosen_photos(session, ask.ids);
    if (request.ids.empty()) return base::unexpected<std::string>("no photo selected");
    std::optional<std::string> exact;
    // A blank path counts as none, so the export goes to the folder.
    if (ask.path && !base::trim(*ask.path).empty()) exact = std::move(ask.path);
    // An exact file that could not be written is refused before anything is rendered.
    if (exact)
        if (auto allowed = session.check_write_target(*exact); !allowed)
            return base::unexpected(std::move(allowed.error()));
    const std::string folder = request_folder(session, ask.dir, default_folder);
    // The folder may stay empty when an exact file is given, since the target is then known
    // without it.
    if (!exact && folder.empty()) return base::unexpected<std::string>("Choose an export folder first.");
    request.background = ask.background;
    request.destination = Destination{folder, std::move(exact), std::nullopt};
    if (session.library_on_disk()) request.destination.library = OpenLibrary{session}.dir();
    request.remembered = std::move(remembered);
    // The photos and the exact file belong to this one export and are dropped, so repeating the
    // last export doesn't aim at them again. The folder actually used is stored, even if it came
    // from the default.
    if (request.remembered.is_object()) {
        request.remembered.as_object().erase("ids");
        request.remembered.as_object().erase("path");
        request.remembered.set("dir", folder);
    }
    return request;
}

// The strict check's refusal as the export command's invalid-parameters error.
template <class T>
base::expected<T, std::string> checked(base::expected<T, std::string> checked) {
    if (!checked)
        return base::unexpected(
            EngineError::invalid_params(std::string(kExportName), checked.error()).to_string());
    return checked;
}

}  // namespace

// The preset is merged first, so the strict check and the reads below see the combined parameters.
base::expected<ExportRequest, std::string> ExportRequest::from_params(Session& session,
                                                                      const json::Value& params,
                                                                      std::string_view default_folder) {
    auto effective = session.export_params(params);
    if (!effective) return base::unexpected(std::move(effective.error()));
    auto options = checked(ExportOptions::from_params(*effective));
    if (!options) return base::unexpected(std::move(options.error()));
    ExportAsk ask;
    const std::string* path = param_text(*effective, "path");
    // The file extension picks the format only when neither the caller nor the preset named one:
    // "out/a.png" gives PNG. An extension that isn't recognised leaves the format from the
    // options.
    if (path != nullptr && effective->find("format") == nullptr) {
        const auto dot = path->rfind('.');
        const std::string_view extension =
            dot == std::string::npos ? std::string_view() : std::string_view(*path).substr(dot + 1);
        if (const auto format = parse_format(extension)) options->format = *format;
    }
    ask.options = std::move(*options);
    // Each photo is exported once.
    if (const json::Value* list = effective->find("ids"); list != nullptr && list->is_array())
        ask.ids = photo_ids(*list);
    if (const std::string* dir = param_text(*effective, "dir")) ask.dir = *dir;
    if (path != nullptr) ask.path = *path;
    const json::Value* background = effective->find("background");
    // Anything other than a JSON true means a foreground export.
    ask.background = background != nullptr && background->is_bool() && background->as_bool();
    // `path` points into the effective parameters, so they can be moved away only now that its
    // text has been copied into the ask.
    return request_of(session, std::move(ask), default_folder, std::move(*effective));
}

// Turns the typed options back into checked parameters, so that this way in passes a strict check
// too and has something to remember.
base::expected<ExportRequest, std::string> ExportRequest::of(Session& session, ExportAsk ask,
                                                             std::string_view default_folder) {
    auto params = checked(ExportOptions::checked_params(ask.options));
    if (!params) return base::unexpected(std::move(params.error()));
    json::Value remembered = std::move(*params);
    if (ask.background) remembered.set("background", true);
    return request_of(session, std::move(ask), default_folder, std::move(remembered));
}

}  // namespace vm::engine::exports
