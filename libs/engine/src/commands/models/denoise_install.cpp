// The denoise model install command: the licence's acceptance, the installation through the session's
// network loader, and making the new model the one in use.

#include <engine/commands/denoise/denoise.hpp>
#include <engine/denoise/state.hpp>
#include <engine/session/session.hpp>
#include <models/denoise/settings.hpp>

#include "denoise/session_state.hpp"
#include "denoise_handlers.hpp"

namespace vm::engine::cmd::denoise {

namespace state = engine::denoise;

namespace {

// Installs a denoise model from a local file, on the calling thread or through start_install on a
// background one, and refuses the command first when the licence has not been accepted. A direct
// installation builds an InstallJob for install_now, which gives back the result JSON together
// with the network that SessionLoader loaded for the self-test. activate_install then writes the
// choice, refreshes the active model and hands it that same network, so the order is install,
// write settings, refresh, fill the slot.
constexpr std::string_view kInstall = "denoise.models.install";

// The licence's acceptance, refused before anything is read.
Expected<void> check_accepted(const model_commands::InstallParams& params) {
    // Both ways in, installed and install_later, call this before they look at the session, so a
    // missing acceptance is reported ahead of a busy installation or a missing models folder.
    if (!params.acknowledged)
        return base::unexpected(bad(kInstall, "the licence has not been accepted: show its terms first"));
    return {};
}

// The session's loader, which loads the network with its card side, and the network it loaded.
class SessionLoader final : public models::denoise::NetworkLoader {
  public:
    SessionLoader(std::shared_ptr<const state::Loader> loader, state::RunOn run_on)
        : loader_(std::move(loader)), run_on_(run_on) {}

    base::expected<json::Value, std::string> load_and_test(
        const std::filesystem::path& model_file, const denoise_core::DenoiserManifest& manifest) override {
        auto model = (*loader_)(model_file, manifest);
        if (!model) return base::unexpected(std::move(model.error()));
        auto report = (*model)->self_test(run_on_);
        if (!report) return base::unexpected(std::move(report.error()));
        // The network is kept only after its self-test has passed. After a failed load or test
        // loaded_ stays null, and take() then gives null.
        loaded_ = std::move(*model);
        return report;
    }

    // Moves the network out, so a second call returns null.
    std::shared_ptr<state::Model> take() { return std::move(loaded_); }

  private:
    std::shared_ptr<const state::Loader> loader_;
    state::RunOn run_on_;
    std::shared_ptr<state::Model> loaded_;
};

}  // namespace

Expected<state::PreparedModel> install_now(const InstallJob& job, std::string_view command) {
    SessionLoader loader(job.loader, job.run_on);
    auto done = models::denoise::install_file(job.request, loader);
    if (!done) return base::unexpected(model_commands::failure_error(command, done.error()));
    json::Value result = json::Value::object();
    // The row says it is not selected because no choice has been written yet; activate_install
    // overwrites that value once it has read or changed the settings.
    result.set("installed", row(done->manifest, std::move(done->download_host), false, done->record));
    result.set("model", done->manifest.id);
    return state::PreparedModel{std::move(result), loader.take()};
}

CommandResult activate_install(Session& s, json::Value result, std::shared_ptr<state::Model> model,
                               bool activate) {
    auto& st = state::state(s);
    if (!st.models_dir) return base::unexpected(bad(kInstall, std::string(kNowhere)));
    const json::Value* installed = result.find("installed");
    const json::Value* id_value = installed != nullptr ? installed->find("id") : nullptr;
    if (id_value == nullptr || !id_value->is_string())
        return base::unexpected(bad(kInstall, "missing installed id"));
    const std::string id = id_value->as_string();
    models::denoise::Settings settings = models::denoise::read_settings(*st.models_dir);
    if (activate) {
        settings.model = id;
        if (auto written = models::denoise::write_settings(*st.models_dir, settings); !written)
            return base::unexpected(EngineError::message(written.error()));
    }
    // The refresh has to follow the settings write and come before the test of st.active, which
    // can name the new model only after the choice has been taken up.
    st.last_refresh.reset();
    st.rescan = true;
    state::refresh_active(s, true);
    // This can hold with `activate` false too, when the model installed again is the one already
    // in use. When the ids differ the network is simply released on return.
    if (st.active && st.active->id == id) {
        std::lock_guard lock(st.active->model->mutex);
        st.active->model->model = std::move(model);
    }
    // Taken from the settings, not from `activate`: with "a" chosen and "b" installed without
    // activation, selected is false and model is "a". With nothing chosen, model is null.
    result.find("installed")->set("selected", settings.model == id);
    result.set("model", settings.model ? json::Value(*settings.model) : json::Value());
    return result;
}

namespace {

// The licence's acceptance, then the installation, on the background thread when `background` says so.
CommandResult installed(Session& s, const model_commands::InstallParams& params, bool background) {
    if (auto accepted = check_accepted(params); !accepted) return base::unexpected(accepted.error());
    // start_install makes its own checks for a pending installation and a missing folder, so they
    // are not repeated on this path.
    if (background)
        return start_install(s, params.path, std::string(kLocalInstallId), params.activate, false);
    auto& st = state::state(s);
    if (st.pending_install) return base::unexpected(bad(kInstall, "another model is being installed"));
    if (!st.models_dir) return base::unexpected(bad(kInstall, std::string(kNowhere)));
    // The false leaves the user's file where it is, and the null pointer means that nobody follows
    // the progress of a direct installation.
    const InstallJob job{{*st.models_dir, s.now(), params.path, false, nullptr},
                         st.loader,
                         models::denoise::run_on(st.settings)};
    auto done = install_now(job, kInstall);
    if (!done) return base::unexpected(done.error());
    return activate_install(s, std::move(done->result), std::move(done->model), params.activate);
}

}  // namespace

CommandResult install(Session& s, const model_commands::InstallParams& params, const json::Value& p) {
    const auto* background = p.find("background");
    // Only a JSON true asks for the background; a missing key, a number or the text "true"
    // installs directly.
    return installed(s, params, background != nullptr && background->is_bool() && background->as_bool());
}

CommandResult install_model(Session& s, const ModelInstall& call) {
    json::Value form = json::Value::object();
    form.set("path", call.path);
    form.set("acknowledged", call.acknowledged);
    // Values equal to the defaults are left out of the form, so activate appears only as false and
    // background only as true.
    if (!call.activate) form.set("activate", false);
    if (call.background) form.set("background", true);
    return run_typed(s, kInstall, std::move(form), [&call](Session& session) {
        return installed(session, {call.path, call.acknowledged, call.activate}, call.background);
    });
}

base::expected<base::Receiver<state::InstallAnswer>, EngineError> install_later(Session& s,
                                                                                const json::Value& p) {
    const auto params = model_commands::install_params(kInstall, p);
    if (!params) return base::unexpected(params.error());
    if (auto accepted = check_accepted(*params); !accepted) return base::unexpected(accepted.error());
    auto [sender, receiver] = base::channel<state::InstallAnswer>();
    if (auto started = start_install(s, params->path, std::string(kLocalInstallId), params->activate, false,
                                     std::move(sender));
        !started)
        return base::unexpected(started.error());
    // The move is written out because a name from a structured binding is not moved implicitly on
    // return.
    return std::move(receiver);
}

}  // namespace vm::engine::cmd::denoise
