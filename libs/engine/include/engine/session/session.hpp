#pragma once
// The engine session: the root object every command runs against.
//
// Session::execute(name, params) is the single road into the engine: it finds the command's
// CommandSpec by exact name, asks its availability predicate and runs its handler through
// run_command, which guards the handler against internal faults and, for the outermost call
// only, makes an automatic version of a photo that stopped being active, records the command in
// the command journal and persists the library (the queued operations go to the journal). Handlers
// may call execute again; nested calls do none of the follow-up work.
//
// The session lives on one thread (the UI thread) and is never shared.

#include <array>
#include <catalog/catalog.hpp>
#include <catalog/filter.hpp>
#include <catalog/ids.hpp>
#include <catalog/lock.hpp>
#include <catalog/op.hpp>
#include <catalog/settings_texts.hpp>
#include <catalog/sort.hpp>
#include <catalog/store.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <develop/presets.hpp>
#include <engine/commands/command.hpp>
#include <engine/commands/files/dng_write.hpp>
#include <engine/export/presets.hpp>
#include <engine/render/media_state.hpp>
#include <engine/session/area_states.hpp>
#include <engine/session/browsing.hpp>
#include <engine/session/clipboards.hpp>
#include <engine/session/command_nesting.hpp>
#include <engine/session/counted_selection.hpp>
#include <engine/session/edit_marks.hpp>
#include <engine/session/error.hpp>
#include <engine/session/history.hpp>
#include <engine/session/import_state.hpp>
#include <engine/session/presets_state.hpp>
#include <engine/session/visible_state.hpp>
#include <engine/session/write_queue.hpp>
#include <engine/store/journal_entry.hpp>
#include <engine/store/prefs.hpp>
#include <engine/store/presets_file.hpp>
#include <engine/undo.hpp>
#include <engine/view/view.hpp>
#include <filesystem>
#include <functional>
#include <geom/types.hpp>
#include <json/value.hpp>
#include <memory>
#include <optional>
#include <preview/hash.hpp>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vm::catalog {
struct DateRun;
}  // namespace vm::catalog

namespace vm::engine {
class JournalWriter;
namespace placing {
class Placer;
}
namespace view {
struct VisibleCache;
}
}  // namespace vm::engine
namespace vm::preview {
struct ProbeInfo;
class MediaCache;
struct RenderJob;
struct QuickJob;
struct RenderResult;
namespace files {
struct FsHooks;
}
}  // namespace vm::preview
namespace vm::raster {
template <class P>
struct Image;
struct RgbF;
}  // namespace vm::raster
namespace vm::pipeline {
struct PixelWindow;
struct SourceInfo;
struct Rendered;
enum class OutputSpace : std::uint8_t;
}  // namespace vm::pipeline

namespace vm::catalog {
struct ForgetPlan;
class LibraryLock;
struct OpenReport;
struct PersistStats;
}  // namespace vm::catalog

namespace vm::engine {

struct Library;
struct MemoryReport;
namespace import {
struct ImportCandidate;
}
namespace cmd::previews {
class BuildRun;
}

namespace merge {
struct MergeOptions;
struct JobFlags;
struct MergeJob;
struct MergeOutput;
}  // namespace merge

namespace rename {
struct RenamePlan;
struct BatchMoveError;
class MoveFs;
}  // namespace rename
namespace sidecar {
class StemOwners;
struct SavedSidecar;
}  // namespace sidecar

// What opening a library is given: the folder, a store for the journal and one for the
// settings files (two stores over the same folder for a library on disk).
struct LibraryStores {
    std::filesystem::path dir;
    std::unique_ptr<catalog::Store> journal_store;
    std::unique_ptr<catalog::Store> files_store;
    bool on_disk = true;
};

// Marks one opening of a library: the session replaces it at every opening and closing, so that work
// bound to a library can tell whether the library it started with is still the one open.
struct LibraryInstance {};

class Session {
  public:
    // The command journal keeps at most this many entries between appends; the append that
    // goes past it removes the oldest kTrim.
    static constexpr std::size_t kJournalMax = 10'000;
    static constexpr std::size_t kJournalTrim = 1'000;

    static constexpr std::uint32_t kForgetLocalDaysDefault = 30;

    using Body = std::function<CommandResult(Session&)>;

    Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session();
    // A new session with the demo photos loaded (demo.cpp); it has no library, so nothing is saved.
    static std::unique_ptr<Session> with_demo();

    // Runs the named command with its parameters (null counts as an empty object).
    CommandResult execute(std::string_view name, json::Value params);

    // Runs an ad-hoc step like a command already found and checked; `journal_params`, when
    // given, is what the command journal records after a successful outermost run.
    CommandResult run_command(std::string_view name, std::optional<json::Value> journal_params,
                              const Body& body);

    // One CommandInfo per engine command (the host's rows left out), in table order, describing the
    // session as it is now.
    std::vector<CommandInfo> commands() const;

