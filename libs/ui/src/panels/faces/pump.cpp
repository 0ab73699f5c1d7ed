/*
 * Drives face scanning from the user interface and turns its progress into state, messages and
 * repaint requests. The window's input becomes an Activity, and pace_face_work derives from it how
 * hard the scan may work, after it has dealt with installations and downloads. follow_face_work
 * then compares the job's counters with those last seen and copies new results into the Scan that
 * the panels read. Between the two, the Scan holds the pace that was asked for until a step falls
 * due.
 */
#include <imgui.h>

#include <chrono>
#include <engine/commands/faces/face_scan.hpp>
#include <engine/commands/models/face_models.hpp>
#include <engine/jobs/driver.hpp>
#include <engine/session/session.hpp>
#include <string>
#include <ui/dialogs/face_model/face_model.hpp>
#include <ui/dialogs/frame/dialog.hpp>
#include <ui/dialogs/settings/settings.hpp>
#include <ui/kit/input.hpp>
#include <ui/panels/faces/pump.hpp>
#include <ui/panels/faces/scan.hpp>
#include <ui/panels/models/download_watch.hpp>
#include <ui/panels/models/info.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/toast.hpp>
#include <utility>
#include <vector>

namespace vm::ui::panels::faces {
namespace {

using std::chrono::milliseconds;

using engine::cmd::face_recognize::FaceScan;

// Measured on the same clock as app.frame_time(), like the next constant.
constexpr double kBusyPause = 0.4;
constexpr double kLightAfterInput = 3.0;
constexpr auto kPendingRepaint = milliseconds(50);
constexpr auto kIdleRepaint = milliseconds(5000);
constexpr auto kWatchRepaint = milliseconds(120);

// The face-model downloads, read without waiting for an installation.
constexpr models::DownloadWatch kDownloadWatch{
    .stages = [](engine::Session& session, std::span<const std::string> ids)
        -> engine::Expected<std::vector<engine::cmd::DownloadStage>> {
        return engine::cmd::face_models::download_stages_now(session, ids);
    },
    .clear = &engine::cmd::face_models::clear_download};

bool settings_tab_open(const shell::VelmoraApp& app, std::string_view tab) {
    const dialogs::Dialog* d = dialogs::open_dialog_of(app.state());
    if (!d) return false;
    const auto* s = d->get_if<dialogs::settings::Settings>();
    return s != nullptr && s->tab == tab;
}

// The name of the model `id` in a fresh "faces.models.list", and whether it is the detector.
std::pair<std::string, bool> model_facts(engine::Session& session, const std::string& id) {
    const auto list = session.execute("faces.models.list", json::Value::object());
    // The message about an installation must appear even when the list cannot be read, so the id
    // stands in for the name and the model is taken as no detector.
    if (!list) return {id, false};
    for (const json::Value& m : model_info::array(*list, "models").as_array()) {
        if (model_info::text(m, "id") != std::optional<std::string>(id)) continue;
        return {model_info::text(m, "name").value_or(id),
                model_info::text(m, "role") == std::optional<std::string>("detector")};
    }
    return {id, false};
}

// Asks for another repaint on every call, so polling goes on while the user does nothing.
void watch_downloads(shell::VelmoraApp& app) {
    engine::Session& session = app.session();
    const auto installed =
        models::take_installed(session, kDownloadWatch, panels::faces::scan(app).download_ids);
    for (const std::string& id : installed) {
        const auto [name, detector] = model_facts(session, id);
        // Raised for each installed model, and on the same counter that the model table exposes as
        // its generation.
        ++panels::faces::scan(app).models_generation;
        std::string message =
            detector ? name + " is installed" : name + " is installed and in use: face recognition is on";
        app.state().status = message;
        app.toast_for(std::move(message), shell::kConfirmToastSeconds);
    }
    app.request_repaint_after(kWatchRepaint);
}

}  // namespace

// Copies the counts first, so a scan that has just stopped still leaves its last numbers behind.
void take_report(shell::VelmoraApp& app, const engine::cmd::face_recognize::ScanReport& report) {
    Scan& scan = panels::faces::scan(app);
    scan.active = report.active;
    scan.indexed_faces = report.indexed_faces;
    scan.pending_photos = report.pending_photos;
    scan.pending_peak = report.pending_peak;
    // An inactive scan requests no repaint, which lets the window rest.
    if (!scan.active) return;
    // Photos already handed over count as work too: 0 pending with 2 in flight still repaints
    // after 50 ms, and only when both are 0 does the wait grow to 5 seconds.
    if (scan.pending_photos > 0 || report.in_flight > 0)
        app.request_repaint_after(kPendingRepaint);
    else
        app.request_repaint_after(kIdleRepaint);
}

// Gives the pace and focus as of the last due step, which can differ from what the current frame
// has asked for.
json::Value scan_report(const shell::VelmoraApp& app) {
    const Scan& scan = panels::faces::scan(app);
    json::Value out = json::Value::object();
    out.set("pace", scan.pace);
    out.set("focused", scan.focused);
    out.set("pending", scan.pending_photos);
    out.set("indexed", scan.indexed_faces);
    return out;
}

void models_changed(shell::VelmoraApp& app) {
    ++panels::faces::scan(app).models_generation;
}

// Call this before the ImGui frame ends, because ImGui then clears the typed characters and the
// wheel values read here.
Activity activity_of(const kit::input::FrameInput& input) {
    Activity a;
    a.focused = input.focused;
    // Without a GUI context only the key list can be read, so movement and the minimised state
    // keep their defaults.
    if (ImGui::GetCurrentContext() == nullptr) {
        a.busy = !input.keys.empty();
        return a;
    }
    const ImGuiIO& io = ImGui::GetIO();
    bool button = false;
    for (const bool down : io.MouseDown) button = button || down;
    a.busy = !input.keys.empty() || !io.InputQueueCharacters.empty() || io.MouseWheel != 0.0f ||
             io.MouseWheelH != 0.0f || button;
    // A pointer that comes into the window moves too.
    a.moved = ImGui::IsMousePosValid(&io.MousePos) &&
              (!ImGui::IsMousePosValid(&io.MousePosPrev) || io.MousePos.x != io.MousePosPrev.x ||
               io.MousePos.y != io.MousePosPrev.y);
    // A minimised window is recognised by a display area without width or height.
    a.minimized = io.DisplaySize.x <= 0.0f || io.DisplaySize.y <= 0.0f;
    return a;
}

// The order of the tests is the rule: minimised beats unfocused, and both beat recent input. For a
// focused window at time 10, busy input at 9.8 gives "pause"; last input of any kind at 9 gives
// "light"; last input at 6 gives "full" with the face view in front and "normal" otherwise.
std::string_view scan_pace(const Activity& window, double now, double last_input_at,
                           double last_busy_input_at, bool own_view_in_front) {
    if (window.minimized) return "light";
    if (!window.focused) return "normal";
    if (now - last_busy_input_at < kBusyPause) return "pause";
    if (now - last_input_at < kLightAfterInput) return "light";
    return own_view_in_front ? "full" : "normal";
}

// Busy input sets both times, while pointer movement sets only the general one. Moving the mouse
// therefore slows the scan to "light" but never pauses it.
void track(shell::VelmoraApp& app, const Activity& activity, double now) {
    Scan& scan = panels::faces::scan(app);
    if (activity.busy) {
        scan.last_busy_input_at = now;
        scan.last_input_at = now;
    } else if (activity.moved) {
        scan.last_input_at = now;
    }
}

void pace_face_work(shell::VelmoraApp& app, const Activity& activity) {
    Scan& scan = panels::faces::scan(app);
    // A model file's installation ends on the frame after its thread is done, whatever the scan's pace.
    if (engine::cmd::face_models::collect_install(app.session())) ++scan.models_generation;
    dialogs::face_model::report_installs(app);
    dialogs::face_model::report_inspections(app);
    if (!scan.download_ids.empty()) watch_downloads(app);
    const double now = app.frame_time();
    // Must run before scan_pace, which would otherwise judge this frame by the input times of the
    // previous one.
    track(app, activity, now);
    const bool own = settings_tab_open(app, "faces") || app.state().view == shell::ViewMode::people;
    const std::string_view pace = scan_pace(activity, now, scan.last_input_at, scan.last_busy_input_at, own);
    scan.asked_pace = std::string(pace);
    // A minimised window counts as unfocused here even if the input still reports focus.
    scan.asked_focused = activity.focused && !activity.minimized;
    engine::jobs::Driver& driver = app.jobs();
    // The result of starting is dropped on purpose: the lookup below finds the job if it started,
    // and if not, the next call tries again.
    if (driver.job<FaceScan>() == nullptr) (void)driver.start_job(app.session(), FaceScan{}, app.repainter());
    if (FaceScan* job = driver.job<FaceScan>()) job->set_pace(engine::faces::worker::pace_named(pace), now);
}

void follow_face_work(shell::VelmoraApp& app) {
    const FaceScan* job = app.jobs().job<FaceScan>();
    if (job == nullptr) return;
    const engine::cmd::face_recognize::ScanReport& report = job->report();
    Scan& scan = panels::faces::scan(app);
    // due_steps moves whenever there is something new to look at, so an unchanged value ends the
    // work early.
    if (report.due_steps == scan.seen_due) return;
    // The pace and focus the scan was given when its step was due.
    scan.pace = scan.asked_pace;
    scan.focused = scan.asked_focused;
    scan.seen_due = report.due_steps;
    // A completed step brings new counts to copy. A wait for the model brings none, so that branch
    // only asks for a quick repaint to look again soon.
    if (report.steps != scan.seen_steps) {
        scan.seen_steps = report.steps;
        take_report(app, report);
    } else if (report.model_waits != scan.seen_waits) {
        scan.seen_waits = report.model_waits;
        app.request_repaint_after(kPendingRepaint);
    }
}

}  // namespace vm::ui::panels::faces
