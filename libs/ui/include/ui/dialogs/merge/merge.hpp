#pragma once
// The HDR and panorama merge dialog and its merges. The dialog edits a `MergeDialog` beside a live
// preview: a reduced merge run on a "photo-merge" thread and started again whenever a setting
// changes (the one before cancelled). Confirming starts the full-size merge, handed to the application's
// job driver (engine/jobs/driver.hpp), which steps it as a merge into the library on the UI thread (the DNG
// written beside the first source and added to the library). Each merge is an engine merge run
// (engine/merge/merge_run.hpp); the previews of one dialog share what they keep between settings
// (engine/merge/merge_cache.hpp).
//
//   dialogs::merge::open(app, "merge.hdr");   // each frame: dialogs::merge::poll(app) in the logic step
//   dialogs::merge::start_final(app, settings) / dialogs::merge::start_last(app, "merge.hdr")

#include <base/expected.hpp>
#include <catalog/ids.hpp>
#include <cstdint>
#include <engine/merge/merge_job.hpp>
#include <engine/merge/merge_run.hpp>
#include <json/value.hpp>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <ui/dialogs/merge/merge_dialog.hpp>
#include <ui/kit/softpaint.hpp>
#include <unordered_map>
#include <vector>

namespace vm::engine::merge {
class MergeCache;
}

namespace vm::ui::shell {
class VelmoraApp;
}  // namespace vm::ui::shell

namespace vm::ui::dialogs::merge {

// One running merge, owned by the UI thread; dropping it never waits for its worker.
struct MergeTask {
    engine::merge::MergeRun run;
    MergeDialog settings;
    bool preview = false;

    // Asks the worker to stop; it checks between and inside its stages.
    void stop() { run.cancel(); }
};

// The full-size merge the interface holds while its run, the driver's, goes on: the settings it runs.
struct FinalMerge {
    MergeDialog settings;
};

// The preview on show: its texture "merge-preview", the settings that made it, its size in pixels and
// the merge's facts ("ev", "used", "projection", "fov").
struct MergePreview {
    std::uint64_t texture = 0;
    MergeDialog settings;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    json::Value info;
};

// The merge state of the application; UI thread only.
struct MergeState {
    std::vector<catalog::PhotoId> photos;
    // What the previews of the open dialog keep between settings (frames, alignment, registration).
    std::shared_ptr<engine::merge::MergeCache> preview_cache;
    std::optional<MergeTask> preview_task;
    // Stopped previews whose workers are still running; a new preview starts only while at most one
    // of them runs.
    std::vector<MergeTask> stopping;
    std::optional<FinalMerge> final_task;
    std::optional<MergePreview> preview;
    std::shared_ptr<const kit::softpaint::Image> preview_pixels;  // also painted by headless screenshots
    std::optional<std::string> preview_error;
    std::optional<MergeDialog> failed_settings;
    std::map<std::string, MergeDialog, std::less<>> last_settings;  // by command; memory only
    std::optional<json::Value> last_merge;
};

// Opens the merge dialog for `command` on the targeted photos: {"photos": n}, or "select at least 2
// photos to merge" with nothing changed. Forgets the earlier preview and what its previews kept, and
// stops its task.
base::expected<json::Value, std::string> open(shell::VelmoraApp& app, std::string_view command);

// Draws the dialog body (preview pane and options column) and edits `dialog` in place.
void body(shell::VelmoraApp& app, MergeDialog& dialog);

// Starts the full-size merge of the dialog's photos: {"photos": n, "started": true}, "a merge is
// already running", or the planning error. A running preview is stopped in every case but the first.
base::expected<json::Value, std::string> start_final(shell::VelmoraApp& app, const MergeDialog& settings);

// The full-size merge of the targeted photos with the last settings started for `command` (else its
// defaults), without a dialog.
base::expected<json::Value, std::string> start_last(shell::VelmoraApp& app, std::string_view command);

// Plans one merge of `photos` and starts its worker; a preview shares the dialog's preview cache.
base::expected<MergeTask, std::string> spawn(shell::VelmoraApp& app, const MergeDialog& settings,
                                             const std::vector<catalog::PhotoId>& photos, bool preview);

// Starts a planned job as the full-size merge of `settings.command`, handed to the driver (a fault on
// its worker is the merge's error text): nothing, or why it could not start.
base::expected<void, std::string> start_final_job(shell::VelmoraApp& app, engine::merge::MergeJob job,
                                                  const MergeDialog& settings);

// Once per frame: keeps the preview in step with the open dialog, takes arrived results, shows the
// full-size merge's progress and outcome toasts.
void poll(shell::VelmoraApp& app);

// "mergeRunning" (a preview or full-size merge runs, or the worker of a stopped preview is still
// running) and "lastMerge" of the inspection.
bool running(const MergeState& m);
json::Value last_merge(const MergeState& m);

// Adds the preview's texture, when one is on show, to the textures of a picture painted in software.
void add_cpu_texture(const MergeState& m,
                     std::unordered_map<std::uint64_t, kit::softpaint::CpuTexture>& textures);

// Pure pieces of the body and the toasts, in the current language where they hold text.
// "HDR", "Panorama" or "HDR panorama" (any other command: "HDR").
std::string_view kind_word(std::string_view command);
// The size a `width` × `height` preview is drawn at in a `box_w` × `box_h` box (enlarged when small).
std::pair<float, float> fitted(float box_w, float box_h, std::uint32_t width, std::uint32_t height);
// The label under the preview for `command`'s facts.
std::string preview_label(std::string_view command, const json::Value& info);
// "{stage}… {percent}%" (French " %"), the fraction rounded to a whole percent.
std::string progress_line(std::string_view stage, float fraction);

}  // namespace vm::ui::dialogs::merge
