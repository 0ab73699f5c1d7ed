/*
 * Fills the shared model dialog and carries out what it confirms, for any kind of model. The
 * differences between kinds come from ModelKind: texts, commands, and pointers to the app members
 * that hold the generation counter and the download ids. Both functions tell a download from a
 * local file by whether the info has a "download" id.
 */
#include <ui/dialogs/frame/dialog.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/panels/models/dialog.hpp>
#include <ui/panels/models/info.hpp>
#include <ui/panels/models/kind.hpp>
#include <ui/shell/app.hpp>

namespace vm::ui::panels::models {
namespace {

namespace mi = model_info;

constexpr std::string_view kTickFirst = "Tick the box to accept the model's terms first";

}  // namespace

void model_dialog(VelmoraApp& app, const Tokens& tokens, const ModelKind& kind, const json::Value& info,
                  bool& accepted) {
    const json::Value& model = mi::object(info, "model");
    mi::Variant v;
    v.id = kind.dialog_id;
    v.translate = kind.translated;
    v.already_installed = i18n::tr_if(kind.translated, kind.already_installed);
    v.default_reason = kind.default_reason;
    v.licence_line = kind.licence_line(model);
    if (mi::text(info, "download")) v.download_sentence = kind.download_sentence(info);
    // Without a provenance the line stays unset.
    if (const auto p = mi::text(model, "provenance"); p && !p->empty())
        v.trained_on = i18n::format_if(kind.translated, "Trained on: {}", *p);
    mi::body(app, tokens, info, accepted, v);
}

base::expected<json::Value, std::string> install(VelmoraApp& app, const ModelKind& kind,
                                                 const std::string& path, const json::Value& info,
                                                 bool accepted) {
    // Without the tick nothing happens at all, not even a change of the counter.
    if (!accepted) return base::unexpected(std::string(i18n::tr_if(kind.translated, kTickFirst)));
    // Raised before the attempt, so a failed install counts as well.
    ++(app.*kind.generation);
    const auto id = mi::text(info, "download");
    // Without a download id the model comes from the file at path; a download ignores path.
    if (!id) return kind.install_file(app, path, info);
    json::Value p = json::Value::object();
    p.set("id", *id);
    p.set("acknowledged", true);
    auto started = app.run(kind.download_command, std::move(p));
    // Only a download that started is listed and leads to the settings tab; an error goes back to
    // the caller with the dialog state untouched.
    if (started) {
        (app.*kind.download_ids).push_back(*id);
        ui::open_dialog(app.state(), Dialog{dialog::Settings{std::string(kind.tab)}});
    }
    return started;
}

}  // namespace vm::ui::panels::models