    // --- Changes (every change to the library passes through these).
    // Applies `op`, queues it for the journal and pushes its inverse as one undo step.
    Expected<void> commit(std::string_view label, catalog::Op op);
    // As commit; the new step also renames a folder on disk when it is undone or redone.
    Expected<void> commit_with_folder(std::string_view label, catalog::Op op, FolderMove move);
    // Applies a change that must not be undoable; it is queued for the journal.
    Expected<void> apply_system(catalog::Op op);
    // The same for a caller that holds a second copy of the change: `record`, equal to `op`, is what
    // the journal gets, so that no copy is made here.
    Expected<void> apply_system(catalog::Op op, catalog::Op record);
    // Merges the newest n undo steps into one labelled step (nothing unless 2 <= n <= size and
    // none of them renames a folder).
    void merge_undo(std::size_t n, std::string_view label);
    // Gives the newest undo step a new label (nothing when there is none).
    void relabel_newest_step(std::string_view label);
    // A job that commits over many frames (an import's batches) owns one undo step: `new_job` names
    // it; every commit made while a `JobCommits` for it lives goes into that step (made by the first of
    // them, where the stack then was), while the other commits of those frames keep steps of their
    // own; `end_job` gives the step its label and closes it. The undo history's cap drops no step of a
    // job that has not ended. An undo of the step while the job runs undoes what it holds so far; the
    // job's later commits then make a new step.
    std::uint64_t new_job() { return history_.new_job(); }
    class JobCommits {
      public:
        JobCommits(Session& session, std::uint64_t job);
        ~JobCommits();
        JobCommits(const JobCommits&) = delete;
        JobCommits& operator=(const JobCommits&) = delete;

      private:
        Session& session_;
        std::optional<std::uint64_t> outer_;
    };
    void end_job(std::uint64_t job, std::string_view label);
    // Undoes or redoes the newest step; the result is its label.
    Expected<std::string> undo_step();
    Expected<std::string> redo_step();
    // The sidecars the last rename, undo or redo put under their photo's whole name, because the name at
    // the photo's new stem was another file's (rename::move_file_with): (from, to).
    const std::vector<std::pair<std::string, std::string>>& sidecars_renamed() const {
        return sidecars_renamed_;
    }
    // Opens a coalesced edit on the active photo (ending an open one first).
    Expected<void> begin_interaction(std::string_view label);
    // Closes the open edit, making it one undo step when it changed the settings.
    Expected<void> end_interaction();
    // Closes the open edit and puts the photo's settings from before it back, without an undo step.
    Expected<void> cancel_interaction();

    // --- Develop settings.
    catalog::SettingsHandle develop_of(catalog::PhotoId id) const;
    // The settings change and its history step as one batch, or nothing for an unknown photo.
    std::optional<catalog::Op> develop_op(catalog::PhotoId id, develop::DevelopSettings settings,
                                          std::string_view label) const;
    // The same for settings held by a handle (photos given the same settings may share one).
    std::optional<catalog::Op> develop_op(catalog::PhotoId id, catalog::SettingsHandle settings,
                                          std::string_view label) const;
    // Sets a photo's settings: one undo step (with auto-sync), or applied silently during a drag
    // of that photo.
    Expected<void> set_develop(catalog::PhotoId id, develop::DevelopSettings settings,
                               std::string_view label);
    // The same for settings already held by a handle (whose compact text may be kept already).
    Expected<void> set_develop(catalog::PhotoId id, catalog::SettingsHandle settings, std::string_view label);
    // The operations that carry `change` to the other selected photos in view, in selection order.
    std::vector<catalog::Op> auto_sync_ops(catalog::PhotoId id, const json::Value& change,
                                           std::string_view label);
    // Keeps the current settings of an edited photo as an automatic version (20 kept per photo).
    void auto_version(catalog::PhotoId id);
    // The settings a before-side render of the photo uses: its pinned before settings, else its import
    // state, with the crop and orientation of its current settings.
    develop::DevelopSettings before_settings(const catalog::Photo& photo) const;

    // --- Renames on disk (rename/apply.cpp).
    // Plans renaming the photos from a name template, numbered from `start`, against the disk.
    std::vector<rename::RenamePlan> plan_rename(const std::vector<catalog::PhotoId>& ids,
                                                std::string_view tmpl, std::uint64_t start) const;
    // Moves the planned files with their sidecars and records the new names as one undo step
    // ("Rename {n} Photo{s}"); the result is the number of photos changed (virtual copies counted).
    Expected<std::size_t> apply_rename(const std::vector<rename::RenamePlan>& plans);
    Expected<std::size_t> apply_rename_with(rename::MoveFs& fs, const std::vector<rename::RenamePlan>& plans);
    // Points the catalog at the files of a failed batch that kept their new names; the user's message.
    std::string follow_stuck(const catalog::Op& op, const rename::BatchMoveError& error, bool record_undo);
    // The (from, to) moves of photo files that applying `op` implies.
    std::vector<std::pair<std::string, std::string>> file_moves(const catalog::Op& op) const;
    // Writes the moves about to be made into the library's "moves.plan", durably, before the first
    // of them; without an open library nothing is written. The error says the plan could not be kept.
    Expected<void> record_moves(rename::MoveFs& fs,
                                const std::vector<std::pair<std::string, std::string>>& files,
                                const std::optional<FolderMove>& folder);
    // Once the catalog change that follows the recorded moves is in the journal, empties the plan;
    // while it is not (an append that failed), the plan stays for the next opening to check.
    void moves_done();
    // At opening: finishes or rolls back the moves of a plan a killed process left, by what is on
    // disk, and points the catalog where the files are (rename/apply.cpp).
    void settle_interrupted_moves();
    // The placer that plans every file made for a new photo before it exists: the open library's, or
    // one that plans in memory for a session without a library folder (import/placer.hpp).
    std::shared_ptr<placing::Placer> placer();
    // At opening: settles the plans of files for new photos that a killed program left
    // (store/placing_at_open.cpp), then removes the temporary files of programs that are gone from the
    // folders the library knows: its originals, its photos' folders and its recent export folders.
    void settle_placing();
    void sweep_known_folders() const;

