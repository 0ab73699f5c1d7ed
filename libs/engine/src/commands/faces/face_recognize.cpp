// "faces.index" and "faces.pump": the face index filled in the foreground within a time budget, or by
// the background face workers a little at every frame; and the steps the face commands share.

#include <fmt/format.h>

#include <algorithm>
#include <base/log.hpp>
#include <base/spawn.hpp>
#include <chrono>
#include <engine/commands/faces/face_detect.hpp>
#include <engine/commands/faces/face_recognize.hpp>
#include <engine/commands/models/face_models.hpp>
#include <engine/faces/state.hpp>
#include <engine/session/id_list.hpp>
#include <engine/session/library.hpp>
#include <engine/session/session.hpp>
#include <faces/runtime.hpp>
#include <future>
#include <iterator>
#include <json/value.hpp>
#include <models/faces/installed.hpp>
#include <models/faces/settings.hpp>
#include <preview/job.hpp>

#include "faces/session_state.hpp"
#include "session/change_queue.hpp"
#include "session/open_library.hpp"

namespace vm::engine::cmd::face_recognize {

namespace fs = std::filesystem;
namespace worker = faces::worker;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kLogTarget = "velmora_engine::cmd::face_recognize::imp";
// The pump may be called at every frame. Within this time of the last look, enabled() and an
// unforced current_with() answer from the state instead of reading the settings again.
constexpr auto kCheckReuse = std::chrono::seconds(1);
// After a failed look at the model, the pump and reading_model() answer at once for this long, so
// that a model that cannot be used is not looked up again at every frame.
constexpr auto kRetryPause = std::chrono::seconds(3);
constexpr auto kSaveEvery = std::chrono::seconds(3);
constexpr std::string_view kNoFolder = "this build has nowhere to keep face models";
constexpr std::string_view kLoading = "the chosen recognition model is still being loaded";
constexpr std::string_view kLoadThread = "vm-face-model";
constexpr std::string_view kPumpName = "faces.pump";
constexpr std::string_view kLookAlikeName = "faces.unnamed";
constexpr std::string_view kIndexName = "faces.index";

bool is_face(const meta::Region& r) {
    return r.kind == meta::RegionKind::face();
}

// A time that was never set counts as stale, so the first look always does its work.
bool fresh(const std::optional<Clock::time_point>& at, Clock::duration within) {
    return at && Clock::now() - *at < within;
}

// The library folder on disk, when there is one.
std::optional<fs::path> library_dir(const Session& s) {
    if (s.library_on_disk()) return OpenLibrary{s}.dir();
    return std::nullopt;
}

// The face regions of the photo that still lack an embedding, in region order.
std::vector<geom::Rect> unembedded(const faces::FacesState& st, const catalog::Photo& photo) {
    std::vector<geom::Rect> out;
    for (const auto& r : photo.meta.regions)
        if (is_face(r) && st.index.needs(photo.id, r.rect)) out.push_back(r.rect);
    return out;
}

// A failed save is only logged: neither the pump nor `index` turns it into an error of its own
// answer.
void log_index_save(const base::expected<void, std::string>& saved) {
    if (!saved)
        base::log::record(base::log::Level::Warn, kLogTarget, "could not save the face embeddings: {}",
                          saved.error());
}

// Saves the index now, the save asked for at an ending off the frame with it.
void save_index(faces::FacesState& st) {
    // Cleared before the save, so that the next index_saving() does not start a second one for the
    // same request.
    st.index_save_asked = false;
    log_index_save(st.index.save());
}

std::vector<catalog::PhotoId> ids_param(const json::Value& p) {
    return given_photos(p, "ids").value_or(std::vector<catalog::PhotoId>{});
}

// A missing pace, or one that is not a string, means normal; only strings reach pace_named.
worker::Pace pace_param(const json::Value& p) {
    const auto* v = p.find("pace");
    if (v == nullptr || !v->is_string()) return worker::kNormal;
    return worker::pace_named(v->as_string());
}

json::Value inactive() {
    json::Value out = json::Value::object();
    out.set("active", false);
    return out;
}

// The embedder of the model in use, read from `file` on its own thread (`loading`, when that read is
// already under way). A caller that may not wait is given none while it is read, and the read is kept in
// the state for its next call; one that may waits for it.
base::expected<std::optional<std::shared_ptr<const vm::faces::runtime::Embedder>>, std::string> loaded_model(
    faces::FacesState& st, std::optional<faces::FacesState::LoadingModel> loading, const std::string& key,
    const fs::path& file, const vm::faces::ModelManifest& manifest, bool wait) {
    using Loaded = base::expected<std::shared_ptr<const vm::faces::runtime::Embedder>, std::string>;
    // A read under way for another model is given up here. Dropping a future that came from a
    // promise does not block, so the old thread simply finishes and its result goes with the
    // shared state.
    if (loading && loading->key != key) loading.reset();
    if (!loading) {
        // std::promise cannot be copied, so it is shared: the closure can then be copied, and the
        // promise lives until the thread has set it, even when the future was dropped meanwhile.
        // The path and the manifest are captured by value for the same reason, as the caller's
        // references may end before the read does.
        auto promise = std::make_shared<std::promise<Loaded>>();
        std::future<Loaded> arrived = promise->get_future();
        const auto read = [promise, path = file.string(), manifest] {
            auto loaded = vm::faces::runtime::Embedder::load(path, manifest);
            if (!loaded) {
                promise->set_value(base::unexpected(loaded.error().text()));
                return;
            }
            promise->set_value(std::make_shared<const vm::faces::runtime::Embedder>(std::move(*loaded)));
        };
        // When no thread could be started, the file is read here, on the calling thread. The
        // future is then ready below, even for a caller that asked not to wait.
        if (!base::spawn_guarded_detached(kLoadThread, read)) read();
        loading.emplace(faces::FacesState::LoadingModel{key, std::move(arrived)});
    }
    // Waiting zero seconds only asks whether the result is there. The empty optional returned is
    // not an error: it means "still reading", and the future goes back into the state, where the
    // next full look in current_with() takes it up again.
    if (!wait && loading->arrived.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        st.loading = std::move(loading);
        return std::nullopt;
    }
    // Blocks until the read ends when the caller may wait. A future gives its result once, which
    // is enough here, since `loading` is not put back into the state on this path.
    Loaded loaded = loading->arrived.get();
    if (!loaded) return base::unexpected(std::move(loaded.error()));
    return std::optional(std::move(*loaded));
}

// Whether taking the result in would change the catalog: a search that found faces.
bool adds_regions(const worker::Done& done) {
    return done.detect && done.found && !done.found->empty();
}

}  // namespace

