#include <chrono>
#include <engine/session.hpp>
#include <string>
#include <ui/dialogs/frame/dialog.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/panels/denoise/pump.hpp>
#include <ui/panels/faces/pump.hpp>
#include <ui/shell/app.hpp>
#include <utility>
#include <vector>

#include "../model_info.hpp"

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

bool still_going(const std::optional<std::string>& state) {
    return state == std::optional<std::string>("running") || state == std::optional<std::string>("done") ||
           state == std::optional<std::string>("installing");
}

void watch_downloads(VelmoraApp& app) {
    engine::Session& session = app.session();
    const auto listed = session.execute("denoise.models.downloads", json::Value::object());
    if (!listed) {
        app.denoise_download_ids.clear();
        return;
    }
    const json::Value& downloads = mi::array(*listed, "downloads");
    std::vector<std::string> watched;
    std::vector<std::string> finished;
    for (std::string& id : app.denoise_download_ids) {
        std::optional<std::string> state;
        for (const json::Value& d : downloads.as_array()) {
            if (mi::text(d, "id") != std::optional<std::string>(id)) continue;
            state = mi::text(d, "state");
            break;
        }
        if (still_going(state))
            watched.push_back(std::move(id));
        else if (state == std::optional<std::string>("installed"))
            finished.push_back(std::move(id));
    }
    app.denoise_download_ids = std::move(watched);
    for (const std::string& id : finished) {
        json::Value p = json::Value::object();
        p.set("id", id);
        (void)session.execute("denoise.models.downloadCancel", std::move(p));  // clears the finished entry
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

void pump(VelmoraApp& app, const faces::Activity& activity) {
    if (!app.denoise_download_ids.empty()) watch_downloads(app);
    const double now = app.frame_time();
    faces::track(app, activity, now);
    Ui& ui = app.denoise;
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
    Ui& ui = app.denoise;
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