    // --- XMP sidecars (sidecar/session_sidecars.cpp).
    // How one photo's sidecar is named under the library's preferred naming.
    SidecarNaming sidecar_naming(catalog::PhotoId id) const;
    // The operation that takes one photo's sidecar (or a raw file's embedded XMP) into the catalog,
    // with the path read; nothing when there is none.
    Expected<std::optional<std::pair<catalog::Op, std::string>>> read_sidecar_op(catalog::PhotoId id) const;
    // Writes one photo's sidecar, merged into an existing one.
    Expected<sidecar::SavedSidecar> save_sidecar_with(catalog::PhotoId id, const sidecar::StemOwners& owners);
    // Writes the sidecars of the photos the operations changed; failures are logged, never returned.
    void auto_write_sidecars(std::span<const catalog::Op> ops);

    // --- View.
    // The selection's active photo when the catalog has it.
    std::optional<catalog::PhotoId> active() const;
    // The photos shown, in display order; made again when the view changed, and brought up to date by
    // the photos a catalog change touched when it can be.
    std::shared_ptr<const std::vector<catalog::PhotoId>> visible();
    // The visible list with its generation number. A list still being made on a thread of its own for
    // the view as it is now is dropped and the list made at once.
    std::pair<std::uint64_t, std::shared_ptr<const std::vector<catalog::PhotoId>>> visible_shared();
    // The list the window shows this frame, with its generation number: the visible list, except that
    // on a large library a list made again from every photo (a new sort, filter or source, or more
    // changes than the catalog keeps) is made on a thread of its own, the list shown before staying
    // until it is ready; `wake` is called from that thread then.
    std::pair<std::uint64_t, std::shared_ptr<const std::vector<catalog::PhotoId>>> shown_in_frame(
        std::function<void()> wake);
    // Whether the list kept for the window was made for the view's source, filter, sort and folders as
    // they are now; false while the list shown_in_frame gives is the one shown before a view change.
    bool shows_current_view() const;
    // The photos the current source holds when the user's filter is ignored; nothing for the missing
    // source.
    std::optional<std::size_t> source_total();
    // The day runs of the list shown_in_frame gave as `generation`, when they were found with it off the
    // frame thread (a grouped date sort of a large library); else nothing.
    std::shared_ptr<const std::vector<catalog::DateRun>> shown_day_runs(std::uint64_t generation) const;
    // The day runs by the date key `key` of the list shown_in_frame or visible_shared gave as
    // `generation` (empty for a key that is no date), nothing for an older list. Found from every photo
    // of the list once, then kept with it while changes leave them as they were (a rating).
    std::shared_ptr<const std::vector<catalog::DateRun>> day_runs(std::uint64_t generation,
                                                                  catalog::SortKey key);
    // The photos a command acts on, each once at its first place: "ids", else "id" (both as the photo
    // gate checked them: a command whose "id" names something else passes only its "ids"), else the
    // selected photos (selected_targets), else the active photo when nothing is selected. Only an absent
    // key means the selection.
    std::vector<catalog::PhotoId> targets(const json::Value& params);
    // The selected photos a command without "ids" acts on, in selection order: all of them, or under
    // targets_in_view those the view shows.
    std::vector<catalog::PhotoId> selected_targets();
    // The selected photos that are in view, in selection order (repeats kept).
    std::vector<catalog::PhotoId> selected_in_view();
    // Whether commands given no photos act only on the selected photos the view shows: the window's
    // rule, so that a key or a menu never changes a photo the user cannot see. Off (the default), they
    // act on the whole selection, as a script that selects and then acts expects.
    bool targets_in_view() const { return targets_in_view_; }
    void set_targets_in_view(bool on) { targets_in_view_ = on; }

