/*
 * Keeps the background denoise job going from the UI's side. pace_denoise_work starts the job if
 * there is none and tells it how hard to work, and follow_denoise_work copies its latest report
 * into the kept Ui state. Downloads are watched on the way, and each finished installation is
 * announced. Repaints are requested while something is under way, so progress shows without any
 * input.
 */
#include <chrono>
#include <engine/commands/denoise/denoise_work.hpp>
#include <engine/jobs/driver.hpp>
#include <engine/session/session.hpp>
#include <string>
#include <string_view>
#include <ui/dialogs/frame/dialog.hpp>
#include <ui/dialogs/settings/settings.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/panels/denoise/pump.hpp>
#include <ui/panels/denoise/work.hpp>
#include <ui/panels/faces/pump.hpp>
#include <ui/panels/faces/scan.hpp>
#include <ui/panels/models/download_watch.hpp>
#include <ui/panels/models/info.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/toast.hpp>
#include <utility>

namespace vm::ui::panels::denoise {
namespace {

using std::chrono::milliseconds;

using engine::cmd::denoise::DenoiseWork;

constexpr auto kBusyRepaint = milliseconds(100);
constexpr auto kWatchRepaint = milliseconds(120);

constexpr models::DownloadWatch kDownloadWatch{.stages = &engine::cmd::denoise::download_stages,
                                               .clear = &engine::cmd::denoise::clear_download};

bool tab_open(const shell::VelmoraApp& app) {
    const dialogs::Dialog* d = dialogs::open_dialog_of(app.state());
    // No dialog, or one that is not Settings, counts as not open.
    if (!d) return false;
    const auto* s = d->get_if<dialogs::settings::Settings>();
    return s != nullptr && s->tab == "denoise";
}

void watch_downloads(shell::VelmoraApp& app) {
    const auto installed =
        models::take_installed(app.session(), kDownloadWatch, panels::denoise::work(app).download_ids);
    // Each newly installed model steps the generation and gets its own toast.
    for (std::size_t i = 0; i < installed.size(); ++i) {
        ++panels::denoise::work(app).models_generation;
        std::string message(kit::i18n::tr(
            "The denoise model is installed and in use: the AI Denoise Amount slider under Detail "
            "now works"));
        // The status takes a copy first, because the next call moves the message into the toast.
        app.state().status = message;
        app.toast_for(std::move(message), shell::kConfirmToastSeconds);
    }
    app.request_repaint_after(kWatchRepaint);
}

}  // namespace

// Sets the pace from the user's recent input and from whether the denoise tab is open. Downloads
// are looked at only while there are ids to follow.
void pace_denoise_work(shell::VelmoraApp& app, const faces::Activity& activity) {
    if (!panels::denoise::work(app).download_ids.empty()) watch_downloads(app);
    const double now = app.frame_time();
    // Runs before the input times are read below, so the pace is worked out from what it noted for
    // this frame.
    faces::track(app, activity, now);
    const faces::Scan& scan = panels::faces::scan(app);
    const std::string_view pace =
        faces::scan_pace(activity, now, scan.last_input_at, scan.last_busy_input_at, tab_open(app));
    engine::jobs::Driver& driver = app.jobs();
    if (driver.job<DenoiseWork>() == nullptr)
        (void)driver.start_job(app.session(), DenoiseWork{}, app.repainter());
    // Looked up again because the start may have failed, in which case there is no job to pace.
    if (DenoiseWork* job = driver.job<DenoiseWork>()) job->set_pace(engine::denoise::pace_named(pace), now);
}

void follow_denoise_work(shell::VelmoraApp& app) {
    const DenoiseWork* job = app.jobs().job<DenoiseWork>();
    // An unchanged step count means the report has been taken already, so the frame costs nothing
    // more.
    if (job == nullptr || job->report().steps == panels::denoise::work(app).seen_steps) return;
    panels::denoise::work(app).seen_steps = job->report().steps;
    take_report(app, job->report().pump);
}

void take_report(shell::VelmoraApp& app, const engine::cmd::denoise::PumpReport& report) {
    Ui& ui = panels::denoise::work(app);
    // A new generation is worth an immediate repaint, while mere progress waits for the slower
    // busy repaint.
    if (report.generation != ui.generation) {
        ui.generation = report.generation;
        app.request_repaint();
    }
    ui.active = report.active;
    ui.queued = report.queued;
    ui.running = report.running;
    if (ui.running || ui.queued > 0) app.request_repaint_after(kBusyRepaint);
}

// Adding the id makes the list non-empty, which is what gets pace_denoise_work to start watching.
void watch_local_install(shell::VelmoraApp& app) {
    ++panels::denoise::work(app).models_generation;
    panels::denoise::work(app).download_ids.push_back(std::string(engine::cmd::denoise::kLocalInstallId));
}

}  // namespace vm::ui::panels::denoise
