/*
 * Keeps denoised pictures coming for the active and selected photos, one background job at a time.
 * Each call of pump refreshes the model, rescans the index when due, takes in a finished job,
 * queues wanted photos that lack a picture, and starts the next job if the pace allows. A job
 * thread works on its own JobSpec and hands its outcome back through a slot guarded by a mutex,
 * which collect polls. The order inside pump matters, since a model change must drop the old job
 * before its outcome is read.
 */
#include <fmt/format.h>

#include <algorithm>
#include <base/fault.hpp>
#include <base/spawn.hpp>
#include <base/thread.hpp>
#include <catalog/model.hpp>
#include <denoise_core/product.hpp>
#include <engine/commands/denoise/denoise.hpp>
#include <engine/denoise/make_product.hpp>
#include <engine/denoise/pump.hpp>
#include <engine/session/library.hpp>
#include <engine/session/session.hpp>
#include <preview/media_cache.hpp>
#include <span>

#include "denoise/cache.hpp"
#include "denoise/session_state.hpp"
#include "session/open_library.hpp"

namespace vm::engine::denoise {

namespace fs = std::filesystem;

namespace {

bool asks_for_denoise(Session& session, PhotoId id) {
    return session.catalog().photo(id) != nullptr && session.develop_of(id)->denoise_amount() > 0;
}

// Polls without waiting for the job: an empty slot means it is still at work. A cancelled outcome
// frees the running place but is not kept as a failure, so the photo can be queued again.
void collect(Session& session) {
    auto& s = state(session);
    if (!s.running) return;
    std::optional<Outcome> outcome;
    {
        std::lock_guard lock(s.running->result->mutex);
        outcome = std::exchange(s.running->result->outcome, std::nullopt);
    }
    if (!outcome) return;
    // Moved out and cleared first, so that the steps below see no running job while its photo, key
    // and path stay usable.
    const Running job = std::move(*s.running);
    s.running.reset();
    if (std::holds_alternative<outcome::Done>(*outcome)) {
        ++s.made;
        // Goes by the photo's key as it is now, not by job.key, so a photo whose key changed
        // during the job does not get the outdated picture.
        check_photo(session, job.photo);
        evict(session, job.out);
    } else if (const auto* failed = std::get_if<outcome::Failed>(&*outcome)) {
        // Stored with the key it failed under: enqueue skips the photo while that key is current,
        // unless a retry is asked for.
        s.failures.insert_or_assign(job.photo, Failure{job.key, failed->why, failed->unsupported});
    }
    ++s.generation;
}

// A view into the session's own selection, to be used before that changes. The minimum keeps
// first() within a short selection.
std::span<const PhotoId> selection_head(const Session& session) {
    const auto& ids = session.selection().ids;
    return std::span(ids).first(std::min(ids.size(), kWantedFromSelection));
}

bool unchanged_since(const WantedCheck& seen, Session& session, const Active& active) {
    const auto head = selection_head(session);
    return seen.revision == session.catalog().revision &&
           seen.index_version == session.media().denoise().version() &&
           seen.active == session.selection().active && seen.identity == active.identity &&
           seen.library.native() == OpenLibrary{session}.dir().native() &&
           std::equal(head.begin(), head.end(), seen.selection.begin(), seen.selection.end());
}

// Brings the cache index in line for the wanted photos and queues those without a picture; notes what it
// saw when each of them has its picture.
void check_and_queue(Session& session) {
    auto& s = state(session);
    // Queueing refreshes the active model, which may change it under the check.
    const std::string identity = s.active ? s.active->identity : std::string();
    const auto list = wanted(session);
    // Must come before queueing, because enqueue skips photos that have an index entry and an
    // outdated entry would hide the need for a new picture.
    for (const PhotoId id : list) check_photo(session, id);
    if (s.settings.auto_queue.value_or(true)) {
        const auto active = session.active();
        std::vector<PhotoId> front, back;
        // An active photo that is also selected is listed twice, and enqueue drops the second.
        // With 7 active and 5, 7, 9 selected, none with a picture, an empty queue becomes 7, 5, 9.
        for (const PhotoId id : list) (active && id == *active ? front : back).push_back(id);
        enqueue(session, back, false, false);
        enqueue(session, front, true, false);
    }
    // Cleared before the tests, so an early return leaves the next pump to check again.
    s.settled.reset();
    const auto& index = session.media().denoise();
    if (!s.active || s.active->identity != identity ||
        !std::ranges::all_of(list, [&](PhotoId id) { return index.spec(id) != nullptr; }))
        return;
    const auto head = selection_head(session);
    // The index version is read after the checks above, so their own changes to the index do not
    // make the note outdated at once.
    s.settled = WantedCheck{session.catalog().revision,
                            index.version(),
                            identity,
                            OpenLibrary{session}.dir(),
                            session.selection().active,
                            std::vector<PhotoId>(head.begin(), head.end())};
}

// Takes photos off the queue until one job starts or none is left. Each is tested again, since it
// may have been deleted or given a picture while it waited.
void start_next(Session& session, std::uint32_t threads) {
    auto& s = state(session);
    while (!s.queue.empty()) {
        const PhotoId id = s.queue.front();
        s.queue.pop_front();
        const auto photo = session.catalog().photo(id);
        if (!photo || !applicable(*photo) || session.media().denoise().spec(id) != nullptr) continue;
        auto job = job_spec(session, *photo, threads);
        if (!job) continue;
        // The picture can be on disk without an index entry, as when check_photo has just dropped
        // an outdated one; then indexing it replaces a whole job.
        if (denoise_core::product::is_current(job->out, job->key)) {
            check_photo(session, id);
            continue;
        }
        Running running;
        running.key = job->key;
        running.out = job->out;
        running.started = s.now();
        running.photo = id;
        // Counted before the thread exists, so a session ending right now waits for it and a quick
        // thread cannot report its end first.
        s.threads->started();
        // The thread shares ownership of the progress, the result and the counter, so it can
        // outlive both the Running entry and the session state.
        auto started = base::spawn_guarded_detached("denoise", kJobStackBytes,
                                                    [job = std::move(*job), progress = running.progress,
                                                     result = running.result, threads = s.threads] {
                                                        run_job(job, *progress, *result);
                                                        threads->ended();
                                                    });
        if (!started) {
            // No thread will report its end, so the count is taken back here; otherwise the ending
            // session would wait out its full limit.
            s.threads->ended();
            s.failures.insert_or_assign(
                id, Failure{running.key, fmt::format("could not start the denoiser: {}", started.error()),
                            false});
            continue;
        }
        s.running = std::move(running);
        return;
    }
}

}  // namespace

// Before the upper limit, 16 processors give 12 threads at full pace (4 * 16 / 5) and 8 by
// default. One processor gives 0 by either division, which the clamp raises to 1.
std::uint32_t pump_threads(Pace pace, unsigned processors, std::optional<std::uint32_t> setting) {
    const std::uint32_t n = std::max(processors, 1u);
    std::uint32_t count = kLightJobThreads;
    if (pace == Pace::Full) count = std::clamp<std::uint32_t>(4 * n / 5, 1, kMostJobThreads);
    if (pace == Pace::Default || pace == Pace::Pause)
        count = std::clamp<std::uint32_t>(n / 2, 1, kMostJobThreads);
    // The setting can lower the count but not raise it: 4 turns 8 into 4, 20 leaves 8, and 0
    // counts as 1.
    if (setting) count = std::min(count, std::max<std::uint32_t>(*setting, 1));
    return count;
}

std::vector<PhotoId> wanted(Session& session) {
    std::vector<PhotoId> out;
    if (const auto active = session.active(); active && asks_for_denoise(session, *active))
        out.push_back(*active);
    for (const PhotoId id : selection_head(session))
        if (asks_for_denoise(session, id)) out.push_back(id);
    return out;
}

// Matches the index entry of one photo to its current key. Each change of the index also makes the
// media cache forget the photo and raises the generation.
void check_photo(Session& session, PhotoId id) {
    const auto photo = session.catalog().photo(id);
    if (!photo) return;
    const auto* named = picture_name(session, *photo);
    if (named == nullptr) return;
    auto& s = state(session);
    auto& media = session.media();
    auto& index = media.denoise();
    if (const auto* held = index.spec(id)) {
        if (held->key == named->key) return;
        // The new picture is not looked for in this call; a later check or start_next finds it if
        // it exists.
        index.remove(id);
        media.forget(id);
        ++s.generation;
        return;
    }
    std::error_code ec;
    if (!fs::is_regular_file(named->path, ec) || !denoise_core::product::is_current(named->path, named->key))
        return;
    index.set(id, preview::DenoiseSpec{named->path, named->key, nullptr});
    media.forget(id);
    ++s.generation;
}

// Runs on the job thread and touches nothing but its arguments. The outer result tells whether the
// work faulted, the inner one whether a product was made.
void run_job(const JobSpec& job, JobProgress& progress, ResultSlot& result) {
    const auto made = base::catch_fault([&] { return make_product(job, &progress); });
    Outcome outcome = outcome::Failed{"the denoiser stopped unexpectedly", false};
    if (made) {
        if (*made) {
            outcome = outcome::Done{};
        } else if (made->error().kind == MakeError::Kind::Cancelled) {
            outcome = outcome::Cancelled{};
        } else {
            outcome = outcome::Failed{made->error().text, made->error().kind == MakeError::Kind::Unsupported};
        }
    }
    std::lock_guard lock(result.mutex);
    result.outcome = std::move(outcome);
}

// Matching is exact, so an unknown word or another case, such as "Full", gives the default pace.
Pace pace_named(std::string_view word) {
    if (word == "pause") return Pace::Pause;
    if (word == "light") return Pace::Light;
    if (word == "full") return Pace::Full;
    return Pace::Default;
}

void pump(Session& session, Pace pace) {
    cmd::denoise::finish_downloads(session);
    refresh_active(session, false);
    auto& s = state(session);
    const auto now = s.now();
    const std::uint64_t revision = session.catalog().revision;
    // The first scan is due at once; later ones need both a changed catalog and enough time since
    // the last.
    const bool stale =
        !s.last_scan || (s.last_scan->first != revision && now - s.last_scan->second > kRescanEvery);
    if (s.rescan || (session.media().denoise().size() != 0 && stale)) {
        s.rescan = false;
        s.last_scan = std::pair{revision, now};
        reindex(session);
    }
    // Comes before the returns below, so a finished job is taken in even when pumping is paused.
    collect(session);
    if (!s.active || !session.library_on_disk()) return;
    if (!s.settled || !unchanged_since(*s.settled, session, *s.active)) check_and_queue(session);
    if (pace == Pace::Pause || s.running || s.queue.empty()) return;
    start_next(session, pump_threads(pace, base::usable_cores(), s.settings.threads));
}

}  // namespace vm::engine::denoise