    // --- Library folder.
    // Opens (creating when needed) the library folder and makes it the session's library.
    Expected<const catalog::OpenReport*> open_library(const std::filesystem::path& path,
                                                      bool seed_demo = false);
    // The part of opening that runs once the folder exists and the lock question is settled; the
    // lock moves into the new library on success.
    Expected<void> open_stores(LibraryStores stores, bool seed_demo,
                               std::optional<catalog::LibraryLock>& lock);
    // Appends the queued operations to the journal and does the follow-up work; first waits for an
    // append running in the background.
    Expected<void> persist();
    // Persists when something waits and no retry delay runs; called every frame. Never waits for a
    // background append, and changes that may be written in the background go that way.
    void persist_if_dirty();
    // Hands the queued operations to the background writer when they all may be written there and it
    // is idle; otherwise they wait in the queue. Never waits.
    void persist_in_background();
    // Takes in the outcome of a background append, waiting for it when `wait`: a failed append's
    // operations go back in front of the queue. False while an append still runs.
    bool settle_background_append(bool wait);
    // The open library's failed append is retried later: its retry is not due yet.
    bool append_retry_waits() const;
    // Every change applied to the catalog is in the journal: none queued, none being written.
    bool changes_written() const;
    // The open journal's counts and times (all zero without one); none while an append runs in the
    // background, as the journal is the writer's then.
    std::optional<catalog::PersistStats> journal_stats() const;
    // The sequence number of the open journal's newest record (0 without one); none while an append
    // runs in the background, as for journal_stats().
    std::optional<std::uint64_t> journal_seq() const;
    // Persists, then starts a background snapshot (failures are logged).
    void compact_soon();
    // Persists, then writes a snapshot and waits for it.
    Expected<void> compact_library();
    // The number of operations held only in memory and the failure that keeps them there.
    std::optional<std::pair<std::size_t, std::string>> unsaved() const;
    // Ends an interaction, persists, saves the view file and writes the closing snapshot.
    Expected<void> close_library();
    // Removes the Local photos nobody changed or uses, of folders not browsed for `days` (the
    // preference when none; 0: never), without an undo step; a dry run only plans (browse commands).
    catalog::ForgetPlan forget_local(bool dry_run, std::optional<std::uint32_t> days);
    // The view file text for the current view state, and its write at closing.
    std::string view_json() const;
    void save_view();

    // --- Library settings files.
    // The one way the library's preferences change: `edit` changes a copy of them, the copy is written
    // to "prefs.json", and it becomes the session's preferences only once that write succeeded, so the
    // session never shows a preference the library does not keep. `edit` returns nothing, or an
    // Expected<void> whose error leaves everything as it was, unwritten. The write's error is the
    // result: "prefs: {why}", or the refusal of a file that could not be read at opening. Without a
    // library folder the copy is taken at once, unwritten.
    template <class Edit>
    Expected<void> edit_prefs(Edit&& edit);
    // The preferences of a library being opened: the file's values, or the construction values
    // when the file yields nothing.
    void load_prefs(const std::optional<PrefsFile>& file);
    // Merges a library's presets file into the preset list and profile lists.
    void load_presets(const PresetsFile& file);
    // The text of "presets.json" for the session's preset state.
    std::string presets_json() const;
    // Writes "presets.json" when its text changed since it was last read or written and the file
    // is not on the unreadable list. A failure is logged and retried at the next call.
    void write_presets_if_changed();
    // The same write, for the commands that change the presets: a failure is also the result,
    // "presets: {the write's error}", and the presets and profile lists go back to what the file last
    // read or written holds, so that the session never shows a change the library does not keep.
    Expected<void> save_presets();
    // Appends presets from outside to the preset list (PresetsState::add_presets): the ids of those added.
    std::vector<std::string> add_presets(std::vector<develop::Preset> incoming);
    // Installs `lib` as the open library after reading its settings files through its store:
    // "prefs.json" then "presets.json"; the warnings of both follow those already in `lib`.
    void install_library(Library lib);
    // The library warnings not handed out before.
    std::vector<std::string> take_library_warnings();
    // Whether an id names a creative profile the library knows (built in or imported).
    bool known_profile(std::string_view id) const;
    // Creative profiles (profiles.cpp). The (name, group) of a profile: the built-in table first, then
    // the first imported LUT profile of that id.
    std::optional<std::pair<std::string_view, std::string_view>> profile_info(std::string_view id) const;
    // The profile menu {"favorites", "groups", "recent"}: the built-in groups, then the imported ones.
    json::Value profile_menu() const;
    // Moves `id` to the front of the recently used profiles, keeping at most five, and writes the presets
    // file; a refused write is the result and leaves the list as the file holds it (save_presets).
    Expected<void> note_profile_used(std::string_view id);

