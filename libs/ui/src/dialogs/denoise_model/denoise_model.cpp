/*
 * Shows the terms of an AI Denoise model and installs it once they are accepted, either from a
 * download or from a file on disk. Both openers store a JSON description of the model with
 * acceptance off. Drawing and confirming then hand that description, together with model_kind(),
 * to the shared model_install dialog code. The description also decides the buttons and the
 * wording, so its text keys steer the whole dialog. A file install goes through its own function,
 * which starts background work and moves the user on to the settings.
 */
#include <fmt/format.h>

#include <engine/commands/denoise/denoise.hpp>
#include <ui/dialogs/denoise_model/denoise_model.hpp>
#include <ui/dialogs/frame/dialog.hpp>
#include <ui/dialogs/frame/frame.hpp>
#include <ui/dialogs/model_install/model_install.hpp>
#include <ui/dialogs/settings/settings.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/panels/denoise/model_kind.hpp>
#include <ui/panels/denoise/work.hpp>
#include <ui/panels/models/info.hpp>
#include <ui/panels/models/kind.hpp>
#include <ui/shell/app.hpp>
#include <utility>

namespace vm::ui::dialogs::denoise_model {
namespace {

using panels::denoise::model_kind;

// The argument names the part of the settings that concerns denoising.
void open_settings(shell::VelmoraApp& app) {
    ui::dialogs::open_dialog(app.state(), dialogs::Dialog{dialogs::settings::Settings{"denoise"}});
}

std::string tr(std::string_view english) {
    return std::string(kit::i18n::tr(english));
}

}  // namespace

// Turns a model list entry into the description the dialog reads. The trailing false is the
// acceptance flag, which keeps the confirm button disabled at first.
void open_download_dialog(shell::VelmoraApp& app, const json::Value& entry) {
    ui::dialogs::open_dialog(app.state(), dialogs::Dialog{dialogs::denoise_model::DenoiseModel{
                                              panels::model_info::download_info(entry, "denoise"), false}});
}

// Takes a description that is already complete, so it is moved in without the conversion used for
// downloads.
void open_file_dialog(shell::VelmoraApp& app, json::Value info) {
    ui::dialogs::open_dialog(app.state(),
                             dialogs::Dialog{dialogs::denoise_model::DenoiseModel{std::move(info), false}});
}

// Without a "host" text the sentence names the model's own repository instead.
std::string download_sentence(const json::Value& info) {
    const std::string host = panels::model_info::text(info, "host").value_or(tr("its own repository"));
    // Comparing optionals lets a missing "domain" count as unequal, so only an exact "denoise"
    // gives "starts using it for AI Denoise"; everything else gives "makes AI Denoise available".
    const std::string tail = panels::model_info::text(info, "domain") == std::optional<std::string>("denoise")
                                 ? tr("starts using it for AI Denoise")
                                 : tr("makes AI Denoise available");
    return kit::i18n::format(
        "Downloads from {}. Once it has arrived and checked out, Kestrane Ruzidav installs it, {}.", host,
        tail);
}

base::expected<json::Value, std::string> install_file(shell::VelmoraApp& app, const std::string&,
                                                      const json::Value& info) {
    // The path is the one thing required from the description, and its absence is reported before
    // any command runs.
    const auto path = panels::model_info::text(info, "path");
    if (!path) return base::unexpected(tr("There is no model file to install"));
    auto result = app.answer("denoise.models.install",
                             engine::cmd::denoise::install_model(
                                 app.session(), {.path = *path, .acknowledged = true, .background = true}));
    // Only an install that was accepted for background work is added to the tracked ids and leads
    // to the settings. On an error neither happens, and the error goes back to the caller.
    if (result) {
        panels::denoise::work(app).download_ids.push_back(std::string(engine::cmd::denoise::kLocalInstallId));
        open_settings(app);
    }
    return result;
}

void body(shell::VelmoraApp& app, const kit::Tokens& tokens, const json::Value& info, bool& accepted) {
    dialogs::model_install::body(app, tokens, model_kind(), info, accepted);
}

base::expected<json::Value, std::string> install(shell::VelmoraApp& app, const json::Value& info,
                                                 bool accepted) {
    return dialogs::model_install::install(app, model_kind(), "", info, accepted);
}

}  // namespace vm::ui::dialogs::denoise_model

namespace vm::ui {

std::string dialogs::denoise_model::DenoiseModel::window_title() const {
    return "AI Denoise Model";
}

void dialogs::denoise_model::DenoiseModel::body(shell::VelmoraApp& app, dialogs::Flags&,
                                                const kit::Tokens& tokens) {
    dialogs::denoise_model::body(app, tokens, info, accepted);
}

// Close alone for a model the program cannot use; otherwise enabled once the terms are accepted.
dialogs::ButtonRow dialogs::denoise_model::DenoiseModel::buttons() const {
    // Tested first, so an unsupported model gets no confirm button even if its description has a
    // download.
    if (panels::model_info::text(info, "kind") == "unsupported") return dialogs::ButtonRow::close_only();
    // The presence of a "download" text picks the label; its content is not looked at here.
    dialogs::ButtonRow row = dialogs::ButtonRow::ok_cancel(
        panels::model_info::text(info, "download") ? "Accept & Download" : "Install");
    row.confirm_enabled = accepted;
    return row;
}

dialogs::Answer dialogs::denoise_model::DenoiseModel::confirm(shell::VelmoraApp& app) const {
    return dialogs::denoise_model::install(app, info, accepted);
}

}  // namespace vm::ui
