/*
 * Lets a user ask for AI Denoise on a photo before any model is installed. toggle parks such a
 * request and opens the model setup, and pump applies it once the engine stops reporting a missing
 * model. There is a single parked slot in work(app), so a newer request replaces an older one. A
 * request remembers the photo's source and the library generation, and is dropped when either no
 * longer matches.
 */
#include <chrono>
#include <engine/commands/denoise/denoise.hpp>
#include <engine/denoise/state.hpp>
#include <engine/session/session.hpp>
#include <ui/dialogs/denoise_model/denoise_model.hpp>
#include <ui/dialogs/frame/dialog.hpp>
#include <ui/dialogs/settings/settings.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/panels/denoise/model_setup.hpp>
#include <ui/panels/denoise/pump.hpp>
#include <ui/panels/denoise/work.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/commands/app_rows.hpp>
#include <utility>

namespace vm::ui::panels::denoise::model_setup {
namespace {

using Kind = engine::denoise::PhotoState::Kind;

constexpr auto kRecheck = std::chrono::milliseconds(250);
constexpr std::string_view kGone = "the requested photo is no longer available";

Answer fail(std::string_view text) {
    return base::unexpected(std::string(text));
}

void set_status(shell::VelmoraApp& app, std::string_view english) {
    app.state().status = std::string(kit::i18n::tr(english));
}

// Moves the value out of the engine's result, or flattens its error to plain text.
Answer engine_answer(engine::CommandResult result) {
    if (!result) return base::unexpected(result.error().to_string());
    return std::move(*result);
}

// AI Denoise is on in the photo's develop settings.
bool denoise_on(engine::Session& session, catalog::PhotoId photo) {
    // A photo without settings counts as off. An explicit flag wins over the amount: with the flag
    // unset an amount of 25 counts as on, but with the flag set to false the same 25 counts as
    // off.
    const catalog::SettingsHandle settings = session.develop_of(photo);
    if (!settings) return false;
    return settings->enhance.denoise_on.value_or(settings->enhance.denoise > 0.0);
}

// The model dialog for a model the list offers to download, else the AI Denoise tab.
void open_setup(shell::VelmoraApp& app, const json::Value& list) {
    // A list without a "models" array skips the search and opens Settings.
    if (const json::Value* models = list.find("models"); models != nullptr && models->is_array()) {
        for (const json::Value& m : models->as_array()) {
            const json::Value* host = m.find("downloadHost");
            const json::Value* installed = m.find("installed");
            // Without a download host there is nothing to offer, so the entry is passed over.
            if (host == nullptr || !host->is_string()) continue;
            // Only an "installed" that is really true rules a model out; a missing or non-boolean
            // one counts as not installed. The first model left in list order gets the dialog.
            if (installed != nullptr && installed->is_bool() && installed->as_bool()) continue;
            dialogs::denoise_model::open_download_dialog(app, m);
            return;
        }
    }
    open_dialog(app.state(), dialogs::Dialog{dialogs::settings::Settings{"denoise"}});
}

}  // namespace

// Has three outcomes: an empty optional leaves the command to its normal handling, a value means
// it was dealt with here, and an error means it was refused.
std::optional<Answer> toggle(shell::VelmoraApp& app, const json::Value& params) {
    engine::Session& session = app.session();
    catalog::PhotoId photo;
    if (const json::Value* id = params.find("id")) {
        // An id of the wrong kind is an error and does not fall back to the active photo, so a
        // malformed call cannot change a photo it did not name.
        if (id->kind() != json::Kind::U64) return fail("denoise.toggle: id must be a photo id");
        photo = catalog::PhotoId{id->as_u64()};
    } else if (const auto active = session.active()) {
        photo = *active;
    } else {
        return fail("select a raw photo");
    }
    bool on = true;
    if (const json::Value* enabled = params.find("enabled")) {
        if (!enabled->is_bool()) return fail("denoise.toggle: enabled must be true or false");
        on = enabled->as_bool();
    } else {
        // Without "enabled" the command flips the current state. A parked request counts as on, so
        // giving the command twice withdraws the request instead of parking it again.
        on = !denoise_on(session, photo) && !denoise_requested(app, photo);
    }
    if (!on) {
        // Dropped before the setting is turned off; left in place, the request would let pump turn
        // denoise on again later.
        panels::denoise::work(app).parked.reset();
        json::Value p = json::Value::object();
        p.set("id", photo.value);
        p.set("enabled", false);
        // Goes to the session directly rather than through app.run, so it does not come back into
        // this hook.
        return engine_answer(session.execute("denoise.toggle", std::move(p)));
    }
    (void)engine::cmd::denoise::read_status(session, photo);  // re-reads the settings and the models
    // Only a missing model needs the detour; in any other state the command carries on as usual.
    if (engine::denoise::photo_state(session, photo).kind != Kind::NoModel) return std::nullopt;
    const auto list = session.execute("denoise.models.list", json::Value::object());
    // If the list cannot be read, or its "dir" is missing or null, nothing is parked and the
    // command takes its normal course.
    if (!list) return std::nullopt;
    const json::Value* dir = list->find("dir");
    if (dir == nullptr || dir->is_null()) return std::nullopt;
    // Captured before the dialog opens, so a photo that has gone is refused without opening the
    // setup.
    auto request = Request::capture(app, photo);
    if (!request) return fail(request.error());
    panels::denoise::work(app).parked = std::move(*request);
    // Zero makes the next pump check at once, instead of sitting out a wait left by an earlier
    // request.
    panels::denoise::work(app).parked_check_at = 0.0;
    open_setup(app, *list);
    set_status(app, "Install a denoise model to enable AI Denoise on this photo");
    json::Value answer = json::Value::object();
    answer.set("photo", photo.value);
    answer.set("setupRequired", true);
    return answer;
}

// Records what is needed to recognise the photo later. The source is either a file path or a Demo
// scene, and exactly one of the two is stored; a source of another sort would make std::get throw.
base::expected<Request, std::string> Request::capture(shell::VelmoraApp& app, catalog::PhotoId photo) {
    const auto p = app.session().catalog().photo(photo);
    if (!p || p->deleted) return base::unexpected(std::string(kGone));
    Request r;
    r.photo = photo;
    if (const std::string* path = p->source.path())
        r.path = *path;
    else
        r.scene = std::get<catalog::Source::Demo>(p->source.value).scene;
    r.library_gen = app.session().library_gen();
    return r;
}

// True only if the library generation, the photo and its source all still match the request. The
// generation comes first, so an id is never looked up in a library it was not taken from.
bool valid(shell::VelmoraApp& app, const Request& request) {
    engine::Session& session = app.session();
    if (request.library_gen != session.library_gen()) return false;
    const auto p = session.catalog().photo(request.photo);
    if (!p || p->deleted) return false;
    // Compares like with like: a request made for a scene fails if the photo now has a path, and
    // the other way round.
    if (const std::string* path = p->source.path()) return request.path && *request.path == *path;
    return !request.path && std::get<catalog::Source::Demo>(p->source.value).scene == request.scene;
}

// Checks validity as well as the id, so a stale request does not keep the checkbox ticked until
// pump clears it.
bool denoise_requested(shell::VelmoraApp& app, catalog::PhotoId photo) {
    return panels::denoise::work(app).parked && panels::denoise::work(app).parked->photo == photo &&
           valid(app, *panels::denoise::work(app).parked);
}

Answer cancel(shell::VelmoraApp& app, const json::Value& params) {
    const json::Value* kind = params.find("kind");
    if (kind == nullptr || !kind->is_string() || kind->as_string() != "denoise")
        return fail("modelSetup.cancel: use kind denoise");
    return cancel_parked(app);
}

// Answers cancelled even when nothing was parked, so cancelling twice is not an error.
json::Value cancel_parked(shell::VelmoraApp& app) {
    panels::denoise::work(app).parked.reset();
    set_status(app, "Pending photo action cancelled");
    json::Value answer = json::Value::object();
    answer.set("cancelled", true);
    return answer;
}

// Clears the request without a word to the user, unlike cancel_parked, which sets the status line.
void forget(shell::VelmoraApp& app) {
    panels::denoise::work(app).parked.reset();
    panels::denoise::work(app).parked_check_at = 0.0;
}

// Meant to be called again and again. It returns early while nothing is parked, while an edit is
// in progress or until the next check is due.
void pump(shell::VelmoraApp& app) {
    if (!panels::denoise::work(app).parked) return;
    // Turning the setting on in the middle of an interaction would mix it with the user's own
    // edit, so it waits and looks again after 250 ms.
    if (app.session().interaction()) {
        app.request_repaint_after(kRecheck);
        return;
    }
    const double now = app.frame_time();
    if (now < panels::denoise::work(app).parked_check_at) return;
    panels::denoise::work(app).parked_check_at = now + kCheckSeconds;
    // The slot is emptied before anything runs, because the command below passes through toggle,
    // which may park a request of its own. It is filled again only if the wait goes on.
    Request request = std::move(*panels::denoise::work(app).parked);
    panels::denoise::work(app).parked.reset();
    if (!valid(app, request)) {
        set_status(app, "Pending photo action cancelled because its library or photo changed");
        return;
    }
    const Kind kind = engine::denoise::photo_state(app.session(), request.photo).kind;
    // NotApplicable is treated as still waiting, like NoModel, so the request goes back in the
    // slot.
    if (kind == Kind::NotApplicable || kind == Kind::NoModel) {
        panels::denoise::work(app).parked = std::move(request);
        app.request_repaint_after(kRecheck);
        return;
    }
    json::Value p = json::Value::object();
    p.set("id", request.photo.value);
    p.set("enabled", true);
    // The state is no longer NoModel here, so toggle steps aside and the command reaches its
    // normal handling.
    const auto turned_on = app.run("denoise.toggle", std::move(p));
    // A failure is shown in the status line and not tried again, since the request has already
    // left the slot.
    if (turned_on)
        set_status(app, "AI Denoise is enabled on the requesting photo");
    else
        app.state().status = turned_on.error();
}

}  // namespace vm::ui::panels::denoise::model_setup