    // --- Render jobs (render_jobs.cpp) and the memory report (memory_report.cpp). An unknown photo
    // yields no job, or "no such photo" where a text is returned.
    // The media cache; when the open library changed since the last call it first takes that library's
    // smart-preview folder and thumbnail disk tier and drops the previous library's sources.
    preview::MediaCache& media();
    // Installs the file hooks every job and the media cache reach files through.
    void with_fs(const preview::files::FsHooks& hooks);
    std::optional<preview::RenderJob> build_job(catalog::PhotoId id, std::uint64_t width,
                                                std::uint64_t height, bool before, bool crop, bool caching,
                                                std::uint64_t variant);
    std::optional<preview::RenderJob> thumb_job(catalog::PhotoId id, std::uint64_t size);
    std::optional<preview::RenderJob> loupe_job(catalog::PhotoId id, std::uint64_t width,
                                                std::uint64_t height, bool crop);
    std::optional<preview::RenderJob> render_job(catalog::PhotoId id, std::uint64_t width,
                                                 std::uint64_t height, bool before, bool crop);
    std::optional<preview::RenderJob> preview_job(catalog::PhotoId id, std::uint64_t width,
                                                  std::uint64_t height, bool crop,
                                                  const develop::DevelopSettings& settings);
    // One window of the picture in a width × height box, of the current or the before settings; none when
    // the source window its reads need would exceed the render's limits.
    std::optional<preview::RenderJob> region_job_of(catalog::PhotoId id, std::uint64_t width,
                                                    std::uint64_t height, const pipeline::PixelWindow& window,
                                                    bool crop, bool before);
    std::optional<preview::RenderJob> region_job(catalog::PhotoId id, std::uint64_t width,
                                                 std::uint64_t height, const pipeline::PixelWindow& window,
                                                 bool crop);
    std::optional<preview::RenderJob> region_job_before(catalog::PhotoId id, std::uint64_t width,
                                                        std::uint64_t height,
                                                        const pipeline::PixelWindow& window, bool crop);
    std::optional<preview::RenderJob> variant_job(catalog::PhotoId id,
                                                  const develop::DevelopSettings& settings,
                                                  std::uint64_t size);
    std::optional<preview::RenderJob> face_job(catalog::PhotoId id, const geom::Rect& face,
                                               std::uint64_t size);
    base::expected<preview::RenderJob, std::string> export_job(catalog::PhotoId id, std::uint64_t width,
                                                               std::uint64_t height,
                                                               pipeline::OutputSpace space,
                                                               std::uint8_t depth);
    std::optional<preview::QuickJob> quick_view_job(catalog::PhotoId id, std::uint64_t size, bool crop);
    std::optional<preview::QuickJob> quick_thumb_job(const preview::RenderJob& thumb);
    // The thumbnail of a file an import scan found, which is no photo of the library (none when the
    // file could not be probed): looked up in the preview cache first, else rendered at its import settings.
    // `index` is the candidate's place in the caller's list (src/import/candidate_thumb.cpp).
    std::optional<preview::QuickJob> candidate_thumb_job(const import::ImportCandidate& candidate,
                                                         std::uint64_t edge, std::uint64_t index);
    preview::Hash128 view_key(const catalog::Photo& photo, bool crop);
    preview::Hash128 variant_key(const catalog::Photo& photo, const develop::DevelopSettings& settings,
                                 std::uint64_t size);
    // Keeps the decoded source a job offers, while the photo's source is still the one the job read.
    void accept(preview::RenderResult result);
    base::expected<pipeline::Rendered, std::string> render_now(catalog::PhotoId id, std::uint64_t width,
                                                               std::uint64_t height);
    base::expected<std::shared_ptr<const raster::Image<raster::RgbF>>, std::string> source_now(
        catalog::PhotoId id, std::uint8_t tier);
    pipeline::SourceInfo source_info(catalog::PhotoId id);
    // `catalog`: whether the catalog's bytes are counted now, though that walks every photo record the
    // first time (library.memory), or only where its tally is kept already (the window's inspection,
    // which answers within a frame: the catalog's bytes are 0 there until the first memory report).
    enum class CatalogBytes : std::uint8_t { Count, IfKept };
    MemoryReport memory_report(CatalogBytes catalog = CatalogBytes::Count);

    // --- Output paths (originals.cpp). Nothing when `target` may be written: it lies outside the
    // open library's folder, and nothing exists there or what exists is neither an original of the
    // catalog's photos nor the XMP sidecar of one; else the refusal text. A fresh OriginalGuard is built only
    // when something exists at `target`.
    base::expected<void, std::string> check_write_target(const std::filesystem::path& target) const;

    // --- Export presets (export/session_presets.cpp).
    // The built-in presets (flagged builtin) followed by the library's user presets, built afresh.
    std::vector<exports::ListedPreset> all_export_presets() const;
    // The parameters of one export: when "preset" is a string, the named preset's export keys with
    // every other key of `params` set over them; otherwise `params` unchanged. Not validated here.
    base::expected<json::Value, std::string> export_params(const json::Value& params) const;

    // --- Merges (merge_session.cpp).
    // Checks the photos ("no such photo", demo photos, the kind's minimum) and builds the job.
    Expected<merge::MergeJob> plan_merge(const merge::MergeOptions& options, const merge::JobFlags& flags,
                                         const std::vector<catalog::PhotoId>& ids, bool preview);
    // Writes the DNG beside the first photo under a free name, adds it to the library, selects it, applies
    // automatic settings and the crop as asked; answers the merge's facts with "id", "path" and "bytes".
    Expected<json::Value> finish_merge(const merge::MergeJob& job, merge::MergeOutput result);

