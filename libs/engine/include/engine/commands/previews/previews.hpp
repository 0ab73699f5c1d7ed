#pragma once
// The preview area: preview builds, which render the grid thumbnail and the loupe view of chosen photos
// ahead of time into the preview cache, and smart previews, the compact proxies that keep a photo
// editable while its original is offline.
//
// At most one build runs at a time, on the worker "vm-build-previews" (preview builds) or
// "vm-smart-previews" (background smart-preview runs). A build and the session share only its
// PreviewBuild record, which the build's job (BuildRun) owns with its worker; the worker never touches the
// session or the catalog. No command of the area changes the catalog or makes an undo step.

#include <atomic>
#include <catalog/ids.hpp>
#include <cstdint>
#include <engine/commands/command.hpp>
#include <engine/jobs/job.hpp>
#include <functional>
#include <json/value.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vm::preview {
struct RenderJob;
}

namespace vm::engine::cmd::previews {

// The grid thumbnail a build renders: the largest thumbnail bucket.
inline constexpr std::uint64_t kThumbSide = 512;
// The loupe box side of a standard-size build: the default, and the range a given edge is clamped to.
inline constexpr std::uint64_t kDefaultEdge = 2'048;
inline constexpr std::uint64_t kMinEdge = 256;
inline constexpr std::uint64_t kMaxEdge = 8'192;
// The stack of a build's worker thread.
inline constexpr std::size_t kWorkerStackBytes = 16U << 20;

// The state and progress of one preview build or smart-preview run, shared by the session and the
// build's worker. Counters are read one by one, so a record read during a run may sit between two updates.
struct PreviewBuild {
    std::string what;  // empty for a preview build
    std::uint64_t total = 0;
    std::atomic<std::uint64_t> done{0};
    std::atomic<std::uint64_t> failed{0};
    std::atomic<std::uint64_t> repaired{0};
    std::atomic<bool> cancelled{false};
    std::atomic<bool> finished{false};

    bool running() const { return !finished.load(); }
    // The photos done of the total, in the stage `what` names ("previews" for a preview build).
    jobs::Progress progress() const;
    // {"total", "done", "failed", "repaired", "running", "cancelled", "what", "error"}, and "failures"
    // ([[photo id, why]], in the order they failed) once a photo of a preview build has failed; "what"
    // is "previews" for a preview build.
    json::Value json() const;
    // The message of a run that failed as a whole, or nothing.
    std::optional<std::string> error() const;
    void set_error(std::string text);
    // Counts the photo as failed and keeps why.
    void add_failure(catalog::PhotoId photo, std::string why);

  private:
    mutable std::mutex mutex_;
    std::optional<std::string> error_text_;
    std::vector<std::pair<catalog::PhotoId, std::string>> failures_;
};

// How a preview build or smart-preview run ended: its record's counts and error at the end.
struct BuildEnding {
    std::uint64_t total = 0;
    std::uint64_t done = 0;
    std::uint64_t failed = 0;
    std::uint64_t repaired = 0;
    bool cancelled = false;
    std::optional<std::string> error;
};

// A preview build or background smart-preview run as a job: its worker runs `body` on a thread of its
// own, which fills the record and marks it finished; the step after that hands over the ending. The
// session keeps the latest run, whose record stays readable once it has ended. A run made without a body
// is one that ran to its end on the caller's thread.
class BuildRun final : public jobs::Job<BuildEnding> {
  public:
    BuildRun(std::shared_ptr<PreviewBuild> record, std::string thread, std::function<void()> body);
    explicit BuildRun(std::shared_ptr<PreviewBuild> record);

    // Starts the worker. When it cannot start, the record is finished with the error, "could not start:
    // {}", which is the text.
    base::expected<void, std::string> start(Session& session, std::function<void()> wake) override;
    std::optional<BuildEnding> step(Session& session) override;
    jobs::Progress progress() const override;
    void cancel() override;
    bool cancelled() const override;

    const PreviewBuild& record() const { return *record_; }
    bool running() const { return record_->running(); }
    // Whether it has handed over its ending.
    bool ended() const { return ended_; }

  private:
    std::shared_ptr<PreviewBuild> record_;
    std::string thread_;
    std::function<void()> body_;
    bool ended_ = false;
};

// The progress of the session's build while one runs (a preview build or a background smart-preview run);
// none when none runs.
std::optional<jobs::Progress> build_progress(const Session& session);

// The six records of the area, in table order.
std::vector<CommandSpec> specs();

// The render jobs a build needs for one photo: the 512-pixel grid thumbnail, then the loupe view in a
// square box (the photo's long edge at full size, else the smaller of it and `edge`; at least 1). None
// for a photo the catalog does not hold.
std::vector<preview::RenderJob> jobs_for(Session& session, catalog::PhotoId id, bool standard,
                                         std::uint64_t edge);
// `jobs_for` of every photo, in order, with the photos' settings hashed on the data-parallel pool first.
std::vector<std::vector<preview::RenderJob>> jobs_of(Session& session,
                                                     const std::vector<catalog::PhotoId>& photos,
                                                     bool standard, std::uint64_t edge);
// Runs each photo's jobs in order, stopping before the next photo once the build is cancelled; a photo
// whose job fails skips its other jobs and counts as failed. Sets `finished` at the end. The first photo
// runs alone; the others start in order, up to `build_width()` side by side.
void run_all(std::vector<std::vector<preview::RenderJob>> jobs, PreviewBuild& build);
// `run_all` with at most `width` photos side by side (0 counts as 1).
void run_all(std::vector<std::vector<preview::RenderJob>> jobs, PreviewBuild& build, std::size_t width);
// The photos a build runs side by side: one per processor this thread may use.
std::size_t build_width();
// What the build of one photo holds at once at most, over `photos` (`preview::memory::photo_work_bytes`
// of the photo and its loupe view's render); 0 for none the catalog holds.
std::uint64_t largest_build_bytes(Session& session, const std::vector<catalog::PhotoId>& photos,
                                  bool standard, std::uint64_t edge);
// `build_width()` held to the memory budget for photos that hold `largest` bytes each
// (`preview::memory::photos_side_by_side`).
std::size_t build_width(std::uint64_t largest);

// Whether the photo has a valid smart preview in the session's smart-preview folder.
bool has_smart_preview(Session& session, catalog::PhotoId id);
// {"path", "default", "custom", "available", "count", "bytes"} of the session's smart-preview folder.
json::Value location_json(Session& session);

// A typed call for in-process callers (the Settings window). It runs as "library.smartPreviewsLocation"
// given its parameters in the JSON form that command reads: the same availability, checks, reply and
// command journal record; the JSON command reads its parameters into the same record.

// "library.smartPreviewsLocation" {"reset"?, "path"?, "existing"? ("move", "leave" or "discard")}: with
// neither a path nor `reset`, where the library keeps its smart previews; else they move to the absolute
// folder given (trimmed), or back to the library's own with `reset`, the ones already made moved, left or
// deleted as `existing` says. Gives {"path", "default", "custom", "available", "count", "bytes"}, with
// {"handled", "failed"} after a change.
struct SmartFolderChange {
    bool reset = false;
    std::optional<std::string> path{};
    std::optional<std::string> existing{};
};
CommandResult smart_previews_location(Session& s, const SmartFolderChange& call);

}  // namespace vm::engine::cmd::previews
