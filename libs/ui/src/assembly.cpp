// The interface put together: the registry through which the shell draws and runs the views, panels
// and dialogs. The only source that sees every floor; the shell includes none of them.
#include <base/log.hpp>
#include <engine/commands/library/library_import.hpp>
#include <ui/dialogs/about/about.hpp>
#include <ui/dialogs/capture_time/capture_time.hpp>
#include <ui/dialogs/checklist/checklist.hpp>
#include <ui/dialogs/cull/cull.hpp>
#include <ui/dialogs/export/export_active.hpp>
#include <ui/dialogs/export/export_commands.hpp>
#include <ui/dialogs/export/export_task.hpp>
#include <ui/dialogs/face_model/face_model.hpp>
#include <ui/dialogs/frame/dialog.hpp>
#include <ui/dialogs/frame/dialogs.hpp>
#include <ui/dialogs/frame/frame.hpp>
#include <ui/dialogs/import/commands.hpp>
#include <ui/dialogs/import/run.hpp>
#include <ui/dialogs/import/scan.hpp>
#include <ui/dialogs/info/info.hpp>
#include <ui/dialogs/info/system_info.hpp>
#include <ui/dialogs/jobs/jobs.hpp>
#include <ui/dialogs/label_names/label_names.hpp>
#include <ui/dialogs/library_problem/library_problem.hpp>
#include <ui/dialogs/lightroom/lightroom_commands.hpp>
#include <ui/dialogs/long_ops.hpp>
#include <ui/dialogs/merge/merge_commands.hpp>
#include <ui/dialogs/notices/notices.hpp>
#include <ui/dialogs/organise/organise.hpp>
#include <ui/dialogs/prompt/prompt.hpp>
#include <ui/dialogs/removal/removal.hpp>
#include <ui/dialogs/rename/rename.hpp>
#include <ui/dialogs/segment_model/segment_model.hpp>
#include <ui/dialogs/settings/library_commands.hpp>
#include <ui/dialogs/settings/settings_commands.hpp>
#include <ui/dialogs/shortcuts/shortcuts.hpp>
#include <ui/dialogs/smart_album/smart_album.hpp>
#include <ui/kit/input.hpp>
#include <ui/panels/denoise/model_setup.hpp>
#include <ui/panels/denoise/pump.hpp>
#include <ui/panels/denoise/work.hpp>
#include <ui/panels/faces/hints.hpp>
#include <ui/panels/faces/pump.hpp>
#include <ui/panels/faces/scan.hpp>
#include <ui/panels/presets/preset_file_commands.hpp>
#include <ui/panels/presets/presets.hpp>
#include <ui/panels/right.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/control.hpp>
#include <ui/shell/registry.hpp>
#include <ui/views/bottombar/bottombar.hpp>
#include <ui/views/compare/compare.hpp>
#include <ui/views/compare/compare_commands.hpp>
#include <ui/views/compare/views.hpp>
#include <ui/views/detail/loupe.hpp>
#include <ui/views/grid/grid.hpp>
#include <ui/views/grid/groups.hpp>
#include <ui/views/left/album_drag.hpp>
#include <ui/views/left/sidebar.hpp>
#include <ui/views/people/people.hpp>
#include <ui/views/second/second.hpp>
#include <ui/views/strip/strip.hpp>
#include <ui/views/topbar/topbar.hpp>
#include <utility>
#include <variant>

