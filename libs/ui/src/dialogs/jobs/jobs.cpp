/*
 * Forwards to each task's own step or progress function in a fixed order and keeps no state;
 * merging is stepped here without a progress call, while preview clearing has a progress call but
 * no step.
 */
#include <ui/dialogs/export/export_task.hpp>
#include <ui/dialogs/import/run.hpp>
#include <ui/dialogs/import/scan.hpp>
#include <ui/dialogs/jobs/jobs.hpp>
#include <ui/dialogs/lightroom/lightroom_import.hpp>
#include <ui/dialogs/merge/merge.hpp>
#include <ui/shell/preview_clearing.hpp>

namespace vm::ui::dialogs::jobs {

void step_jobs(shell::VelmoraApp& app) {
    merge::poll(app);
    dialogs::import::poll_scan(app);
    dialogs::import::tick(app);
    lightroom::tick(app);
    exports::step_task(app);
}

void progress(shell::VelmoraApp& app) {
    dialogs::import::progress(app);
    dialogs::import::scan_progress(app);
    exports::draw_task_progress(app);
    shell::preview_clearing::progress(app);
    lightroom::progress(app);
}

}  // namespace vm::ui::dialogs::jobs
