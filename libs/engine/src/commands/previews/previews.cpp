// The preview area's table, the build record and its job, and preview builds: "library.buildPreviews",
// "library.previewProgress" and "library.cancelPreviews".

#include <fmt/format.h>

#include <algorithm>
#include <base/fault.hpp>
#include <base/spawn.hpp>
#include <base/thread.hpp>
#include <condition_variable>
#include <engine/commands/previews/previews.hpp>
#include <engine/export/budget.hpp>
#include <engine/session/session.hpp>
#include <memory>
#include <mutex>
#include <preview/job.hpp>
#include <preview/media_cache.hpp>
#include <preview/memory.hpp>
#include <preview/pool.hpp>
#include <preview/shared_decode.hpp>
#include <raster/par_for.hpp>
#include <utility>

#include "previews_handlers.hpp"
#include "session/work_state.hpp"

namespace vm::engine::cmd::previews {

namespace {

constexpr std::string_view kBuild = "library.buildPreviews";
// What a preview build is, in its record.
constexpr std::string_view kWhat = "previews";
constexpr std::string_view kBuildThread = "vm-build-previews";
// The threads that run photos beside the build's own thread: "vm-previews-0", "vm-previews-1", …
constexpr std::string_view kHelperThread = "vm-previews-";
// A build makes the grid thumbnail's job and the loupe's.
constexpr std::size_t kJobsPerPhoto = 2;

bool is_true(const json::Value& params, std::string_view key) {
    const json::Value* v = params.find(key);
    return v && v->is_bool() && v->as_bool();
}

}  // namespace

Expected<BuildSize> build_size(const json::Value& params) {
    BuildSize size{true, kDefaultEdge};
    if (auto text = str_param(params, "size")) {
        if (*text == "1:1" || *text == "full")
            size.standard = false;
        else if (*text != "standard")
            return base::unexpected(bad(kBuild, fmt::format("unknown size `{}` (standard|full)", *text)));
    }
    if (!size.standard) return size;
    if (const json::Value* v = params.find("edge"); v && v->kind() == json::Kind::U64)
        size.edge = std::clamp(v->as_u64(), kMinEdge, kMaxEdge);
    return size;
}

json::Value PreviewBuild::json() const {
    json::Value out = json::Value::object();
    out.set("total", total);
    out.set("done", done.load());
    out.set("failed", failed.load());
    out.set("repaired", repaired.load());
    out.set("running", running());
    out.set("cancelled", cancelled.load());
    out.set("what", what.empty() ? std::string(kWhat) : what);
    const std::optional<std::string> text = error();
    out.set("error", text ? json::Value(*text) : json::Value());
    const std::lock_guard lock(mutex_);
    if (!failures_.empty()) {
        json::Value rows = json::Value::array();
        for (const auto& [photo, why] : failures_) {
            json::Value row = json::Value::array();
            row.push_back(photo.value);
            row.push_back(why);
            rows.push_back(std::move(row));
        }
        out.set("failures", std::move(rows));
    }
    return out;
}

void PreviewBuild::add_failure(catalog::PhotoId photo, std::string why) {
    {
        const std::lock_guard lock(mutex_);
        failures_.emplace_back(photo, std::move(why));
    }
    failed.fetch_add(1);
}

jobs::Progress PreviewBuild::progress() const {
    return jobs::Progress::of_items(done.load(), total, what.empty() ? std::string(kWhat) : what);
}

BuildRun::BuildRun(std::shared_ptr<PreviewBuild> record, std::string thread, std::function<void()> body)
    : record_(std::move(record)), thread_(std::move(thread)), body_(std::move(body)) {}

BuildRun::BuildRun(std::shared_ptr<PreviewBuild> record) : record_(std::move(record)) {}

base::expected<void, std::string> BuildRun::start(Session&, std::function<void()> wake) {
    std::function<void()> body = std::move(body_);
    if (wake)
        body = [body = std::move(body), wake = std::move(wake)] {
            body();
            wake();
        };
    auto started = base::spawn_guarded_detached(thread_, kWorkerStackBytes, std::move(body));
    if (started) return {};
    // The record stays readable as a finished build with its error, so that it keeps no later build
    // from starting.
    std::string message = fmt::format("could not start: {}", started.error());
    record_->set_error(message);
    record_->finished.store(true);
    return base::unexpected(std::move(message));
}

std::optional<BuildEnding> BuildRun::step(Session&) {
    if (ended_ || record_->running()) return std::nullopt;
    ended_ = true;
    return BuildEnding{.total = record_->total,
                       .done = record_->done.load(),
                       .failed = record_->failed.load(),
                       .repaired = record_->repaired.load(),
                       .cancelled = record_->cancelled.load(),
                       .error = record_->error()};
}

jobs::Progress BuildRun::progress() const {
    return record_->progress();
}

void BuildRun::cancel() {
    record_->cancelled.store(true);
}

bool BuildRun::cancelled() const {
    return record_->cancelled.load();
}

std::optional<jobs::Progress> build_progress(const Session& s) {
    const BuildRun* build = s.preview_build();
    if (build == nullptr || !build->running()) return std::nullopt;
    return build->progress();
}

std::optional<std::string> PreviewBuild::error() const {
    const std::lock_guard lock(mutex_);
    return error_text_;
}

void PreviewBuild::set_error(std::string text) {
    const std::lock_guard lock(mutex_);
    error_text_ = std::move(text);
}

namespace {

// The side of the square box a photo's loupe view is rendered in.
std::uint64_t loupe_side(const catalog::Photo& p, bool standard, std::uint64_t edge) {
    const std::uint64_t long_edge = std::max<std::uint64_t>(p.width, p.height);
    return std::max<std::uint64_t>(
        standard ? std::min(std::max<std::uint64_t>(long_edge, 1), edge) : long_edge, 1);
}

}  // namespace

std::vector<preview::RenderJob> jobs_for(Session& s, catalog::PhotoId id, bool standard, std::uint64_t edge) {
    std::vector<preview::RenderJob> jobs;
    const std::shared_ptr<const catalog::Photo> p = s.catalog().photo(id);
    if (!p) return jobs;
    jobs.reserve(kJobsPerPhoto);
    if (auto thumb = s.build_job(id, kThumbSide, kThumbSide, false, true, true, kThumbSide))
        jobs.push_back(std::move(*thumb));
    const std::uint64_t side = loupe_side(*p, standard, edge);
    if (auto loupe = s.loupe_job(id, side, side, true)) jobs.push_back(std::move(*loupe));
    // Nothing takes a build's decoded sources, nor reads its histograms: each render works on its picture
    // in place instead of on a copy, and makes no histogram.
    for (preview::RenderJob& job : jobs) {
        job.release_source = true;
        job.options.histogram = false;
    }
    return jobs;
}

std::vector<std::vector<preview::RenderJob>> jobs_of(Session& s, const std::vector<catalog::PhotoId>& photos,
                                                     bool standard, std::uint64_t edge) {
    // Hashing each photo's develop settings is about half of the work: done for all photos at once on
    // the data-parallel pool, then handed to the session's hash memory just before that photo's jobs are
    // made, so that they come out as `jobs_for` alone makes them.
    std::vector<std::shared_ptr<const vm::develop::DevelopSettings>> settings(photos.size());
    for (std::size_t i = 0; i < photos.size(); ++i)
        if (const auto p = s.catalog().photo(photos[i])) settings[i] = p->develop;
    std::vector<std::uint64_t> hashes(photos.size());
    raster::par_for(photos.size(), [&](std::size_t i) {
        if (settings[i]) hashes[i] = settings[i]->hash64();
    });
    preview::SettingsHashes& memory = s.media().hashes();
    std::vector<std::vector<preview::RenderJob>> jobs;
    jobs.reserve(photos.size());
    for (std::size_t i = 0; i < photos.size(); ++i) {
        if (settings[i]) memory.remember(photos[i], settings[i], hashes[i]);
        jobs.push_back(jobs_for(s, photos[i], standard, edge));
    }
    return jobs;
}

namespace {

// Runs one photo's jobs one after the other and counts the photo as done; a fault inside one render ends
// that photo, never the build. The jobs that load the photo's file share one read and one decode of it.
// The loupe view is stored in the preview cache by this thread, memory and disk at once, instead of
// through the cache's single deferred writer: photos that run side by side would otherwise fill that
// writer's queue faster than it writes, and a full queue drops stores.
// A photo fails with the first error of its jobs: the render's, or a file of the preview cache that could
// not be written (a full disk), each kept with the photo in the build record.
void run_photo(std::vector<preview::RenderJob>& photo, PreviewBuild& build) {
    const catalog::PhotoId id = photo.empty() ? catalog::PhotoId{} : photo.front().photo;
    if (auto shared = base::catch_fault([&] { preview::share_decode(photo); }); !shared) {
        build.add_failure(id, std::move(shared.error()));
        build.done.fetch_add(1);
        return;
    }
    for (preview::RenderJob& job : photo) {
        std::optional<preview::CacheSlot> view;
        if (job.options.uncapped_base) view = std::exchange(job.view_cache, std::nullopt);
        const std::uint64_t generation = job.generation;
        auto outcome = base::catch_fault([&]() -> std::optional<std::string> {
            preview::RenderResult result = std::move(job).run();
            if (!result.outcome) return std::move(result.outcome.error());
            if (result.store_error) return std::move(result.store_error);
            if (view)
                if (auto stored = view->cache->put_at(
                        generation, view->key,
                        std::make_shared<raster::Image<raster::Rgba8>>(result.outcome->image));
                    !stored)
                    return std::move(stored.error());
            return std::nullopt;
        });
        std::optional<std::string> failure = outcome ? std::move(*outcome) : std::move(outcome.error());
        if (failure) {
            build.add_failure(id, std::move(*failure));
            break;
        }
    }
    build.done.fetch_add(1);
}

// Calls `work` on this thread and on up to `helpers` more threads at once, each with a build worker's
// stack, and returns once every call has returned. A helper that cannot be started is left out.
void side_by_side(std::size_t helpers, const std::function<void()>& work) {
    struct Running {
        std::mutex mutex;
        std::condition_variable ended;
        std::size_t count = 0;
    };
    const auto running = std::make_shared<Running>();
    for (std::size_t i = 0; i < helpers; ++i) {
        {
            const std::lock_guard lock(running->mutex);
            ++running->count;
        }
        auto started = base::spawn_guarded_detached(fmt::format("{}{}", kHelperThread, i), kWorkerStackBytes,
                                                    [running, &work] {
                                                        struct Ends {
                                                            Running& r;
                                                            ~Ends() {
                                                                const std::lock_guard lock(r.mutex);
                                                                --r.count;
                                                                r.ended.notify_all();
                                                            }
                                                        } ends{*running};
                                                        work();
                                                    });
        if (!started) {
            const std::lock_guard lock(running->mutex);
            --running->count;
            break;
        }
    }
    work();
    std::unique_lock lock(running->mutex);
    running->ended.wait(lock, [&] { return running->count == 0; });
}

}  // namespace

std::size_t build_width() {
    return std::max<std::size_t>(base::usable_cores(), 1);
}

std::uint64_t largest_build_bytes(Session& s, const std::vector<catalog::PhotoId>& photos, bool standard,
                                  std::uint64_t edge) {
    std::uint64_t largest = 0;
    for (const catalog::PhotoId id : photos) {
        const std::shared_ptr<const catalog::Photo> p = s.catalog().photo(id);
        if (!p) continue;
        // The loupe view is the photo fitted into its box, never enlarged; the thumbnail is smaller.
        const std::uint64_t side = loupe_side(*p, standard, edge);
        const std::uint64_t long_edge = std::max<std::uint64_t>({p->width, p->height, 1});
        const auto fitted = [&](std::uint64_t length) {
            return std::max<std::uint64_t>(side >= long_edge ? length : length * side / long_edge, 1);
        };
        const std::uint64_t out_w = fitted(p->width);
        const std::uint64_t out_h = fitted(p->height);
        largest = std::max(largest, preview::memory::photo_work_bytes(
                                        p->width, p->height, exports::render_bytes(out_w, out_h, 0)));
    }
    return largest;
}

std::size_t build_width(std::uint64_t largest) {
    return preview::memory::photos_side_by_side(build_width(), largest, preview::memory::budget());
}

void run_all(std::vector<std::vector<preview::RenderJob>> jobs, PreviewBuild& build) {
    run_all(std::move(jobs), build, build_width());
}

void run_all(std::vector<std::vector<preview::RenderJob>> jobs, PreviewBuild& build, std::size_t width) {
    // The first photo runs alone, so that what every render loads on first use is loaded once and a
    // cancel while it runs stops the build before any other photo has started. The others then run
    // side by side, taken in order; each is marked as background work, so that its decode waits for room
    // in the memory work gate. Each thread gives the memory of its decodes back to the system once, when
    // it has no photo left, instead of after every decode.
    const std::size_t wide = std::max<std::size_t>(width, 1);
    std::atomic<std::size_t> next{0};
    const auto take_and_run = [&] {
        for (;;) {
            if (build.cancelled.load()) return;
            const std::size_t index = next.fetch_add(1);
            if (index >= jobs.size()) return;
            run_photo(jobs[index], build);
            jobs[index].clear();
        }
    };
    if (!jobs.empty() && !build.cancelled.load()) {
        next.store(1);
        preview::memory::releasing_once([&] {
            run_photo(jobs.front(), build);
            jobs.front().clear();
        });
    }
    if (!build.cancelled.load() && next.load() < jobs.size())
        side_by_side(wide - 1, [&] {
            preview::memory::as_background([&] { preview::memory::releasing_once(take_and_run); });
        });
    jobs.clear();
    build.finished.store(true);
}

Expected<void> start_worker(Session& s, std::string_view command, std::string_view thread,
                            const std::shared_ptr<PreviewBuild>& record, std::function<void()> body) {
    auto started = WorkState{s}.start_preview_build(
        std::make_unique<BuildRun>(record, std::string(thread), std::move(body)));
    if (started) return {};
    return base::unexpected(bad(command, std::move(started.error())));
}

std::vector<catalog::PhotoId> chosen_photos(Session& s, const json::Value& params, bool with_id) {
    if (params.find("ids") || (with_id && params.find("id")) || !s.selection().ids.empty()) {
        std::vector<catalog::PhotoId> ids = s.targets(params);
        return ids;
    }
    return *s.visible();
}

CommandResult build(Session& s, const json::Value& params) {
    auto size = build_size(params);
    if (!size) return base::unexpected(std::move(size.error()));
    if (s.preview_build() && s.preview_build()->running())
        return base::unexpected(bad(kBuild, "a preview build is already running"));
    const std::vector<catalog::PhotoId> photos = chosen_photos(s, params, true);
    std::vector<std::vector<preview::RenderJob>> jobs = jobs_of(s, photos, size->standard, size->edge);

    const std::size_t width = build_width(largest_build_bytes(s, photos, size->standard, size->edge));

    auto record = std::make_shared<PreviewBuild>();
    record->total = photos.size();
    if (is_true(params, "wait")) {
        WorkState{s}.keep_preview_build(std::make_unique<BuildRun>(record));
        run_all(std::move(jobs), *record, width);
        return record->json();
    }
    auto shared_jobs = std::make_shared<std::vector<std::vector<preview::RenderJob>>>(std::move(jobs));
    auto started = start_worker(s, kBuild, kBuildThread, record, [shared_jobs, record, width] {
        run_all(std::move(*shared_jobs), *record, width);
    });
    if (!started) return base::unexpected(std::move(started.error()));
    return record->json();
}

CommandResult progress(Session& s, const json::Value&) {
    return s.preview_build() ? s.preview_build()->record().json() : json::Value();
}

CommandResult cancel(Session& s, const json::Value&) {
    if (!WorkState{s}.cancel_preview_build()) return json::Value();
    return s.preview_build()->record().json();
}

std::vector<CommandSpec> specs() {
    return {
        {.name = "library.smartPreviews",
         .title = "Build Smart Previews",
         .params =
             "{ids?, discard?: bool, background?: bool} — build (or discard) the smart previews of the "
             "selected photos (else all in view): compact proxies in the library that keep photos editable "
             "and exportable (at proxy size) while their originals are offline; a damaged proxy (cut short) "
             "is rebuilt → {built, repaired, removed, failed}; with background (the app's menu) the files "
             "are read and written on a worker thread → {total, done, failed, repaired, running, what} like "
             "library.buildPreviews (progress: library.previewProgress, stop: library.cancelPreviews)",
         .available = &always,
         .run = &smart,
         .journal = true},
        {.name = "library.smartPreviewsLocation",
         .title = "Smart Previews Location",
         .params =
             "{path?: absolute folder, reset?: bool, existing?: move|leave|discard} — without path/reset: "
             "where this library keeps its smart previews → {path, default, custom, available, count, "
             "bytes}. With path (or reset = back to `Smart Previews` in the library): use that folder "
             "instead (must exist or have an existing parent, and accept writes; never falls back to another "
             "drive). Smart previews already in the old folder need `existing`: move them, leave them (build "
             "again), or discard them → also {handled, failed}",
         .available = &always,
         .run = &smart_location,
         .journal = true},
        {.name = "photo.smartPreview",
         .title = "Smart Preview Status",
         .params = "{id?} → {smartPreview: bool, originalOnline: bool}",
         .available = &always,
         .run = &smart_status,
         .journal = false},
        {.name = "library.buildPreviews",
         .title = "Build Previews",
         .params = "{size?: standard (2048 px, or `edge`) | full (1:1), ids?, wait?: bool} — render the grid "
                   "thumbnail and loupe view of the selected photos (else all in view) into the preview "
                   "cache, in the background unless `wait` → {total, done, failed, running}",
         .available = &always,
         .run = &build,
         .journal = true},
        {.name = "library.previewProgress",
         .title = "Preview Build Progress",
         .params = "{} → {total, done, failed, repaired, running, cancelled, what, error} | null",
         .available = &always,
         .run = &progress,
         .journal = false,
         .reads_only = true},
        {.name = "library.cancelPreviews",
         .title = "Cancel Preview Build",
         .params = "{}",
         .available = &always,
         .run = &cancel,
         .journal = true},
    };
}

}  // namespace vm::engine::cmd::previews