namespace vm::ui {
namespace {

base::expected<json::Value, std::string> confirm_open_dialog(shell::VelmoraApp& app) {
    shell::UiState& state = app.state();
    dialogs::Dialog working = dialogs::open_dialog_of(state)->clone();
    state.dialog.reset();
    auto result = dialogs::confirm_dialog(app, working);
    // As after a click on the confirm button; a dialog the action opened stays instead.
    if (!dialogs::closes_after(app, working, result) && !state.dialog) open_dialog(state, std::move(working));
    return result;
}

void start_auto_import(shell::VelmoraApp& app, std::vector<std::string> paths, const json::Value& offer) {
    auto ask = engine::cmd::library::import_ask(offer);
    if (!ask) {
        base::log::record(base::log::Level::Warn, "velmora_ui::tasks", "auto import: {}",
                          ask.error().to_string());
        return;
    }
    ask->paths.clear();
    auto task = dialogs::import::ImportTask::make(std::move(paths), std::move(*ask));
    task.auto_import = true;
    dialogs::long_ops(app).import = std::move(task);
}

void long_ops_report(const shell::VelmoraApp& app, json::Value& report) {
    const dialogs::LongOps& ops = dialogs::long_ops(app);
    report.set("scan", ops.scan ? ops.scan->status() : json::Value());
    json::Value exports = json::Value::object();
    exports.set("running", dialogs::exports::task_status(app));
    exports.set("last", ops.last_export.value_or(json::Value()));
    report.set("export", std::move(exports));
    report.set("import", ops.import ? ops.import->status() : json::Value());
}

void merge_report(const shell::VelmoraApp& app, json::Value& perf) {
    perf.set("mergeRunning", dialogs::merge::running(dialogs::long_ops(app).merge));
    perf.set("lastMerge", dialogs::merge::last_merge(dialogs::long_ops(app).merge));
}

// The areas that register rows with the command table.
constexpr shell::Registry::CommandArea kCommandAreas[] = {
    &dialogs::prompt::prompt_area,
    &dialogs::info::all_metadata_area,
    &dialogs::checklist::checklist_area,
    &dialogs::organise::organise_area,
    &dialogs::settings::settings_area,
    &dialogs::capture_time::capture_time_area,
    &dialogs::label_names::label_names_area,
    &dialogs::cull::cull_area,
    &dialogs::rename::rename_area,
    &dialogs::smart_album::smart_album_area,
    &dialogs::about::about_area,
    &dialogs::shortcuts::shortcuts_area,
    &dialogs::face_model::face_model_area,
    &dialogs::exports::export_area,
    &dialogs::info::system_info_area,
    &dialogs::import::import_area,
    &dialogs::lightroom::lightroom_area,
    &dialogs::merge::merge_area,
    &dialogs::settings::library_area,
    &views::compare::compare_area,
    &panels::presets::preset_file_area,
    &panels::denoise::model_setup::model_setup_area,
    &panels::faces::hints_area,
};

constexpr shell::Registry kRegistry{
    .command_areas = kCommandAreas,

    .notices_logic = &dialogs::notices::logic,
    .may_close = &dialogs::notices::may_close,
    .step_jobs = &dialogs::jobs::step_jobs,
    .work_pace =
        [](shell::VelmoraApp& app, const kit::input::FrameInput& input) {
            const panels::faces::Activity activity = panels::faces::activity_of(input);
            panels::faces::pace_face_work(app, activity);
            panels::denoise::pace_denoise_work(app, activity);
        },
    .face_work = &panels::faces::follow_face_work,
    .denoise_work = &panels::denoise::follow_denoise_work,
    .parked_request_retry = &panels::denoise::model_setup::pump,
    .forget_parked_request = &panels::denoise::model_setup::forget,
    .sam_download_watch = &dialogs::segment_model::watch_download,
    .import_draw_gap = &dialogs::import::draw_gap,
    .scan_draw_gap = &dialogs::import::scan_draw_gap,

    .open_face_model = &dialogs::face_model::open_dialog,
    .import_paths = &dialogs::import::start_paths,
    .lightroom_running =
        [](const shell::VelmoraApp& app) { return dialogs::long_ops(app).lightroom.has_value(); },

    .top_bar = &views::topbar::show,
    .strip = &views::strip::show,
    .inspector = &panels::show,
    .presets = &panels::presets::show,
    .sidebar = &views::left::show,
    .bottom_bar = &views::bottombar::show,
    .detail_view = &views::detail::show,
    .compare_view = &views::compare::show_compare,
    .survey_view = &views::compare::show_survey,
    .reference_view = &views::compare::show_reference,
    .grid_view = &views::grid::show,
    .people_view = &views::people::show,
    .album_drag_feedback = &views::left::album_drag_feedback,
    .library_banner = &dialogs::library_problem::banner,
    .library_page = &dialogs::library_problem::show,
    .notices = &dialogs::notices::show,
    .dialogs = &dialogs::show,
    .jobs_progress = &dialogs::jobs::progress,
    .grid_drag_feedback = &views::grid::drag_feedback,
    .second_window = &views::second::body,
    .inspector_width = &panels::shown_width,
    .sidebar_widths = views::left::kWidthRange,

    .compare_target = &views::compare::target_active,
    .compare_advance = &views::compare::advance,
    .compare_step = [](shell::VelmoraApp& app, int delta) { (void)views::compare::compare_step(app, delta); },
    .survey_step = [](shell::VelmoraApp& app, int delta) { (void)views::compare::survey_step(app, delta); },

    .confirm_delete =
        [](shell::UiState& state, std::vector<std::uint64_t> ids) {
            open_dialog(state, dialogs::Dialog{dialogs::removal::DeletePhotos{ids.size(), std::move(ids)}});
        },
    .prompt = &dialogs::prompt::prompt,
    .shortcut_editor_open =
        [](const shell::UiState& state) {
            const dialogs::Dialog* open = dialogs::open_dialog_of(state);
            return open != nullptr && open->is<dialogs::shortcuts::Shortcuts>();
        },
    .confirm_dialog = &confirm_open_dialog,

    .default_export_dir = &dialogs::exports::default_export_dir,

    .import_running =
        [](const shell::VelmoraApp& app) {
            return dialogs::long_ops(app).import.has_value() || app.jobs().import_running();
        },
    .start_auto_import = &start_auto_import,

    .loupe_report = &views::detail::inspect,
    .detail_canvas = [](shell::VelmoraApp& app) { return views::detail::loupe_of(app).canvas; },
    .filmstrip_scroll = [](shell::VelmoraApp& app) { return views::detail::loupe_of(app).film_scroll; },
    .long_ops_report = &long_ops_report,
    .merge_report = &merge_report,
    .face_scan_report = &panels::faces::scan_report,
    .add_cpu_textures =
        [](const shell::VelmoraApp& app,
           std::unordered_map<std::uint64_t, kit::softpaint::CpuTexture>& textures) {
            dialogs::merge::add_cpu_texture(dialogs::long_ops(app).merge, textures);
        },
};

}  // namespace

const shell::Registry& shell::registry() {
    return kRegistry;
}

}  // namespace vm::ui