    // --- The library as it is now: read here, changed only through the commits and commands above.
    const catalog::Catalog& catalog() const { return catalog_; }
    // Takes the next free photo id, for a photo built by the caller and added through commit or
    // apply_system.
    catalog::PhotoId new_photo_id();
    // The selected photos and the active one.
    const Selection& selection() const { return selection_.get(); }
    // Raised whenever the selection or its active photo may have changed: what is kept about the selected
    // photos is found again only once it moves (or the catalog's revision does).
    std::uint64_t selection_changes() const { return selection_.changes(); }
    // Whether a stack holds one of the selected photos (the active photo when none is selected): found
    // again only once the selection or the catalog changed.
    bool selection_stacked() const;
    // Replaces the selected photos and the active one as given, with none of a command's follow-up (a
    // selection kept earlier put back, another of the selected photos made the active one).
    void select(Selection chosen);
    // The undo and redo steps, the newest last.
    const std::deque<UndoEntry>& undo() const { return history_.undo(); }
    const std::vector<UndoEntry>& redo() const { return history_.redo(); }
    // The open edit of a drag, while one runs.
    const std::optional<Interaction>& interaction() const { return interaction_; }
    // Whether a change to the active photo's settings goes to the other selected photos too.
    bool auto_sync() const { return auto_sync_; }
    // The commands run so far, the oldest first (at most kJournalMax between appends).
    const std::deque<JournalEntry>& command_journal() const { return command_journal_; }
    // The session's notion of now, as "YYYY-MM-DDTHH:MM:SS".
    std::string now() const { return clock_(); }
    // Makes `clock` the session's notion of now (the program's system clock, a test's fixed times).
    void use_clock(std::function<std::string()> clock);
    // Whether a library is open (none for a session held in memory only), its folder, and whether it
    // keeps its files on disk (one opened over stores in memory does not).
    bool has_library() const { return library_ != nullptr; }
    std::optional<std::filesystem::path> library_dir() const;
    bool library_on_disk() const;
    // Whether the open library's folder was removed or replaced since it was opened: the lock file at
    // its path is not the one locked (nothing is written there then).
    bool library_folder_gone() const;
    // The lock file of the open library, which every write by path into its folder checks first
    // (catalog::check_hold), at once or later on a thread of its own; null without one.
    catalog::FolderHold library_hold() const;
    // The open library's folder for a write by path into it: the folder while its lock hold still holds,
    // else why not (the folder is gone, removed or replaced since it was opened).
    base::expected<std::filesystem::path, std::string> library_dir_to_write() const;
    // The error of the last failed save while its changes wait in memory, and when the session tries
    // that save again; none once a save went through, and without a library.
    std::optional<std::string> save_error() const;
    std::optional<std::chrono::steady_clock::time_point> save_retry_at() const;
    // Lets go of the open library without writing anything more to it (its folder is gone): its lock
    // is released and the session holds its photos in memory only.
    void drop_library();
    // Keeps the settings of the export just made as the library's last export and writes the
    // preferences file; the result is that write's.
    Expected<void> remember_export(json::Value settings);
    // The folder shown in place, its files kept out of the library; none while the library is shown.
    const std::optional<Browse>& browse() const { return browse_; }
    // Shows `folder` in place: it becomes the browsed folder and the folder source is shown.
    void browse_in_place(Browse folder);
    // The mask the masking tools work on and the selected healing spot of the active photo.
    std::optional<std::uint32_t> active_mask() const { return edit_marks_.mask(); }
    std::optional<std::uint32_t> selected_spot() const { return edit_marks_.spot(); }
    // Whether AI mask requests are queued and answered on a later frame rather than awaited.
    bool segment_async() const { return segment_async_; }
    // Makes AI mask requests queued (the interactive program) or awaited (the default).
    void answer_ai_masks_later(bool later);
    // Makes "app.gpu" answer at once while the GPU context is being made on the warm-up thread, that answer
    // dropped and the command asked again once the making has ended (the interactive program, whose frames
    // never wait for the making); `wake`, called from the warm-up thread once a making the command started
    // has ended, asks for the frame that asks again. By default the command waits for the making.
    void answer_gpu_later(std::function<void()> wake);
    bool gpu_answer_later() const { return gpu_made_wake_ != nullptr; }
    const std::function<void()>& gpu_made_wake() const { return gpu_made_wake_; }
    // "app.gpu" answered at once while a making was under way: marked by the command, taken (and cleared)
    // by the look that drops that answer.
    void mark_early_gpu_answer();
    bool take_early_gpu_answer();
    // The settings "develop.copy" copied, and the groups it copies and "develop.pastePrevious" pastes by
    // default; memory only.
    const std::optional<json::Value>& settings_clipboard() const { return clipboards_.settings(); }
    const std::vector<develop::SettingsGroup>& copy_groups() const { return clipboards_.copy_groups(); }
    // The descriptive fields "photo.copyMetadata" copied; memory only.
    const std::optional<json::Value>& meta_clipboard() const { return clipboards_.metadata(); }
    // The album "album.toggleTarget" fills (the Quick Collection when none); memory only.
    std::optional<catalog::AlbumId> target_album() const { return target_album_; }
    // The latest preview build or smart-preview run, running or ended; none before the first.
    const cmd::previews::BuildRun* preview_build() const { return preview_build_.get(); }
    // The library opening the session is at: it changes at every opening and closing, so that work
    // bound to a library can tell whether the one it started with is still open.
    std::uint64_t library_gen() const { return library_gen_; }
    // The develop presets, built-in looks first, then the user's; the creative profiles marked as
    // favourites and those used lately, the latest first.
    const std::vector<develop::Preset>& presets() const { return presets_state_.presets(); }
    const std::vector<std::string>& profile_favorites() const { return presets_state_.profile_favorites(); }
    const std::vector<std::string>& profile_recent() const { return presets_state_.profile_recent(); }
    // The library's preferences ("prefs.json"), changed by the settings commands.
    const PrefsFile& prefs() const { return prefs_; }
    // What the last import scan found about the file at `path`, while its results wait for the import
    // that follows it; none otherwise.
    const preview::ProbeInfo* scanned_probe(const std::string& path) const;

