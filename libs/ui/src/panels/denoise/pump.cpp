#include <chrono>
#include <engine/session/session.hpp>
#include <string>
#include <ui/dialogs/frame/dialog.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/panels/denoise/pump.hpp>
#include <ui/panels/denoise/work.hpp>
#include <ui/panels/faces/pump.hpp>
#include <ui/panels/models/download_watch.hpp>
#include <ui/panels/models/info.hpp>
#include <ui/shell/app.hpp>
#include <utility>

namespace vm::ui::panels::denoise {
namespace {

namespace mi = model_info;
using std::chrono::milliseconds;

constexpr double kBusyStep = 0.1;
constexpr double kActiveStep = 0.5;
constexpr double kIdleStep = 1.0;
constexpr auto kBusyRepaint = milliseconds(100);
constexpr auto kWatchRepaint = milliseconds(120);
constexpr double kToastSeconds = 1.4;

bool tab_open(const VelmoraApp& app) {
    const auto& d = app.state().dialog;
    if (!d) return false;
    const auto* s = std::get_if<dialog::Settings>(&d->kind);
    return s != nullptr && s->tab == "denoise";
}

void watch_downloads(VelmoraApp& app) {
    const auto installed =
        models::take_installed(app.session(), {"denoise.models.downloads", "denoise.models.downloadCancel"},
                               app.denoise_download_ids);
    for (std::size_t i = 0; i < installed.size(); ++i) {
        ++app.denoise_models_generation;
        std::string message(
            i18n::tr("The denoise model is installed and in use: the AI Denoise Amount slider under Detail "
                     "now works"));
        app.state().status = message;
        app.toast_for(std::move(message), kToastSeconds);
    }
    app.request_repaint_after(kWatchRepaint);
}

}  // namespace

void drive_denoise_work(VelmoraApp& app, const faces::Activity& activity) {
    if (!app.denoise_download_ids.empty()) watch_downloads(app);
    const double now = app.frame_time();
    faces::track(app, activity, now);
    Ui& ui = app.denoise();
    if (now < ui.next_pump_at) return;
    const std::string_view pace =
        faces::scan_pace(activity, now, app.last_input_at, app.last_busy_input_at, tab_open(app));
    json::Value p = json::Value::object();
    p.set("pace", pace);
    const auto answer = app.session().execute("denoise.pump", std::move(p));
    if (answer) absorb(app, *answer, now);
}

void absorb(VelmoraApp& app, const json::Value& answer_value, double now) {
    const json::Value* answer = &answer_value;
    Ui& ui = app.denoise();
    const std::uint64_t generation = mi::count(*answer, "generation").value_or(0);
    if (generation != ui.generation) {
        ui.generation = generation;
        app.request_repaint();
    }
    ui.active = mi::yes(*answer, "active");
    ui.queued = mi::count(*answer, "queued").value_or(0);
    if (const json::Value* running = answer->find("running"); running != nullptr && running->is_object()) {
        ui.running =
            std::pair{mi::count(*running, "done").value_or(0), mi::count(*running, "total").value_or(0)};
        ui.next_pump_at = now + kBusyStep;
        app.request_repaint_after(kBusyRepaint);
        return;
    }
    ui.running.reset();
    ui.next_pump_at = ui.queued > 0 ? now + kBusyStep : ui.active ? now + kActiveStep : now + kIdleStep;
    if (ui.queued > 0) app.request_repaint_after(kBusyRepaint);
}

}  // namespace vm::ui::panels::denoise
