#pragma once
// What the shell needs of the views, panels and dialogs: the frame's steps, the places of the window it
// draws and the few questions it asks. The shell names no view, panel or dialog; `registry()` is filled
// once, by the interface's assembly (ui/src/assembly.cpp), the only source that sees every floor.

#include <base/expected.hpp>
#include <chrono>
#include <json/value.hpp>
#include <optional>
#include <string>
#include <ui/kit/geometry.hpp>
#include <ui/kit/resizable_side.hpp>
#include <ui/kit/softpaint.hpp>
#include <ui/shell/commands/area.hpp>
#include <unordered_map>
#include <vector>

namespace vm::ui::shell {

class VelmoraApp;
struct UiState;
}  // namespace vm::ui::shell

namespace vm::ui::kit {
struct Tokens;
}  // namespace vm::ui::kit

namespace vm::ui::kit::input {
struct FrameInput;
}  // namespace vm::ui::kit::input

namespace vm::ui::shell {

struct Registry {
    using Step = void (*)(VelmoraApp&);
    using Check = bool (*)(VelmoraApp&);
    using Area = void (*)(VelmoraApp&, const kit::Rect&);
    using Gap = std::optional<std::chrono::milliseconds> (*)(const VelmoraApp&);
    using CommandArea = commands::Area (*)();

    // --- The areas' rows and parts in engine commands, which the command table places among its own
    // (ui/shell/commands/area.hpp), in no order of their own.
    std::span<const CommandArea> command_areas;

    // --- The logic step, in the order the shell runs them.
    Step notices_logic;
    // The quit guard: true when nothing unsaved or running keeps the window open (else it asks).
    Check may_close;
    // The long jobs (merges, the folder scan, the import, the catalog import, the background export):
    // what waits to start starts, what their workers prepared is committed, the ended ones end.
    Step step_jobs;
    // Before the driver steps its jobs: the face scan's and the AI Denoise work's pace from what the frame's
    // input says of the user. After it: what their steps left, for the panels.
    void (*work_pace)(VelmoraApp&, const kit::input::FrameInput&);
    Step face_work;
    Step denoise_work;
    // The AI Denoise request parked while no model is installed: tried again each frame, and dropped
    // when another library is opened or restored.
    Step parked_request_retry;
    Step forget_parked_request;
    Step sam_download_watch;
    // The least time between two drawn frames the running import, then the source scan, asks for.
    Gap import_draw_gap;
    Gap scan_draw_gap;

    // --- Dropped files: a face model opens its dialog; photos are imported unless a catalog import runs.
    base::expected<void, std::string> (*open_face_model)(VelmoraApp&, const std::string& path);
    base::expected<json::Value, std::string> (*import_paths)(VelmoraApp&, std::vector<std::string> paths);
    bool (*lightroom_running)(const VelmoraApp&);

    // --- The places of the window, in drawing order.
    Area top_bar;
    Area strip;
    Area inspector;
    Step presets;
    Area sidebar;
    Area bottom_bar;
    Area detail_view;
    Area compare_view;
    Area survey_view;
    Area reference_view;
    Step grid_view;
    Step people_view;
    Step album_drag_feedback;
    Area library_banner;
    Step library_page;
    Step notices;
    Step dialogs;
    // The long jobs' progress windows and the drag feedback, drawn over everything after the shortcuts.
    Step jobs_progress;
    Step grid_drag_feedback;
    Area second_window;
    // The widths the layout gives the inspector (of the width `available`) and the sidebar.
    float (*inspector_width)(const UiState&, const kit::Tokens&, float available);
    kit::side::WidthRange sidebar_widths;

    // --- The Compare and Survey views, for the rating keys and menu items: the photo they act on
    // (set in `params`), the move to the next photo after a rating, and a step through the photos.
    void (*compare_target)(VelmoraApp&, json::Value& params);
    Step compare_advance;
    void (*compare_step)(VelmoraApp&, int delta);
    void (*survey_step)(VelmoraApp&, int delta);

    // --- Dialogs.
    // Opens the dialog that asks before the photos `ids` are deleted.
    void (*confirm_delete)(UiState&, std::vector<std::uint64_t> ids);
    // Opens a one-line prompt (dropping any open dialog): `title` and `hint` in English, `text` the
    // field's first content; confirming runs `command` with `params`, member `key` set to the trimmed text.
    void (*prompt)(VelmoraApp&, std::string title, std::string hint, std::string text, std::string command,
                   json::Value params, std::string key);
    // The shortcut editor is the open dialog (it records keys while it is).
    bool (*shortcut_editor_open)(const UiState&);
    // Confirms the open dialog as a click on its confirm button: the dialog closes unless the action
    // keeps it or opened another.
    base::expected<json::Value, std::string> (*confirm_dialog)(VelmoraApp&);

    // The folder an export goes to when its request names none.
    std::string (*default_export_dir)();

    // --- The automatic import: whether an import runs, and the start of one of the photos `paths` the
    // watched folder offers, with the import's options as the offer gives them (its own "paths" aside).
    bool (*import_running)(const VelmoraApp&);
    void (*start_auto_import)(VelmoraApp&, std::vector<std::string> paths, const json::Value& offer);

    // --- What the control channel reads and paints between frames.
    // The Detail view: its state, the canvas it drew on and the filmstrip's scroll.
    json::Value (*loupe_report)(VelmoraApp&);
    std::optional<kit::Rect> (*detail_canvas)(VelmoraApp&);
    std::optional<float> (*filmstrip_scroll)(VelmoraApp&);
    // Sets "scan", "export" and "import" of the long operations in `report`, and "mergeRunning" and
    // "lastMerge" in `perf`.
    void (*long_ops_report)(const VelmoraApp&, json::Value& report);
    void (*merge_report)(const VelmoraApp&, json::Value& perf);
    // The face pump's "faceScan": its pace, the window's focus, the photos to do and the faces indexed.
    json::Value (*face_scan_report)(const VelmoraApp&);
    // Adds the pictures the merge dialog shows to the textures a frame painted in software uses.
    void (*add_cpu_textures)(const VelmoraApp&,
                             std::unordered_map<std::uint64_t, kit::softpaint::CpuTexture>&);
};

// The registry the assembly filled.
const Registry& registry();

}  // namespace vm::ui::shell