namespace vm::ui::panels::denoise::model_setup {
namespace {

using shell::commands::app_handler;
using shell::commands::AreaHook;
using shell::commands::Done;
using shell::commands::Failed;
using shell::commands::NotUi;
using shell::commands::UiAnswer;
using shell::commands::UiCommandRow;

UiAnswer model_setup_cancel(shell::VelmoraApp& app, std::string_view, const json::Value& params) {
    auto answer = panels::denoise::model_setup::cancel(app, params);
    if (!answer) return Failed{std::move(answer.error())};
    return Done{std::move(*answer)};
}

// Maps the three outcomes of toggle. The first test asks whether it answered at all, the second
// whether that answer is an error, and the double star reaches the value inside both wrappers.
UiAnswer denoise_toggle(shell::VelmoraApp& app, std::string_view, const json::Value& params) {
    auto answered = panels::denoise::model_setup::toggle(app, params);
    if (!answered) return NotUi{};
    if (!*answered) return Failed{std::move(answered->error())};
    return Done{std::move(**answered)};
}

// Giving up the download also gives up the photo waiting for it. NotUi then lets the actual cancel
// command go ahead.
UiAnswer denoise_download_cancel(shell::VelmoraApp& app, std::string_view, const json::Value&) {
    panels::denoise::work(app).parked.reset();
    return NotUi{};
}

constexpr UiCommandRow kModelSetupRows[] = {
    {.id = "modelSetup.cancel",
     .label = "Cancel Pending Photo Action",
     .run = app_handler<&model_setup_cancel>},
};

// The two "instead" hooks can answer a command themselves or let it pass with NotUi; the "started"
// hook only takes note of an installation.
constexpr AreaHook kModelSetupHooks[] = {
    {.command = "denoise.toggle", .hook = {.instead = &denoise_toggle}},
    {.command = "denoise.models.downloadCancel", .hook = {.instead = &denoise_download_cancel}},
    // The channel's direct installation is watched as the model dialog's is.
    {.command = "denoise.models.install", .hook = {.started = &panels::denoise::watch_local_install}},
};

}  // namespace

// Both arrays live at namespace scope, so what the returned area refers to stays valid for the
// whole run.
shell::commands::Area model_setup_area() {
    return {.rows = kModelSetupRows, .hooks = kModelSetupHooks};
}

}  // namespace vm::ui::panels::denoise::model_setup