    // The counters of the one-call import running now: whoever shows the progress keeps a copy of the
    // pointer and reads them from its own thread.
    std::shared_ptr<const ImportProgress> import_progress() const { return imports_.progress(); }

    static constexpr std::size_t kUndoMax = History::kMaxSteps;
    static constexpr auto kAppendRetryDelay = std::chrono::seconds(2);

  private:
    // The engine's own command areas change these through the operations of the narrow views of the
    // session's parts (src/session/*.hpp; outside the engine, testing/). They come first so that they
    // outlive the work of the fields below when the session goes.
    template <class>
    friend class ChangeQueue;
    template <class>
    friend class BrowserState;
    template <class>
    friend class EditState;
    template <class>
    friend class Preferences;
    template <class>
    friend class OpenLibrary;
    template <class>
    friend class CatalogInPlace;
    template <class>
    friend class WorkState;
    template <class T>
    friend T& area_state(Session& session);
    template <class T>
    friend T* area_state_if_made(Session& session);
    template <class T>
    friend void put_area_state(Session& session, std::unique_ptr<T> state);
    catalog::Catalog catalog_;
    CountedSelection selection_;
    History history_;
    std::vector<std::pair<std::string, std::string>> sidecars_renamed_;
    std::optional<Interaction> interaction_;
    std::function<std::string()> clock_ = [] { return std::string("2026-09-30T12:00:00"); };
    bool auto_sync_ = false;
    bool targets_in_view_ = false;
    std::deque<JournalEntry> command_journal_;
    // The open library, whose record only engine sources see (engine/session/library.hpp); null for a session
    // held in memory only.
    std::unique_ptr<Library> library_;
    std::shared_ptr<placing::Placer> loose_placer_;  // the placer without a library folder
    std::optional<Browse> browse_;
    EditMarks edit_marks_;
    bool segment_async_ = false;
    std::function<void()> gpu_made_wake_;
    bool early_gpu_answer_ = false;
    Clipboards clipboards_;
    std::optional<catalog::AlbumId> target_album_;
    std::unique_ptr<cmd::previews::BuildRun> preview_build_;
    // The changes applied to the catalog and waiting for the journal's next append, with how many of them
    // may be written in the background.
    WriteQueue pending_;
    // The settings text of the latest changes, shared by their check and their journal record.
    catalog::SettingsTexts settings_texts_;
    // The library load this session is at: next_library_gen() at construction and at each opening.
    std::uint64_t library_gen_ = 0;
    std::shared_ptr<const LibraryInstance> library_instance_ = std::make_shared<const LibraryInstance>();
    // The states of the engine's areas (AI masks, AI denoise, face recognition), each made on first use and
    // reached only by its own area (src/session/area_state.hpp).
    AreaStates area_states_;
    // Find-similar's signatures by content key; kept for the session's life, across libraries.
    std::unordered_map<std::string, std::array<float, 64>> signatures_;
    // The pinned before side of photos (session only); a photo without an entry shows its import state.
    std::unordered_map<catalog::PhotoId, catalog::SettingsHandle> custom_before_;
    // The active photo as the last outermost command left it.
    std::optional<catalog::PhotoId> last_active_;
    // How deep the running command is nested, and whether its changes rewrite no sidecars or go to the
    // journal in the background (the face pump's found faces, which nobody is told are saved).
    CommandNesting nesting_;
    // The develop presets, the profile lists and what the library's presets file holds of them.
    PresetsState presets_state_;
    // Library preferences ("prefs.json"); `prefs_.forget_local_days` holds a value once they are loaded.
    PrefsFile prefs_;
    // The open library's background journal appends; made on first use and gone before the library.
    std::unique_ptr<JournalWriter> journal_writer_;
    // The last import scan's probe results, the automatic import's watched files and the one-call
    // import's counters.
    ImportState imports_;
    // Reads the whole of an original for exports of the file itself (copies and DNG conversions) and
    // for imports; none: they read the file system. Shared read-only with the work that uses it.
    std::shared_ptr<const cmd::convert::RawFileReader> read_file_;

  public:
    // --- What the browser shows: the user's filter, the source, the library folder a folder source
    // shows and the sort; changed by the view commands ("library.source", "library.filter", ...).
    const catalog::Filter& filter() const { return browsing_.filter(); }
    const LibrarySource& source() const { return browsing_.source(); }
    const std::optional<std::string>& library_folder() const { return browsing_.library_folder(); }
    const catalog::Sort& sort() const { return browsing_.sort(); }
    // The smart-album rules that show what the browser shows now.
    catalog::Filter view_rules();

    std::uint32_t forget_local_days() const {
        return prefs_.forget_local_days.value_or(kForgetLocalDaysDefault);
    }

