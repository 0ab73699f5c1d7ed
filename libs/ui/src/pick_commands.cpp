// The interface commands that ask the user for a file through a file-dialog request: given their answer
// parameter they do their work at once; otherwise they ask and are run again with the answer.

#include <engine/import/options.hpp>
#include <engine/session.hpp>
#include <string>
#include <ui/app.hpp>
#include <ui/i18n.hpp>
#include <ui/pick.hpp>
#include <vector>

#include "command_families.hpp"

namespace vm::ui::menus::parts {

const std::vector<std::string>& photo_extensions() {
    static const std::vector<std::string> list = [] {
        const auto known = engine::import::supported_extensions();
        return std::vector<std::string>(known.begin(), known.end());
    }();
    return list;
}

namespace {

UiAnswer answer_of(base::expected<json::Value, std::string> r) {
    if (!r) return Failed{std::move(r.error())};
    return Done{std::move(*r)};
}

// "photo.locate": relinks the active photo to the chosen file.
UiAnswer locate(VelmoraApp& app, const json::Value& params) {
    const auto active = app.session().active();
    if (!active) return Failed{"no photo selected"};
    auto path = text_param(params, "path");
    if (!path) {
        auto outcome = pick::ask(app, "photo.locate", params, "path",
                                 PickRequest::file(std::string(i18n::tr("Locate Missing File…")),
                                                   std::string(i18n::tr("Photos")), photo_extensions()));
        auto* answered = std::get_if<pick::Answered>(&outcome);
        if (!answered || answered->paths.empty()) return Done{json::Value()};
        path = answered->paths.front();
    }
    json::Value p = json::Value::object();
    p.set("id", active->value);
    p.set("path", *path);
    return answer_of(app.run("photo.relink", std::move(p)));
}

}  // namespace

UiAnswer pick_command(VelmoraApp& app, std::string_view id, const json::Value& params) {
    if (id == "photo.locate") return locate(app, params);
    return NotUi{};
}

}  // namespace vm::ui::menus::parts