namespace indexing {

std::uint64_t take_held(Session& s) {
    faces::FacesState& st = faces::state(s);
    // The list is swapped for an empty one before the loop, so that the loop walks a list of its
    // own whatever ingest() sets off in the session.
    std::vector<worker::Done> held = std::exchange(st.held, {});
    std::uint64_t embedded = 0;
    for (worker::Done& done : held) embedded += ingest(s, std::move(done)).first;
    return embedded;
}

// Takes in the oldest `count` held results, stopping early when time runs short; returns how many
// were taken and how many faces they embedded. With 10 ms left and 4 ms a result, the first is
// taken, the second too (4 + 4 < 10), and the third is left (8 + 4 >= 10). The first is taken even
// when `until` has passed, so repeated calls get through the list.
std::pair<std::size_t, std::uint64_t> take_held_until(Session& s, std::size_t count,
                                                      Clock::time_point until) {
    faces::FacesState& st = faces::state(s);
    count = std::min(count, st.held.size());
    std::size_t taken = 0;
    std::uint64_t embedded = 0;
    Clock::duration last{};
    while (taken < count) {
        // After the first, a result is taken only when one as long as the one before still ends in time.
        const auto now = Clock::now();
        if (taken > 0 && now + last >= until) break;
        embedded += ingest(s, std::move(st.held[taken])).first;
        last = Clock::now() - now;
        ++taken;
    }
    // The entries taken are moved-from by now. They are erased together after the loop, since the
    // loop finds the next one by its index.
    st.held.erase(st.held.begin(), st.held.begin() + static_cast<std::ptrdiff_t>(taken));
    return {taken, embedded};
}

// Empties the workers' result channel without waiting. Results that leave the catalog alone are
// ingested at once; those with found faces go to `held`, because changing the catalog costs more
// frame time and the pump spreads that over several calls.
std::uint64_t take_in(Session& s) {
    faces::FacesState& st = faces::state(s);
    std::uint64_t embedded = 0;
    while (st.worker) {
        auto done = st.worker->results.try_recv();
        if (!done) break;
        if (adds_regions(*done)) {
            // ingest() would take the photo out of flight, but it runs later for a held result.
            // Doing it here frees the place for the next job, and keeps the photo from being
            // counted both in flight and held.
            st.in_flight.erase(done->photo);
            st.held.push_back(std::move(*done));
            continue;
        }
        embedded += ingest(s, std::move(*done)).first;
    }
    return embedded;
}

// Only an unsigned integer is accepted; a value of another kind gives the fallback, as a missing
// one does. The cap limits the value given, not the fallback.
std::uint64_t budget_param(const json::Value& p, std::uint64_t fallback, std::uint64_t cap) {
    const auto* v = p.find("budgetMs");
    if (v == nullptr || v->kind() != json::Kind::U64) return fallback;
    return std::min(v->as_u64(), cap);
}

// Unlike take_in(), this ingests found faces too, with no time limit: first the held results,
// which are older, then whatever the workers have finished. Jobs still with a worker are not
// waited for.
std::uint64_t drain(Session& s) {
    faces::FacesState& st = faces::state(s);
    std::uint64_t embedded = take_held(s);
    while (st.worker) {
        auto done = st.worker->results.try_recv();
        if (!done) break;
        embedded += ingest(s, std::move(*done)).first;
    }
    return embedded;
}

bool enabled(Session& s) {
    faces::FacesState& st = faces::state(s);
    if (!st.models_dir) return false;
    if (!fresh(st.enabled_read_at, kCheckReuse)) {
        st.enabled = models::faces::read_settings(*st.models_dir).enabled;
        st.enabled_read_at = Clock::now();
    }
    return st.enabled;
}

// Finds the model chosen in the settings, reading it if needed, and ties the index and the queues
// to it. `force` skips the one-second reuse. With `wait` false, a model still being read gives the
// kLoading error and leaves the read in `st.loading`; that field is how reading_model() and
// reading_for() tell "not yet" from "cannot be used".
Expected<worker::SharedEmbedder> current_with(Session& s, std::string_view name, bool force, bool wait) {
    faces::FacesState& st = faces::state(s);
    if (!force && st.model && fresh(st.model_checked_at, kCheckReuse)) return st.model->second;
    // What an installation loaded is taken once, by the first look at the model in use after it: used
    // when it is that model, else dropped.
    auto installed = std::exchange(st.installed, std::nullopt);
    // Likewise a read of the model in use under way: taken by this look, kept only while it is that model.
    auto loading = std::exchange(st.loading, std::nullopt);
    if (!st.models_dir) return base::unexpected(bad(name, std::string(kNoFolder)));
    const fs::path dir = *st.models_dir;
    const auto settings = models::faces::read_settings(dir);
    if (!settings.embedder)
        return base::unexpected(
            bad(name, "no recognition model is chosen: add one in Settings > Faces and press Use"));
    const auto chosen = models::faces::installed_manifest(dir, *settings.embedder);
    if (!chosen) return base::unexpected(bad(name, "the chosen recognition model is not installed"));
    const std::string key = faces::model_key(*chosen);
    st.model_checked_at = Clock::now();

    // The list of searched photos belongs to the library folder, not to the model. It is therefore
    // matched to the folder before the return below for an unchanged model, and starts again when
    // the path differs, also when a library no longer has a folder.
    const std::optional<fs::path> library = library_dir(s);
    const std::optional<fs::path> scanned_path =
        library ? std::optional<fs::path>(*library / faces::kScannedFileName) : std::nullopt;
    if (st.scanned.path != scanned_path) st.scanned.reset(scanned_path);
    st.scanned.hold = s.library_hold();

    // With the same model in use, the index, the queue and the set of photos in flight must stay
    // as they are; all that follows is for a change of model.
    if (st.model && st.model->first == key) return st.model->second;
    std::shared_ptr<const vm::faces::runtime::Embedder> model;
    // The key alone is not enough: the manifest must match too, or the model is read from its
    // file.
    if (installed && installed->first == key && installed->second->manifest() == *chosen) {
        model = std::move(installed->second);
    } else {
        auto loaded = loaded_model(st, std::move(loading), key, dir / chosen->id / face_models::kModelFile,
                                   *chosen, wait);
        if (!loaded) return base::unexpected(bad(name, loaded.error()));
        if (!*loaded) return base::unexpected(bad(name, std::string(kLoading)));
        model = std::move(**loaded);
    }
    // Checked before the state is touched, so that choosing a model of another kind leaves the
    // former model and its index in place.
    const auto* output = std::get_if<vm::faces::OutputSpec::Embedding>(&chosen->output.value);
    if (output == nullptr) return base::unexpected(bad(name, "the chosen model is not a recognition model"));
    st.index.reset(
        key, output->dim,
        library ? std::optional<fs::path>(*library / faces::index_file_name(chosen->id)) : std::nullopt);
    st.index.hold = s.library_hold();
    st.todo.clear();
    st.todo_built_at.reset();
    st.in_flight.clear();
    st.model.emplace(key, model);
    return worker::SharedEmbedder(std::move(model));
}

// Lists the photos that still need face work, the lowest priority value first. Being named in
// `first` moves a photo ahead but does not add it: one that needs nothing is left out all the
// same.
std::vector<catalog::PhotoId> pending(Session& s, std::span<const catalog::PhotoId> first,
                                      bool never_searched) {
    const faces::FacesState& st = faces::state(s);
    std::vector<std::pair<std::uint8_t, catalog::PhotoId>> found;
    for (const auto& [id, photo] : s.catalog().photos) {
        auto priority =
            faces::pending_priority(*photo, st.index, st.scanned, st.detect_failed, never_searched);
        if (!priority) continue;
        if (std::find(first.begin(), first.end(), id) != first.end()) priority = faces::kAskedFirst;
        found.emplace_back(*priority, id);
    }
    // The pairs compare by priority, then by id. Photos asked for first therefore come in id
    // order, not in the order they were asked for.
    std::stable_sort(found.begin(), found.end());
    std::vector<catalog::PhotoId> out;
    out.reserve(found.size());
    for (const auto& f : found) out.push_back(f.second);
    return out;
}

// Builds the job for one photo, with all a worker needs to run without the session. Gives nothing
// when the photo is gone, when there is neither a search nor an embedding to do, or when it has no
// preview job. With `search` false the job only embeds regions already in the catalog. The
// generation and model id stamped on it let ingest() recognise a result that comes too late.
std::optional<worker::Prepared> prepare(Session& s, catalog::PhotoId id, bool search) {
    faces::FacesState& st = faces::state(s);
    const auto photo = s.catalog().photo(id);
    if (!photo) return std::nullopt;
    std::vector<geom::Rect> regions = unembedded(st, *photo);
    auto detector = face_detect::detector(s);
    const bool any_face = std::any_of(photo->meta.regions.begin(), photo->meta.regions.end(), is_face);
    // A photo with even one face region is not searched, so found faces never join ones already
    // there. A photo searched before, or whose search failed, is passed over as well.
    const bool detect = search && detector && !photo->deleted && !photo->local && !any_face &&
                        !st.scanned.photos.contains(id) && !st.detect_failed.contains(id);
    if (!detect && regions.empty()) return std::nullopt;
    auto job = s.preview_job(id, kJobBound, kJobBound, false, vm::develop::DevelopSettings{});
    if (!job) return std::nullopt;
    std::optional<preview::QuickLoader> loader;
    if (const std::string* path = photo->source.path();
        path != nullptr && photo->kind == catalog::MediaKind::Raw && s.media().preview_loader())
        loader = preview::QuickLoader{*path, s.media().preview_loader()};
    return worker::Prepared{std::move(*job),
                            st.index.model_id,
                            std::move(regions),
                            std::move(loader),
                            st.generation,
                            id,
                            detector ? *detector : nullptr,
                            detect};
}

// The one way by which results reach the catalog and the index, from the workers and from the
// foreground alike. Returns the faces embedded and the faces that failed.
std::pair<std::uint64_t, std::uint64_t> ingest(Session& s, worker::Done done) {
    faces::FacesState& st = faces::state(s);
    // Comes before the check below, because a result that is turned away must free its place in
    // flight too.
    st.in_flight.erase(done.photo);
    // The session or the model has moved on since the job was made: its embeddings do not belong
    // in the present index.
    if (done.generation != st.generation || done.model != st.index.model_id) return {0, 0};
    if (!done.stored) worker::store_form(done);
    worker::Stored& stored = *done.stored;
    if (done.detect) {
        // No `found` at all means the search failed, which is remembered apart from the searched
        // photos. An empty `found` is a search that went well on a photo without faces, and counts
        // as searched.
        if (!done.found) {
            st.detect_failed.insert(done.photo);
        } else {
            st.scanned.insert(done.photo);
            // The photo is looked up again because it may have been removed, or given face
            // regions, while the worker ran. In that case the found regions are dropped rather
            // than added beside the others.
            const auto photo = s.catalog().photo(done.photo);
            if (!stored.regions.empty() && photo &&
                std::none_of(photo->meta.regions.begin(), photo->meta.regions.end(), is_face)) {
                // SetMeta replaces the metadata as a whole, so regions that are not faces have to
                // be carried over: two of those and three found faces make five. It is called once
                // for each of the two lists, and moves the regions out of the list it is given.
                const auto with_found = [&](std::vector<meta::Region>& found) {
                    catalog::Meta meta = photo->meta;
                    if (meta.regions.empty()) {
                        meta.regions = std::move(found);
                    } else {
                        meta.regions.reserve(meta.regions.size() + found.size());
                        std::move(found.begin(), found.end(), std::back_inserter(meta.regions));
                    }
                    return catalog::Op{catalog::Op::SetMeta{done.photo, std::move(meta)}};
                };
                if (s.apply_system(with_found(stored.regions), with_found(stored.recorded)))
                    ChangeQueue{s}.keep_sidecars();
            }
        }
    }
    const auto counts = st.index.store(std::move(stored.faces));
    // Comes last, since it judges the photo by the catalog, the index and both search sets as the
    // lines above have just left them.
    st.pending.update(done.photo, s.catalog(), st.index, st.scanned, st.detect_failed);
    return counts;
}

namespace {

// The least time one photo's face work takes: the jobs planned for a budget are as many as could run in
// it at that pace, and at most kMostPlanned (a reply leaves the rest pending, for the next call).
constexpr std::uint64_t kLeastPhotoMs = 5;
// Bounds the previews prepared, and held in memory, by a single call, however large its budget.
constexpr std::size_t kMostPlanned = 256;

}  // namespace

// Runs on the session and prepares everything run_embedding() needs. A `scope` limits the work to
// its photos; null means the whole library.
EmbedWork plan_embedding(Session& s, worker::SharedEmbedder model, std::span<const catalog::PhotoId> first,
                         std::uint64_t budget_ms, const std::unordered_set<catalog::PhotoId>* scope) {
    EmbedWork work;
    work.model = std::move(model);
    work.budget_ms = budget_ms;
    work.pending = pending(s, first, false);
    if (scope != nullptr)
        std::erase_if(work.pending, [&](catalog::PhotoId id) { return !scope->contains(id); });
    // With no budget the work still carries the full pending list, so the reply can report it, but
    // no job.
    if (budget_ms == 0) return work;
    // A budget of 200 ms allows 200 / 5 + 1 = 41 jobs, and one of 2000 ms would allow 401, cut to
    // 256. The added one leaves a job to run when the budget is under 5 ms.
    const std::size_t planned = std::min(
        {work.pending.size(), kMostPlanned, static_cast<std::size_t>(budget_ms / kLeastPhotoMs) + 1});
    work.jobs.reserve(planned);
    // A photo that gives no job keeps an empty slot, so that slot i stands for pending photo i and
    // `photos_done` counts along the pending list.
    for (std::size_t i = 0; i < planned; ++i) work.jobs.push_back(prepare(s, work.pending[i], false));
    return work;
}

// Touches only `work`, not the session, which is what lets it run off the frame. The time is
// checked before each photo after the first, so the first is always tried and the last may run
// past the budget.
void run_embedding(EmbedWork& work) {
    const auto started = Clock::now();
    const auto budget = std::chrono::milliseconds(work.budget_ms);
    for (std::optional<worker::Prepared>& job : work.jobs) {
        if (work.photos_done > 0 && Clock::now() - started >= budget) break;
        // An empty slot counts as done. Otherwise a lone photo that cannot be prepared would stay
        // in `pendingPhotos` at every call, and a caller repeating until 0 would not end.
        ++work.photos_done;
        if (job) work.results.push_back(worker::process(std::move(*job), *work.model));
    }
    work.jobs.clear();
}

// Back on the session, ingests the results. `out.pending` is still the list as planned, with the
// photos done at its front; callers subtract `photos_done` themselves.
Embedded take_embedding(Session& s, EmbedWork& work) {
    Embedded out;
    for (worker::Done& done : work.results) {
        const auto [e, f] = ingest(s, std::move(done));
        out.embedded += e;
        out.failed += f;
    }
    work.results.clear();
    out.pending = std::move(work.pending);
    out.photos_done = work.photos_done;
    return out;
}

// Works in three stages: the model and the jobs are prepared on the session here, the first
// closure embeds without the session, and the closure it returns takes the results in and answers.
// Both closures share `work`, which outlives this call through them.
Expected<OffFrameWork> prepare_index(Session& s, const json::Value& p) {
    auto model = current_with(s, kIndexName, true);
    if (!model) return base::unexpected(model.error());
    // Before planning, so that faces the workers have already embedded are not planned again. They
    // are not part of the `embedded` count in the reply.
    drain(s);
    const auto started = Clock::now();
    const std::vector<catalog::PhotoId> first = ids_param(p);
    auto work =
        std::make_shared<EmbedWork>(plan_embedding(s, *model, first, budget_param(p, kDefaultBudgetMs)));
    return OffFrameWork([work, started]() -> FrameFinish {
        run_embedding(*work);
        return [work, started](Session& session) -> CommandResult {
            const Embedded done = take_embedding(session, *work);
            faces::FacesState& st = faces::state(session);
            // Saved in the background (index_saving), or at once by `index` before it answers.
            st.index_save_asked = true;
            json::Value out = json::Value::object();
            out.set("embedded", done.embedded);
            out.set("failed", done.failed);
            out.set("indexedFaces", static_cast<std::uint64_t>(st.index.entries.size()));
            out.set("model", st.index.model_id);
            out.set("ms", std::chrono::duration<double, std::milli>(Clock::now() - started).count());
            // With 100 photos pending and 41 done this gives 59. It cannot wrap below zero, as
            // there are never more jobs than pending photos.
            out.set("pendingPhotos", static_cast<std::uint64_t>(done.pending.size() - done.photos_done));
            out.set("photosDone", static_cast<std::uint64_t>(done.photos_done));
            return out;
        };
    });
}

// Runs the three stages of prepare_index() in a row on the calling thread, then saves before
// answering.
CommandResult index(Session& s, const json::Value& p) {
    auto work = prepare_index(s, p);
    if (!work) return base::unexpected(std::move(work.error()));
    CommandResult out = (*work)()(s);
    save_index(faces::state(s));
    return out;
}

// Polled until it gives false. A save asked for while another is being written stays asked for:
// the first check answers true, and a later call starts it. The exchange makes one request start
// one save.
bool index_saving(Session& s) {
    faces::FacesState& st = faces::state(s);
    if (st.index.saving()) return true;
    if (std::exchange(st.index_save_asked, false)) {
        // The save being written before it has ended: it is collected, and the one asked for starts.
        log_index_save(st.index.save_in_background());
        return st.index.saving();
    }
    // Nothing is being written or asked for: the outcome of the last background save is picked up,
    // so that its failure is logged.
    log_index_save(st.index.collect_save());
    return false;
}

namespace {

// The pump's step at `pace`.
PumpReport pump_at(Session& s, worker::Pace pace) {
    constexpr std::string_view name = kPumpName;
    const auto started = Clock::now();
    // Zero when paused: the pump then still takes results in and saves, but sends no new jobs.
    const unsigned wanted = worker::target_workers(pace);
    // Nobody is told the found faces are saved: called on its own, the pump leaves their journal write
    // to the background writer, and the frame goes on while the disk syncs.
    ChangeQueue{s}.write_in_background();
    (void)face_models::installing_downloads(s);
    faces::FacesState& st = faces::state(s);
    if (!st.models_dir || !indexing::enabled(s)) return {};
    if (st.retry_at && Clock::now() < *st.retry_at) return {};
    auto model = current_with(s, name, false);
    if (!model) {
        st.retry_at = Clock::now() + kRetryPause;
        return {};
    }
    st.retry_at.reset();
    std::uint64_t embedded = take_in(s);

    // Held results go into the catalog at each save, and as soon as no other photo is waiting: those
    // due are taken in oldest first within the call's share of the frame (at least one a call), the
    // rest at the next calls, and the save follows once every result due before it is in.
    if (!st.save_due && (!st.index.unsaved.empty() || !st.scanned.unsaved.empty() || !st.held.empty()) &&
        !fresh(st.saved_at, kSaveEvery)) {
        st.save_due = true;
        // The number is fixed when the save falls due. With five results held then and two
        // arriving later, the save waits for the first five only, so a steady flow of results
        // cannot put it off for good.
        st.held_due = st.held.size();
    }
    if (st.in_flight.empty() && st.todo.empty()) st.held_due = st.held.size();
    st.held_due = std::min(st.held_due, st.held.size());  // other commands take held results in too
    if (st.held_due > 0) {
        // Measured from the start of the call, so the time already spent on the steps above counts
        // against the share.
        const auto [taken, found] = take_held_until(s, st.held_due, started + st.intake_share);
        st.held_due -= taken;
        embedded += found;
    }
    if (st.save_due && st.held_due == 0) {
        log_index_save(st.index.save_in_background());
        // The list of searched photos is not written along with the index: it waits in this flag,
        // over several calls if need be, until the journal is written.
        st.scanned_due = true;
        st.saved_at = Clock::now();
        st.save_due = false;
    }
    // A photo is listed as searched on disk only once the faces found on it are in the journal, so that
    // a crash never leaves a photo counted as searched whose found faces are lost.
    if (st.scanned_due && s.changes_written()) {
        if (auto saved = st.scanned.save_in_background(); !saved)
            base::log::record(base::log::Level::Warn, kLogTarget,
                              "could not save the list of searched photos: {}", saved.error());
        st.scanned_due = false;
    }

    // Held photos are neither in flight nor searched yet: the list waits until they are taken in.
    if (st.in_flight.empty() && st.todo.empty() && st.held.empty() &&
        st.todo_built_at != s.catalog().revision) {
        st.todo = st.pending.refresh(s.catalog(), st.index, st.scanned, st.detect_failed);
        // The most urgent photo goes to the back, where it is taken off without moving the rest.
        std::reverse(st.todo.begin(), st.todo.end());
        st.todo_built_at = s.catalog().revision;
    }

    // Started for the largest number of workers, and only once there is work. The limit set below
    // holds the number at `wanted`, so a change of pace needs no restart.
    if (wanted > 0 && !st.worker && !st.todo.empty())
        st.worker = worker::Worker::start(worker::max_workers());
    if (st.worker) st.worker->limit->set(wanted, pace);

    if (wanted > 0) {
        // Slightly more jobs are sent than workers are wanted, so that a worker that finishes
        // between two calls finds its next photo waiting.
        while (st.in_flight.size() < wanted + kExtraInFlight && !st.todo.empty()) {
            const catalog::PhotoId id = st.todo.back();
            st.todo.pop_back();
            auto job = prepare(s, id, true);
            if (!job) continue;
            if (!st.worker) break;
            if (!st.worker->jobs.send({*model, std::move(*job)})) break;
            st.in_flight.insert(id);
        }
    }

    return {.active = true,
            .embedded = embedded,
            .in_flight = st.in_flight.size(),
            .indexed_faces = st.index.entries.size(),
            .pending_photos = st.in_flight.size() + st.todo.size() + st.held.size(),
            .searched_photos = st.scanned.photos.size(),
            .workers = wanted};
}

}  // namespace

CommandResult pump(Session& s, const json::Value& p) {
    const PumpReport report = pump_at(s, pace_param(p));
    if (!report.active) return inactive();
    json::Value out = json::Value::object();
    out.set("active", true);
    out.set("embedded", report.embedded);
    out.set("inFlight", report.in_flight);
    out.set("indexedFaces", report.indexed_faces);
    out.set("pendingPhotos", report.pending_photos);
    out.set("searchedPhotos", report.searched_photos);
    out.set("workers", report.workers);
    return out;
}

// The same step as pump() for callers in the program, with the report handed over directly instead
// of as JSON. It still goes through run_command under the pump's name; the lambda fills `report`,
// which is returned only when the command ran.
Expected<PumpReport> step_pump(Session& s, worker::Pace pace) {
    PumpReport report;
    auto ran = s.run_command(kPumpName, std::nullopt, [&](Session& in) -> CommandResult {
        report = pump_at(in, pace);
        return json::Value();
    });
    if (!ran) return base::unexpected(std::move(ran.error()));
    return report;
}

// Turns a time such as "2024-03-01T12:00:00" into seconds since 1970, applying no time zone.
// Fields are read at fixed positions: the characters between them are not checked, and anything
// after the 19th is ignored. That example gives 19783 days, so 19783 * 86400 + 43200 = 1709294400.
std::optional<std::int64_t> capture_secs(std::string_view text) {
    constexpr std::size_t kLength = 19;
    if (text.size() < kLength) return std::nullopt;
    // A signed decimal field: an optional sign, then ASCII digits only.
    const auto field = [&](std::size_t at, std::size_t len) -> std::optional<std::int64_t> {
        std::string_view f = text.substr(at, len);
        bool negative = false;
        // "+7" reads as 7 and "-5" as -5, while a sign alone fails below. Fields are at most four
        // characters long, so the sum cannot overflow.
        if (!f.empty() && (f.front() == '+' || f.front() == '-')) {
            negative = f.front() == '-';
            f.remove_prefix(1);
        }
        if (f.empty() || !std::all_of(f.begin(), f.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        std::int64_t v = 0;
        for (const char c : f) v = v * 10 + (c - '0');
        return negative ? -v : v;
    };
    const auto year = field(0, 4);
    const auto month = field(5, 2);
    const auto day = field(8, 2);
    const auto hour = field(11, 2);
    const auto minute = field(14, 2);
    const auto second = field(17, 2);
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
    constexpr std::int64_t kMonths = 12;
    constexpr std::int64_t kDays = 31;
    if (*month < 1 || *month > kMonths || *day < 1 || *day > kDays) return std::nullopt;
    // Days from the civil date (proleptic Gregorian), counted from 1970-01-01.
    const std::int64_t y = *year - (*month <= 2 ? 1 : 0);
    // Rounds down for negative years too, where plain division would round towards zero: y = -1
    // gives era -1 and year 399 of that era, so `yoe` stays within 0 to 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t mp = (*month + 9) % 12;
    // The fraction gives the days before month `mp`, counted from March: 0 for March, 155 / 5 = 31
    // for April, 308 / 5 = 61 for May.
    const std::int64_t doy = (153 * mp + 2) / 5 + *day - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 400 years have 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01. For
    // 2024-03-01, era 5 and day 8766 of it give 730485 + 8766 - 719468 = 19783.
    const std::int64_t days = era * 146'097 + doe - 719'468;
    constexpr std::int64_t kDay = 86'400;
    constexpr std::int64_t kHour = 3'600;
    constexpr std::int64_t kMinute = 60;
    return days * kDay + *hour * kHour + *minute * kMinute + *second;
}

}  // namespace indexing

bool reading_model(Session& s) {
    // The pump's own steps before it looks at the model, so that it looks at the model the pump uses.
    (void)face_models::installing_downloads(s);
    faces::FacesState& st = faces::state(s);
    if (!st.models_dir || !indexing::enabled(s)) return false;
    if (st.retry_at && Clock::now() < *st.retry_at) return false;
    // Looks without waiting, which also starts the read when none is under way. A model that is
    // ready means there is nothing to wait for; after an error, `st.loading` tells whether it is
    // still being read.
    if (indexing::current_with(s, kPumpName, false, false)) return false;
    if (st.loading) return true;
    // The model cannot be used: the pump rests as after its own failed look.
    st.retry_at = Clock::now() + kRetryPause;
    return false;
}

namespace {

// Whether `command`, which looks the model up with `force` as given, would now wait for the model in use
// to be read: the look starts that read when none is under way.
bool reading_for(Session& s, std::string_view command, bool force) {
    faces::FacesState& st = faces::state(s);
    if (!st.models_dir) return false;
    // Any other error answers false as well, without setting the pump's pause: the command then
    // runs, and can report the error itself.
    if (indexing::current_with(s, command, force, false)) return false;
    return st.loading.has_value();
}

}  // namespace

bool reading_look_alike_model(Session& s) {
    return indexing::enabled(s) && reading_for(s, kLookAlikeName, false);
}

bool reading_model_to_index(Session& s) {
    // Forced, as the look in prepare_index() is, so that both go by the settings as they are now.
    // It does not ask enabled(): faces can be indexed on request with background recognition off.
    return reading_for(s, kIndexName, true);
}

// A command that embeds before it answers: it waits while the model is read, then embeds off the frame.
constexpr Defer embeds_off_frame(Expected<OffFrameWork> (*prepare)(Session&, const json::Value&),
                                 bool (*saving)(Session&) = nullptr) {
    return Defer{.kind = Defer::Kind::files_off_frame,
                 .busy = &reading_model_to_index,
                 .prepare = prepare,
                 .saving = saving};
}

namespace {
// The photo of each face named.
constexpr IdKey kNamedFacesKeys[] = {
    {"ids", Names::photos}, {"id", Names::photo}, {"faces", Names::photo_in_each, "photo"}};
}  // namespace

// Commands that embed before answering are deferred through embeds_off_frame; the pump and the two
// listings of faces only wait while the model is being read. The two naming commands set no
// `defer`.
std::vector<CommandSpec> specs() {
    return {
        {.name = "faces.index",
         .title = "Index Faces",
         .params = "{budgetMs?: 200, ids?: [photo ids to do first]} → {embedded, photosDone, pendingPhotos, "
                   "indexedFaces, ms} — embed the faces in the library with the chosen recognition model, as "
                   "many photos as fit in the time (at least one); call again until `pendingPhotos` is 0. "
                   "`budgetMs: 0` only reports",
         .available = &always,
         .run = &indexing::index,
         .journal = true,
         .defer = embeds_off_frame(&indexing::prepare_index, &indexing::index_saving)},
        {.name = "faces.suggest",
         .title = "Suggest Names for Faces",
         .params = "{ids?, threshold?, margin?, budgetMs?} → {photos: [{id, faces: [{index, suggestion: "
                   "{name, score, runnerUp} | null, candidates: [{name, score}]}]}]} — who the unnamed faces "
                   "in these photos might be, from the faces already named in the library. Only suggestions: "
                   "nothing is named",
         .available = &always,
         .run = &indexing::suggest,
         .journal = true,
         .defer = embeds_off_frame(&indexing::prepare_suggest)},
        {.name = "faces.pump",
         .title = "Index Faces in the Background",
         .params = "{pace?: pause | light | normal | full} → {active, inFlight, pendingPhotos, indexedFaces, "
                   "searchedPhotos, workers} — cheap to call every frame: takes in what the background "
                   "workers have finished and gives them the next photos, as many at once as the pace allows "
                   "(none when paused, one when light, half the machine's threads when normal, four fifths "
                   "when full); inactive until face recognition is on in Settings with a model chosen",
         .available = &always,
         .run = &indexing::pump,
         .journal = false,
         .defer = waits_while(&reading_model)},
        {.name = "faces.evaluate",
         .title = "Evaluate Face Recognition",
         .params =
             "{budgetMs?: 0, burstSecs?: 5, margin?, thresholds?: [..], scope?: \"visible\"} → {queries, "
             "top1, sweep: [{threshold, suggested, correct, precision, recall}]} — leave-one-out over your "
             "named faces: each is ranked against the others (ignoring shots within burstSecs of it) to show "
             "how well the chosen model recognises people in *your* photos and which threshold to trust. "
             "Faces not yet embedded are done within budgetMs (`faces.index` does them all); counts only",
         .available = &always,
         .run = &indexing::evaluate,
         .journal = true,
         .defer = embeds_off_frame(&indexing::prepare_evaluate)},
        {.name = "faces.unnamed",
         .title = "Unnamed Faces",
         .params = "{limit?: 600} → {total, faces: [{photo, index, rect, view, suggestion: {name, score} | "
                   "null}], ordered, ready} — the faces nobody has named; with recognition running, "
                   "look-alikes are next to each other and a face the named ones recognise carries the name "
                   "they suggest. `view` is the box to show the face by. Name them with `faces.nameFaces`",
         .available = &always,
         .run = &unnamed,
         .journal = false,
         .defer = waits_while(&reading_look_alike_model)},
        {.name = "faces.nameFaces",
         .title = "Name Faces",
         .params = "{faces: [{photo, index}], name} → {named, photos} — name (or, with a null or empty name, "
                   "clear) many face regions as one undoable step; the sidecar is not touched",
         .available = &always,
         .run = &name_faces,
         .journal = true,
         .id_keys = kNamedFacesKeys},
        {.name = "faces.person",
         .title = "Faces of a Person",
         .params = "{name, more?: 120} → {name, total, confirmed: [{photo, index, rect}], more: [{photo, "
                   "index, rect, score}], ready, pendingPhotos} — the faces named `name` across the library, "
                   "and the unnamed faces that look most like them (best first, already embedded ones only, "
                   "once recognition is on); confirm one with `faces.setName`",
         .available = &always,
         .run = &person,
         .journal = false,
         .defer = waits_while(&reading_look_alike_model)},
        {.name = "faces.setName",
         .title = "Name Face",
         .params = "{id?, index, name} — name a face region (null or empty clears it); undoable; the sidecar "
                   "is not touched",
         .available = &always,
         .run = &set_name,
         .journal = true},
    };
}

}  // namespace vm::engine::cmd::face_recognize