  private:
    Browsing browsing_;
    MediaState media_;
    // The open library's smart-preview folder and thumbnail disk tier, for the media cache (a library on
    // disk only).
    MediaFolders media_folders() const;
    // The visible list and the source's count, kept between calls (visible.cpp).
    VisibleState view_cache_;
    // visible_shared and shown_in_frame (`later`: a whole new list may be made off this thread).
    std::pair<std::uint64_t, std::shared_ptr<const std::vector<catalog::PhotoId>>> visible_list(
        bool later, const std::function<void()>& wake);
    // Takes the list made off the frame thread once it is done: shown when it was made for the view as
    // it is now (`key`), set aside for the filter's clear when it was made for the view without the
    // filter now on; false when it is not shown.
    bool take_made_list(const std::string& key);
    // Whether the kept day runs still hold for the shown list after the changes since the cache's revision.
    bool day_runs_stay(const view::VisibleCache& cache) const;
    // Starts making the visible list for `key` off the frame thread; false when no thread could start.
    bool start_making(std::string key, catalog::Filter filter, std::function<void()> wake);
    // The key of the source's count: the source and its folders, without the filter and the sort.
    std::string total_key() const;
    // The last answer of active() the command layer worked out, with the selected photo and the
    // catalog's change counter it came from: while neither changed the answer is the same, and a
    // command run once a frame does not look the photo up in the catalog again.
    struct ActiveSeen {
        std::optional<catalog::PhotoId> selected;
        std::uint64_t revision = 0;
        std::optional<catalog::PhotoId> active;
    };
    std::optional<ActiveSeen> active_seen_;
    // The last answer of selection_stacked(), with the selection's change count and the catalog revision it
    // was found at.
    struct StackedSeen {
        std::uint64_t selection = 0;
        std::uint64_t revision = 0;
        bool stacked = false;
    };
    mutable std::optional<StackedSeen> stacked_seen_;
    // The presets and profile lists as the presets file last read or written holds them.
    void restore_saved_presets();
    // Writes `next` as "prefs.json" (nothing without a library folder; refused when the file could not
    // be read at opening) and on success makes it the session's preferences; a changed thumbnail cache
    // size (`cache_mb`, 0: the default) then resizes this library's disk cache.
    Expected<void> commit_prefs(PrefsFile next);
    // Writes "presets.json" when its text changed; the failure is the result.
    Expected<void> write_presets();
    // active(), answered from active_seen_ when it still holds.
    std::optional<catalog::PhotoId> active_now();
    // Applies `op` and queues it for the journal; gives its inverse.
    Expected<catalog::Op> apply_and_queue(catalog::Op op);
    // Applies `op` and queues `record`, a copy of it, for the journal; gives the inverse.
    Expected<catalog::Op> apply_and_queue(catalog::Op op, catalog::Op record);
    Expected<catalog::Op> apply_recorded(catalog::Op op, const std::optional<FolderMove>& move);
    void show_undone(const catalog::Op& op);
    // After `applied`, every change of the catalog: the photos it took out of the view (removed from the
    // catalog, or moved to Recently Deleted while that is not the view) leave the selection; when the
    // active photo left, or every selected one, the first photo of the view becomes the active and only
    // selected one (none in an empty view), as after a deletion.
    void unselect_removed(const catalog::Op& applied);
    // Applies the newest step of `side` and puts its inverse on the other side: undo and redo are one
    // step between the two sides in opposite directions.
    Expected<std::string> step(History::Side side, std::string_view nothing_text);
    // The view's source, filter, sort and folders as one text (the catalog revision is not in it).
    std::string visible_key() const;
    // The same with `filter` for the user's filter.
    std::string visible_key(const catalog::Filter& filter) const;
    // Shows the unfiltered list set aside for `key` (a filter's clear), followed to the catalog as it is
    // now; false when none is set aside for it or it cannot follow the changes since.
    bool take_set_aside(const std::string& key);
    // The filter of the current source over `base`, with the browsed folder and library folder set.
    catalog::Filter source_filter(const catalog::Filter& base) const;
    void poll_compaction();
    void start_background_snapshot();
    // Notes that the snapshot on disk holds the catalog as it is now, when the log holds nothing after it.
    void mark_snapshot();
    // Notes what a background snapshot that just completed holds: the catalog it copied, when the log
    // holds nothing after it.
    void mark_background_snapshot();
    // The snapshot on disk holds the catalog as it is now and the log holds nothing after it, so that a
    // snapshot written now would hold the same catalog.
    bool snapshot_holds_catalog() const;
};

// The process-wide counter of library loads and session constructions (starts at 1).
std::uint64_t next_library_gen() noexcept;

template <class Edit>
Expected<void> Session::edit_prefs(Edit&& edit) {
    PrefsFile next = prefs_;
    if constexpr (std::is_void_v<std::invoke_result_t<Edit&, PrefsFile&>>) {
        edit(next);
    } else {
        if (auto edited = edit(next); !edited) return base::unexpected(std::move(edited.error()));
    }
    return commit_prefs(std::move(next));
}

}  // namespace vm::engine
