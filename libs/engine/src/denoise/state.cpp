/*
 * Decides which photos can be denoised, which model is active, what key a product has and what
 * state a photo shows. The model's identity and the photo's own identity make the key, which
 * picture_name, spec and job_spec pass on to the queue and the jobs. refresh_active is the turning
 * point: when the identity changes it drops the keys, queue, failures and running job of the old
 * model. Functions that queue or report read the same session state, so they agree on what is
 * ready, running or failed.
 */
#include <fmt/format.h>

#include <algorithm>
#include <catalog/model.hpp>
#include <engine/denoise/state.hpp>
#include <engine/session/library.hpp>
#include <engine/session/session.hpp>
#include <json/value.hpp>
#include <models/folder.hpp>
#include <preview/hash.hpp>
#include <preview/media_cache.hpp>
#include <preview/render_keys.hpp>

#include "denoise/session_state.hpp"
#include "session/open_library.hpp"

namespace vm::engine::denoise {

namespace fs = std::filesystem;

namespace {

// Part of each product key, so a new value makes earlier pictures no longer match.
constexpr std::uint64_t kProductVersion = 1;

const fs::path* library_dir(const Session& session) {
    return session.library_on_disk() ? &OpenLibrary{session}.dir() : nullptr;
}

bool in_queue(const State& s, PhotoId id) {
    return std::find(s.queue.begin(), s.queue.end(), id) != s.queue.end();
}

}  // namespace

// Extra fields come with their own state only, so a reader has to look at "state" before "ahead",
// "done" or "why".
json::Value PhotoState::json() const {
    json::Value out = json::Value::object();
    switch (kind) {
        case Kind::NotApplicable:
            out.set("state", "notApplicable");
            break;
        case Kind::NoModel:
            out.set("state", "noModel");
            break;
        case Kind::Ready:
            out.set("state", "ready");
            break;
        case Kind::Queued:
            out.set("state", "queued");
            out.set("ahead", ahead);
            break;
        case Kind::Running:
            out.set("state", "running");
            out.set("done", done);
            out.set("total", total);
            break;
        case Kind::Failed:
            out.set("state", "failed");
            out.set("why", why);
            out.set("unsupported", unsupported);
            break;
        case Kind::Idle:
            out.set("state", "idle");
            break;
    }
    return out;
}

// Asked when a photo is queued and again when its job is about to start, since the record can
// change in between.
bool applicable(const catalog::Photo& photo) {
    return photo.kind == catalog::MediaKind::Raw && !photo.preview_only && photo.source.is_file() &&
           !photo.deleted;
}

// The digest in the install record wins over the manifest's. An id of m1, digest ab12 and a file
// of 2048 bytes give "m1@ab12:2048"; without a digest and with an unreadable size it is "m1@:0".
std::string model_identity(const models::denoise::InstalledModel& installed) {
    std::string digest;
    if (const auto* sha = installed.install_record.find("sha256"); sha != nullptr && sha->is_string())
        digest = sha->as_string();
    else if (installed.manifest.sha256)
        digest = *installed.manifest.sha256;
    std::error_code ec;
    auto size = fs::file_size(installed.model_file, ec);
    if (ec) size = 0;
    return fmt::format("{}@{}:{}", installed.manifest.id, digest, size);
}

// Any change of the extension, version, model identity or photo identity gives another key, which
// is how an outdated picture is noticed.
std::string product_key(std::string_view identity, const catalog::Photo& photo) {
    preview::Hasher128 h;
    h.str(kProductExtension).u64(kProductVersion).str(identity).str(preview::keys::identity_text(photo));
    return h.finish().text();
}

bool queues_on_its_own(Session& session) {
    return state(session).settings.auto_queue.value_or(true);
}

void with_default_denoise_models(Session& session) {
    auto& s = state(session);
    s.models_dir = models::user_models_folder(models::kDenoise);
    // Clearing the refresh time lets the next refresh_active read the new folder without waiting
    // for the throttle.
    s.last_refresh.reset();
    s.rescan = true;
}

// Reads the settings and looks up the chosen model, at most once per kRefreshEvery unless forced.
// With two seconds, calls at 0, 1.5 and 2 seconds read at 0 and 2.
void refresh_active(Session& session, bool force) {
    auto& s = state(session);
    const auto now = s.now();
    if (s.last_refresh && now - *s.last_refresh < kRefreshEvery && !force) return;
    s.last_refresh = now;
    // Replaced even when the model stays the same, so a changed thread count or automatic queueing
    // takes effect with the next refresh.
    s.settings = s.models_dir ? models::denoise::read_settings(*s.models_dir) : models::denoise::Settings{};
    std::optional<Active> candidate;
    if (s.models_dir && s.settings.model) {
        if (auto installed = models::denoise::find_installed(*s.models_dir, *s.settings.model)) {
            candidate.emplace();
            // Has to be worked out before the manifest is moved from below.
            candidate->identity = model_identity(*installed);
            candidate->id = installed->manifest.id;
            candidate->model_path = installed->model_file;
            candidate->manifest = std::move(installed->manifest);
        }
    }
    // Nothing changes when there is still no model or the identity is the same; keeping the Active
    // entry also keeps its slot with the loaded model.
    if ((!candidate && !s.active) || (candidate && s.active && candidate->identity == s.active->identity))
        return;
    s.active = std::move(candidate);
    s.keys.clear();
    if (s.running) {
        // The job thread holds its own share of the progress and result, so dropping the entry
        // here is possible while it winds down. Its outcome is then never collected and cannot
        // count for the new model.
        s.running->progress->cancel = true;
        s.running.reset();
    }
    s.queue.clear();
    s.failures.clear();
    s.rescan = true;
}

std::optional<fs::path> products_dir(const Session& session) {
    const auto* dir = library_dir(session);
    if (dir == nullptr) return std::nullopt;
    return *dir / kProductsFolder;
}

const KeyCache::Named* picture_name(Session& session, const catalog::Photo& photo) {
    auto& s = state(session);
    const auto* dir = library_dir(session);
    if (dir == nullptr || !s.active) return nullptr;
    const auto record = session.catalog().photo(photo.id);
    // Compared by address, not by id: a photo that is not the catalog's own record, such as an
    // altered copy, must not fill the kept entry of the real one.
    if (record.get() != &photo) return &s.keys.unkept(s.active->identity, *dir, photo);
    return &s.keys.named(s.active->identity, *dir, record);
}

// Returns copies, which stay valid after the key cache is used again, unlike the pointer from
// picture_name.
std::optional<std::pair<preview::DenoiseSpec, std::string>> spec(Session& session,
                                                                 const catalog::Photo& photo) {
    const auto* named = picture_name(session, photo);
    if (named == nullptr) return std::nullopt;
    return std::pair{preview::DenoiseSpec{named->path, named->key, nullptr}, named->key};
}

// Gathers all that the job thread needs, so it does not have to read the session. The model slot
// and the loader are shared, the rest of the active model is copied.
std::optional<JobSpec> job_spec(Session& session, const catalog::Photo& photo, std::uint32_t threads) {
    auto& s = state(session);
    const auto* source = photo.source.path();
    if (source == nullptr) return std::nullopt;
    auto named = spec(session, photo);
    if (!named || !s.active) return std::nullopt;
    JobSpec job;
    job.manifest = s.active->manifest;
    job.source = *source;
    job.out = named->first.path;
    job.key = std::move(named->second);
    job.model_path = s.active->model_path;
    job.model = s.active->model;
    job.loader = s.loader;
    job.threads = threads;
    job.run_on = models::denoise::run_on(s.settings);
    // Travels with the spec, so the hold lasts as long as the job has it.
    job.hold = session.library_hold();
    return job;
}

// Returns how many photos were really added. A photo that is already queued keeps its place, even
// when the front is asked for.
std::size_t enqueue(Session& session, std::span<const PhotoId> ids, bool front, bool retry) {
    // Comes first because a model change clears the queue and failures, which would throw away
    // photos added before it.
    refresh_active(session, false);
    auto& s = state(session);
    if (!s.active || library_dir(session) == nullptr) return 0;
    std::size_t added = 0;
    for (const PhotoId id : ids) {
        const auto photo = session.catalog().photo(id);
        if (!photo || !applicable(*photo) || session.media().denoise().spec(id) != nullptr ||
            in_queue(s, id) || s.queue.size() >= kQueueLimit || (s.running && s.running->photo == id))
            continue;
        const auto named = spec(session, *photo);
        if (!named) continue;
        if (retry) {
            s.failures.erase(id);
        } else if (auto failed = s.failures.find(id);
                   failed != s.failures.end() && failed->second.key == named->second) {
            continue;
        }
        // Pushing to the front one by one reverses the order: 1, 2, 3 put before 9 give 3, 2, 1,
        // 9.
        if (front)
            s.queue.push_front(id);
        else
            s.queue.push_back(id);
        ++added;
    }
    return added;
}

// With a photo given, only that one is affected and the queue flag is ignored. Without one, a
// running job and three queued photos count as 4 when the queue is included.
std::size_t cancel(Session& session, std::optional<PhotoId> one, bool queue) {
    auto& s = state(session);
    std::size_t count = 0;
    if (s.running && (!one || s.running->photo == *one)) {
        // Only asks the job to stop. The entry stays until collect takes the outcome, so a second
        // call before that counts it again.
        s.running->progress->cancel = true;
        ++count;
    }
    if (one) {
        count += std::erase(s.queue, *one);
    } else if (queue) {
        count += s.queue.size();
        s.queue.clear();
    }
    return count;
}

// The order of the tests decides which state wins: a picture in the index comes before a running
// job, and that before a place in the queue or an old failure.
PhotoState photo_state(Session& session, PhotoId id) {
    using Kind = PhotoState::Kind;
    auto& s = state(session);
    const auto photo = session.catalog().photo(id);
    if (!photo || !applicable(*photo)) return PhotoState::of(Kind::NotApplicable);
    // Before the first refresh it is not yet known whether there is a model, so the photo shows as
    // idle.
    if (!s.active) return PhotoState::of(s.last_refresh ? Kind::NoModel : Kind::Idle);
    if (library_dir(session) == nullptr) return PhotoState::failed(std::string(kNoLibraryFolder), true);
    if (session.media().denoise().spec(id) != nullptr) return PhotoState::of(Kind::Ready);
    if (s.running && s.running->photo == id)
        return PhotoState::running(s.running->progress->done.load(), s.running->progress->total.load());
    if (auto at = std::find(s.queue.begin(), s.queue.end(), id); at != s.queue.end()) {
        const auto position = static_cast<std::uint64_t>(at - s.queue.begin());
        // The running job counts as one ahead: position 2 in the queue gives 3 while a job runs.
        return PhotoState::queued(position + (s.running ? 1 : 0));
    }
    if (auto failed = s.failures.find(id); failed != s.failures.end()) {
        const auto named = spec(session, *photo);
        // A failure under an outdated key is not shown, and the photo falls through to idle.
        if (named && named->second == failed->second.key)
            return PhotoState::failed(failed->second.why, failed->second.unsupported);
    }
    return PhotoState::of(Kind::Idle);
}

json::Value running_json(Session& session) {
    auto& s = state(session);
    if (!s.running) return {};
    json::Value out = json::Value::object();
    out.set("photo", s.running->photo.value);
    out.set("done", s.running->progress->done.load());
    out.set("total", s.running->progress->total.load());
    const auto since =
        std::chrono::duration_cast<std::chrono::nanoseconds>(s.now() - s.running->started).count();
    // Nanoseconds keep the fraction: 1,500,000,000 becomes 1.5.
    out.set("seconds", static_cast<double>(since) / 1e9);
    return out;
}

// Reports "none" both without an active model and while the active one is not loaded yet.
json::Value device(Session& session) {
    auto& s = state(session);
    std::shared_ptr<Model> model;
    if (s.active) {
        std::lock_guard lock(s.active->model->mutex);
        // The shared pointer is copied under the lock, so the model stays alive for the call
        // below, which runs without holding the slot.
        model = s.active->model->model;
    }
    if (!model) {
        json::Value none = json::Value::object();
        none.set("kind", "none");
        return none;
    }
    return model->device(models::denoise::run_on(s.settings));
}

}  // namespace vm::engine::denoise
