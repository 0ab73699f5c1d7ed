#pragma once
// The interface's long jobs, stepped and shown from one place: the merge dialog's merges, the folder scan
// and the import, the Lightroom catalog task and the background export (each held in LongOps, the import,
// export, catalog and merge being the engine's runs of the job contract, engine/jobs/job.hpp), and the
// progress windows of those and of the preview cache being cleared.
//
//   each frame, with the logic:  jobs::step_jobs(app);   when drawing:  jobs::progress(app);

namespace vm::ui::shell {
class VelmoraApp;
}  // namespace vm::ui::shell

namespace vm::ui::dialogs::jobs {

// Starts what waits to start, commits what the workers prepared and ends the jobs that ended.
void step_jobs(shell::VelmoraApp& app);
// Draws the progress window of each job under way.
void progress(shell::VelmoraApp& app);

}  // namespace vm::ui::dialogs::jobs
