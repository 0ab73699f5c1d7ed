// The photo commands that go through the host system: editing a rendered copy in the sibling picture
// editor or in another external editor, pointing a missing photo at its file again, and placing photos
// on a GPS track log. Those that need a file ask the host's file dialog for it and are run again with
// the answer.

#include <base/utf8.hpp>
#include <engine/import/options.hpp>
#include <engine/session/session.hpp>
#include <filesystem>
#include <string>
#include <ui/kit/i18n.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/commands/pick_commands.hpp>
#include <ui/shell/links.hpp>
#include <ui/shell/pick.hpp>
#include <ui/shell/registry.hpp>
#include <ui/shell/toast.hpp>
#include <vector>

#include "command_families.hpp"

namespace vm::ui::shell::commands {

const std::vector<std::string>& photo_extensions() {
    static const std::vector<std::string> list = [] {
        const auto known = engine::import::supported_extensions();
        return std::vector<std::string>(known.begin(), known.end());
    }();
    return list;
}

namespace {

constexpr std::string_view kTracklogTitle = "Auto-Tag from Tracklog";

UiAnswer answer_of(base::expected<json::Value, std::string> r) {
    if (!r) return Failed{std::move(r.error())};
    return Done{std::move(*r)};
}

std::string_view plural(std::uint64_t n) {
    return n == 1 ? "" : "s";
}

json::Value object_copy(const json::Value& params) {
    return params.is_object() ? params : json::Value::object();
}

// The non-negative integer under `key`, else 0.
std::uint64_t count_of(const json::Value* v, std::string_view key) {
    const json::Value* n = v != nullptr ? v->find(key) : nullptr;
    return n != nullptr && n->kind() == json::Kind::U64 ? n->as_u64() : 0;
}

std::string tagged_message(const json::Value& answer) {
    const std::uint64_t n = count_of(&answer, "tagged");
    std::string text = kit::i18n::format("Tagged {} photo{} from the tracklog", n, plural(n));
    const json::Value* skipped = answer.find("skipped");
    if (const std::uint64_t k = count_of(skipped, "outside"); k > 0)
        text += kit::i18n::format("; {} outside its time range", k);
    if (const std::uint64_t k = count_of(skipped, "hasGps"); k > 0)
        text += kit::i18n::format("; {} already had a location", k);
    return text;
}

}  // namespace

// "photo.locate": relinks the active photo to the chosen file.
UiAnswer photo_locate(VelmoraApp& app, std::string_view, const json::Value& params) {
    const auto active = app.session().active();
    if (!active) return Failed{"no photo selected"};
    auto path = text_param(params, "path");
    if (!path) {
        auto outcome = pick::ask(app, "photo.locate", params, "path",
                                 PickRequest::file(std::string(kit::i18n::tr("Locate Missing File…")),
                                                   std::string(kit::i18n::tr("Photos")), photo_extensions()));
        auto* answered = std::get_if<pick::Answered>(&outcome);
        if (!answered || answered->paths.empty()) return Done{json::Value()};
        path = answered->paths.front();
    }
    json::Value p = json::Value::object();
    p.set("id", active->value);
    p.set("path", *path);
    return answer_of(app.run("photo.relink", std::move(p)));
}

// "photo.editInExternal": the engine renders the edit copy; the host opens it in the editor, and the
// photo is read again when the window gets the focus back.
UiAnswer photo_edit_in_external(VelmoraApp& app, std::string_view, const json::Value& params) {
    auto made = app.session().execute("photo.editExternal", object_copy(params));
    if (!made) return Failed{made.error().to_string()};
    const std::string path = text_param(*made, "path").value_or("");
    if (const auto id = id_param(*made, "id")) app.state().externalEdits.push_back(*id);
    const std::string application = text_param(params, "app").value_or(app.state().settings.externalEditor);
    if (const auto& open_with = app.services().open_with) {
        if (auto error = open_with(path, application)) {
            app.toast_for(kit::i18n::format("Couldn't open the editor: {}", *error), kConfirmToastSeconds);
            return Done{std::move(*made)};
        }
    }
    const std::string name = base::utf8_lossy(std::filesystem::path(path).filename().native());
    app.toast_for(kit::i18n::format("{} opened for editing; it is stacked with the original", name),
                  kConfirmToastSeconds);
    return Done{std::move(*made)};
}

// "photo.editInPicture": the same in the sibling picture editor, or its download page when it is missing.
UiAnswer photo_edit_in_picture(VelmoraApp& app, std::string_view id, const json::Value& params) {
    const auto editor = picture::locate();
    if (!editor) {
        std::string missing(kit::i18n::tr(
            "Orvane Tamsel Ruzidav isn't installed on this computer: download it from the Orvane page."));
        app.toast_for(missing, kConfirmToastSeconds);
        (void)links::open(app.services().open_link, picture::download_page());
        return Failed{std::move(missing)};
    }
    json::Value p = object_copy(params);
    p.set("app", std::string(*editor));
    return photo_edit_in_external(app, id, p);
}

// "photo.tagFromTracklog": the track log, then the camera's time zone, then the engine places the photos.
UiAnswer photo_tag_from_tracklog(VelmoraApp& app, std::string_view, const json::Value& params) {
    auto path = text_param(params, "path");
    if (!path) {
        auto outcome = pick::ask(app, "photo.tagFromTracklog", params, "path",
                                 PickRequest::file(std::string(kit::i18n::tr(kTracklogTitle)),
                                                   std::string(kit::i18n::tr("GPS Track Log")), {"gpx"}));
        auto* answered = std::get_if<pick::Answered>(&outcome);
        if (!answered || answered->paths.empty()) return Done{json::Value()};
        path = answered->paths.front();
    }
    json::Value p = object_copy(params);
    p.set("path", *path);
    if (p.find("offset") == nullptr) {
        registry().prompt(app, std::string(kTracklogTitle), "Camera time zone, e.g. -07:00 (empty: UTC)", "",
                          "photo.tagFromTracklog", std::move(p), "offset");
        return Done{json::Value()};
    }
    auto tagged = app.run("photo.autoTagTracklog", std::move(p));
    if (!tagged) return Failed{std::move(tagged.error())};
    app.toast_for(tagged_message(*tagged), kConfirmToastSeconds);
    return Done{std::move(*tagged)};
}

}  // namespace vm::ui::shell::commands
