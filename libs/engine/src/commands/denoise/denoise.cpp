// AI denoise commands over the session's denoise state.

#include <fmt/format.h>

#include <algorithm>
#include <catalog/model.hpp>
#include <cmath>
#include <engine/commands/denoise/denoise.hpp>
#include <engine/denoise/pump.hpp>
#include <engine/denoise/state.hpp>
#include <engine/session/id_list.hpp>
#include <engine/session/session.hpp>
#include <models/denoise/gpu_markers.hpp>
#include <models/denoise/settings.hpp>
#include <preview/media_cache.hpp>

#include "../models/denoise_handlers.hpp"
#include "denoise/cache.hpp"
#include "denoise/session_state.hpp"

namespace vm::engine::cmd::denoise {

namespace state = engine::denoise;
using catalog::PhotoId;

namespace {

constexpr std::string_view kPumpName = "denoise.pump";
constexpr std::uint64_t kMaxThreads = 64;
// The amount `toggle` gives a photo that is turned on with no on/off flag and no amount of its
// own.
constexpr double kFirstAmount = 50.0;

// Takes only values held as unsigned integers, so -1, 2.5 and the text "4" all give nothing.
std::optional<std::uint64_t> u64_of(const json::Value* v) {
    if (v == nullptr || v->kind() != json::Kind::U64) return std::nullopt;
    return v->as_u64();
}

std::optional<PhotoId> id_param(const json::Value& p, std::string_view key) {
    return given_photo(p, key);
}

// Shows the settings as they take effect, not as stored: an unset `auto` reads as true, and an
// unset cache size as the default. Unset `threads` stay null.
json::Value settings_json(const models::denoise::Settings& s) {
    json::Value out = json::Value::object();
    out.set("auto", s.auto_queue.value_or(true));
    // Clamped because the stored number may come from outside `changed_settings`, which is where
    // the range is enforced.
    out.set("cacheGb",
            std::clamp(s.cache_gb.value_or(state::kDefaultCacheGb), state::kMinCacheGb, state::kMaxCacheGb));
    out.set("threads", s.threads ? json::Value(*s.threads) : json::Value());
    out.set("runOn", models::denoise::run_on_word(models::denoise::run_on(s)));
    return out;
}

constexpr std::string_view kSettingsName = "denoise.settings";

// The settings changed as `call` asks once each value given is in its range; `refused`, why the JSON
// parameters could not be read, answers in place of the change once the models folder is known.
CommandResult changed_settings(Session& s, const SettingsEdit& call, std::optional<EngineError> refused) {
    constexpr std::string_view name = kSettingsName;
    auto& st = state::state(s);
    if (!st.models_dir) return base::unexpected(bad(name, std::string(kNowhere)));
    // The change starts from what the models folder holds, not from the session's copy. `next` is
    // a local value, so a refusal further down leaves both the file and the session's settings
    // alone.
    models::denoise::Settings next = models::denoise::read_settings(*st.models_dir);
    if (refused) return base::unexpected(std::move(*refused));
    if (call.auto_queue) next.auto_queue = *call.auto_queue;
    if (const auto gb = call.cache_gb) {
        // The range is tested on the wide number before it is narrowed to 32 bits, so a huge value
        // cannot wrap into the range. The limits also stand in the message and in the row's
        // parameter text.
        if (*gb < state::kMinCacheGb || *gb > state::kMaxCacheGb)
            return base::unexpected(
                bad(name, "`cacheGb` must be a whole number of gigabytes from 1 to 10000"));
        next.cache_gb = static_cast<std::uint32_t>(*gb);
    }
    // Two layers of optional: the outer one empty means leave `threads` alone, the inner one empty
    // means clear it, and a number sets it. So 64 is stored, while 0 and 65 are refused.
    if (call.threads) {
        if (!*call.threads)
            next.threads.reset();
        else if (**call.threads >= 1 && **call.threads <= kMaxThreads)
            next.threads = static_cast<std::uint32_t>(**call.threads);
        else
            return base::unexpected(bad(name, "`threads` must be from 1 to 64, or null"));
    }
    if (call.run_on) {
        if (*call.run_on != "auto" && *call.run_on != "gpu" && *call.run_on != "cpu")
            return base::unexpected(bad(name, "`runOn` must be auto, gpu or cpu"));
        next.run_on = *call.run_on;
        // Dropped together with the new word, so that `run_on` alone is left to say where the
        // model runs.
        next.gpu.reset();
    }
    // The write comes after every check and before any change to the session's state, so a failed
    // write leaves the running denoise work as it was.
    if (auto written = models::denoise::write_settings(*st.models_dir, next); !written)
        return base::unexpected(EngineError::message(written.error()));
    // Done whenever `runOn` is given, even with the word already stored: this is how a caller gets
    // the card tried again.
    if (call.run_on) {
        models::denoise::forget_gpu_set_ups(*st.models_dir);
        if (st.active) {
            // The model is dropped under its own mutex, as it is shared with whoever runs it. The
            // lock waits for such a holder to finish.
            std::lock_guard lock(st.active->model->mutex);
            st.active->model->model.reset();
        }
    }
    // These follow the write, so the refresh and the eviction work with the new settings already
    // on disk.
    state::refresh_active(s, true);
    st.rescan = true;
    state::evict(s, std::nullopt);
    return settings_json(next);
}

// A value of a kind the key does not take reads as one out of its range, which gives the same refusal.
CommandResult settings(Session& s, const json::Value& p) {
    SettingsEdit call;
    std::optional<EngineError> refused;
    // A wrong kind for `auto` needs `refused`, since a bool has no value out of range to stand for
    // it. The other keys have one: 0 for the numbers and an empty word for `runOn`.
    if (const auto* v = p.find("auto")) {
        if (v->is_bool())
            call.auto_queue = v->as_bool();
        else
            refused = bad(kSettingsName, "`auto` must be true or false");
    }
    if (const auto* v = p.find("cacheGb")) call.cache_gb = u64_of(v).value_or(0);
    // JSON null fills the outer optional with an empty inner one, which clears the setting. An
    // absent key leaves the outer one empty, and the text "4" becomes 0 and is refused.
    if (const auto* v = p.find("threads"))
        call.threads = v->is_null() ? std::nullopt : std::optional(u64_of(v).value_or(0));
    if (const auto* v = p.find("runOn")) call.run_on = v->is_string() ? v->as_string() : std::string();
    return changed_settings(s, call, std::move(refused));
}

CommandResult toggle(Session& s, const json::Value& p) {
    constexpr std::string_view name = "denoise.toggle";
    PhotoId id;
    // A given `id` wins over the selection. In both cases the photo is looked up in the catalog,
    // because it is dereferenced below.
    if (const auto given = given_photo(p, "id")) {
        id = *given;
        if (!s.catalog().photo(id)) return base::unexpected(bad(name, "no such photo"));
    } else {
        if (!s.selection().active || !s.catalog().photo(*s.selection().active))
            return base::unexpected(bad(name, "select a raw photo"));
        id = *s.selection().active;
    }
    const auto photo = s.catalog().photo(id);
    if (!state::applicable(*photo))
        return base::unexpected(
            bad(name, "AI Denoise applies to raw photos developed from their sensor data"));
    const auto settings = s.develop_of(id);
    const double amount = settings->enhance.denoise;
    const std::optional<bool> on = settings->enhance.denoise_on;
    // The flag decides when it is set; otherwise an amount above 0 counts as on. An unset flag
    // with amount 30 is on, so a plain toggle turns it off.
    const bool now_on = on ? *on : amount > 0;
    bool enabled = !now_on;
    // `enabled` names the wanted state outright, so repeating the call does not flip the photo
    // back.
    if (const auto* v = p.find("enabled")) {
        if (!v->is_bool()) return base::unexpected(bad(name, "`enabled` must be true or false"));
        enabled = v->as_bool();
    }
    double next_amount = amount;
    if (enabled) {
        // Only turning on needs a usable amount and an installed model. Turning off skips both
        // checks, so it works after the model has been removed.
        if (!std::isfinite(amount))
            return base::unexpected(bad(name, "the photo has an invalid Denoise amount"));
        state::refresh_active(s, true);
        if (!state::state(s).active)
            return base::unexpected(
                bad(name, "AI Denoise needs a model: install one in Settings > AI Denoise"));
        // Only a photo whose flag was never set gets the first amount: unset with 0 becomes 50.
        // With the flag set to false and an amount of 30, the 30 is kept.
        if (!on && amount <= 0) next_amount = kFirstAmount;
    }
    if (std::isnan(amount) || !on || *on != enabled) {
        // An interaction in progress is closed before the commit, so that this change is not mixed
        // into it. If closing fails, nothing is committed.
        if (auto ended = s.end_interaction(); !ended) return base::unexpected(ended.error());
        vm::develop::DevelopSettings next = *settings;
        next.enhance.denoise = next_amount;
        next.enhance.denoise_on = enabled;
        auto op = s.develop_op(id, std::move(next), "AI Denoise");
        if (!op) return base::unexpected(bad(name, "no such photo"));
        if (auto committed = s.commit("AI Denoise", std::move(*op)); !committed)
            return base::unexpected(committed.error());
    }
    // Runs after the commit, so a failed commit neither queues nor cancels work. It also runs when
    // no commit was needed: turning on a photo that is already on offers it to the queue again.
    if (enabled) {
        const PhotoId ids[] = {id};
        state::enqueue(s, ids, true, false);
    } else {
        // The false keeps this to the one photo; others that are waiting stay in the queue.
        state::cancel(s, id, false);
    }
    json::Value out = json::Value::object();
    out.set("id", id.value);
    out.set("enabled", enabled);
    out.set("amount", next_amount);
    return out;
}

// The word of `scope` in the JSON parameters, and the scope a word names.
std::string_view scope_word(Scope scope) {
    switch (scope) {
        case Scope::Selected:
            return "selected";
        case Scope::Visible:
            return "visible";
        case Scope::WithAmount:
            return "withAmount";
    }
    // Reached only by a value that is none of the enumerators.
    return "selected";
}

std::optional<Scope> scope_named(std::string_view word) {
    // Compares against `scope_word`, so the words are spelt in one place. A new scope has to join
    // this list as well as the switch, or its word would be refused.
    for (const Scope scope : {Scope::Selected, Scope::Visible, Scope::WithAmount})
        if (scope_word(scope) == word) return scope;
    return std::nullopt;
}

constexpr std::string_view kQueueName = "denoise.queue";
constexpr std::string_view kCancelName = "denoise.cancel";
constexpr std::string_view kClearName = "denoise.clear";

// The photos of `call` queued once a model and the library's folder are there; `unknown` is a scope the
// JSON parameters named that is none of the three, refused in their place.
CommandResult queued(Session& s, const Queue& call, std::optional<std::string> unknown) {
    constexpr std::string_view name = kQueueName;
    // Model and folder are checked before the photos are gathered, so a call with an unknown scope
    // and no model is refused for the model.
    state::refresh_active(s, true);
    if (!state::state(s).active)
        return base::unexpected(
            bad(name,
                "no denoise model is chosen: install one first (`denoise.models.download` or "
                "`denoise.models.install`)"));
    if (!state::products_dir(s))
        return base::unexpected(
            bad(name, "denoise keeps its pictures in the library's folder: open a library on disk first"));
    std::vector<PhotoId> ids;
    // Explicit ids win over the scope. An empty list is still a list: it queues nothing and does
    // not fall back to the selection.
    if (call.ids) {
        ids = *call.ids;
    } else if (unknown) {
        return base::unexpected(
            bad(name, fmt::format("unknown scope `{}`: use selected, visible or withAmount", *unknown)));
    } else if (call.scope == Scope::Selected) {
        // The active photo is put ahead of the other targets. Repeats are not removed from the
        // list here.
        if (s.selection().active) ids.push_back(*s.selection().active);
        const auto selected = s.selected_targets();
        ids.insert(ids.end(), selected.begin(), selected.end());
    } else if (call.scope == Scope::Visible) {
        const auto visible = s.visible();
        ids.assign(visible->begin(), visible->end());
    } else {
        for (const auto& [photo_id, photo] : s.catalog().photos) {
            if (s.develop_of(photo_id)->denoise_amount() > 0) ids.push_back(photo_id);
        }
        // Sorted by id, so the order of the queue does not depend on the order in which the
        // catalog's container is walked.
        std::sort(ids.begin(), ids.end());
    }
    const std::size_t added = state::enqueue(s, ids, false, call.retry);
    // The status is read after the photos went in, so its `queued` already counts them. `added` is
    // set on top of the usual status keys.
    json::Value out = status_json(s, std::nullopt);
    out.set("added", added);
    return out;
}

CommandResult queue(Session& s, const json::Value& p) {
    Queue call;
    std::optional<std::string> unknown;
    if (auto given = given_photos(p, "ids")) {
        call.ids = std::move(*given);
    } else {
        // A `scope` that is missing or not a text means the selected photos. A text that is no
        // known scope is kept and refused later, in `queued`.
        const std::string scope = str_param(p, "scope").value_or(std::string(scope_word(Scope::Selected)));
        if (const auto named = scope_named(scope))
            call.scope = *named;
        else
            unknown = scope;
    }
    const auto* retry = p.find("retry");
    // Only a JSON true asks for a retry; a value of another kind reads as false.
    call.retry = retry != nullptr && retry->is_bool() && retry->as_bool();
    return queued(s, call, std::move(unknown));
}

CommandResult cancelled(Session& s, const Cancel& call) {
    json::Value out = json::Value::object();
    // Without `all`, the id decides: {} cancels everything, {id: 5} only photo 5. A given `all` is
    // passed on as it is, next to the id.
    out.set("cancelled", state::cancel(s, call.id, call.all.value_or(!call.id)));
    return out;
}

CommandResult cancel(Session& s, const json::Value& p) {
    const auto* all = p.find("all");
    // An `all` that is not a bool is treated as missing, so the default of `cancelled` applies.
    return cancelled(
        s, {.id = id_param(p, "id"),
            .all = all != nullptr && all->is_bool() ? std::optional(all->as_bool()) : std::nullopt});
}

constexpr std::string_view kStatusName = "denoise.status";

CommandResult status(Session& s, const json::Value& p) {
    state::refresh_active(s, false);
    return status_json(s, id_param(p, "id"));
}

// Copies the few values the pump answers with, without the cache and device lookups of
// `status_of`, as it is made on each pump.
PumpReport report_of(Session& s) {
    const auto& st = state::state(s);
    PumpReport report{.active = st.active.has_value(),
                      .downloading = st.downloads.running(),
                      .generation = st.generation,
                      .queued = st.queue.size(),
                      .running = std::nullopt};
    // Progress is read with two separate loads, done first and then total. No pair at all means
    // that no photo is being made.
    if (st.running)
        report.running = std::pair{st.running->progress->done.load(), st.running->progress->total.load()};
    return report;
}

CommandResult pump(Session& s, const json::Value& p) {
    // Matches the number of keys set below; a key added there should raise it, and take its place
    // in key order.
    constexpr std::size_t kAnswerKeys = 6;
    const auto* pace = p.find("pace");
    std::string_view word;
    // A `pace` that is missing or not a text leaves the word empty, and `pace_named` settles what
    // that means.
    if (pace != nullptr && pace->is_string()) word = pace->as_string();
    state::pump(s, state::pace_named(word));
    // Taken after the step, so work that finished in this call is already in the answer.
    const PumpReport report = report_of(s);
    // Set in key order into room made once: each key goes at the end.
    json::Value out = json::Value::object();
    out.as_object().reserve(kAnswerKeys);
    out.set("active", report.active);
    out.set("downloading", report.downloading);
    out.set("generation", report.generation);
    out.set("queued", report.queued);
    out.set("ready", s.media().denoise().size());
    out.set("running", state::running_json(s));
    return out;
}

// Shared by the JSON command and by `clear_cache`, so both answer with the same two counts.
CommandResult cleared(Session& s) {
    const auto deleted = state::clear(s);
    json::Value out = json::Value::object();
    out.set("deleted", deleted.files);
    out.set("bytes", deleted.bytes);
    return out;
}

CommandResult clear(Session& s, const json::Value&) {
    return cleared(s);
}

}  // namespace

// The typed way into `denoise.settings`. The form repeats the call as JSON, for the parameter
// checks in `run_typed`, while the body works from `call` itself. A new field must be added to the
// form, to `settings` and to `changed_settings`.
CommandResult change_settings(Session& s, const SettingsEdit& call) {
    json::Value form = json::Value::object();
    if (call.auto_queue) form.set("auto", *call.auto_queue);
    if (call.cache_gb) form.set("cacheGb", *call.cache_gb);
    // Keeps the three cases apart: no key for unchanged, null for cleared, a number for a new
    // limit.
    if (call.threads) form.set("threads", *call.threads ? json::Value(**call.threads) : json::Value());
    if (call.run_on) form.set("runOn", *call.run_on);
    return run_typed(s, kSettingsName, std::move(form),
                     [&call](Session& session) { return changed_settings(session, call, std::nullopt); });
}

CommandResult queue_photos(Session& s, const Queue& call) {
    json::Value form = json::Value::object();
    // The form holds either the ids or the scope, never both, the same precedence that `queued`
    // applies.
    if (call.ids) {
        json::Value ids = json::Value::array();
        for (const PhotoId id : *call.ids) ids.push_back(id.value);
        form.set("ids", std::move(ids));
    } else {
        form.set("scope", scope_word(call.scope));
    }
    if (call.retry) form.set("retry", true);
    return run_typed(s, kQueueName, std::move(form),
                     [&call](Session& session) { return queued(session, call, std::nullopt); });
}

CommandResult cancel_work(Session& s, const Cancel& call) {
    json::Value form = json::Value::object();
    // Absent fields stay out of the form. The default for `all` is left to `cancelled`, which both
    // ways in go through.
    if (call.id) form.set("id", call.id->value);
    if (call.all) form.set("all", *call.all);
    return run_typed(s, kCancelName, std::move(form),
                     [&call](Session& session) { return cancelled(session, call); });
}

CommandResult clear_cache(Session& s) {
    return run_typed(s, kClearName, json::Value::object(), [](Session& session) { return cleared(session); });
}

Expected<PumpReport> step_pump(Session& s, state::Pace pace) {
    PumpReport report;
    // Goes straight to `run_command`, without the row lookup, availability and parameter checks of
    // `run_typed`: there are no JSON parameters to check, and the step is meant to run every
    // frame. No journal value is passed.
    auto ran = s.run_command(kPumpName, std::nullopt, [&](Session& in) -> CommandResult {
        state::pump(in, pace);
        // The report leaves through the captured variable, so the JSON answer can stay null and no
        // object is built.
        report = report_of(in);
        return json::Value();
    });
    if (!ran) return base::unexpected(std::move(ran.error()));
    return report;
}

// Reads the state as it stands and does not refresh the active model. `status`, `read_status` and
// `queued` call `refresh_active` before they come here.
Status status_of(Session& s, std::optional<PhotoId> photo) {
    auto& st = state::state(s);
    Status out;
    if (st.active) out.model = Status::Model{st.active->id, st.active->manifest.name};
    out.products_dir = state::products_dir(s);
    out.queued = st.queue.size();
    out.running = state::running_json(s);
    out.ready = s.media().denoise().size();
    out.made = st.made;
    out.auto_queue = st.settings.auto_queue.value_or(true);
    out.run_on = std::string(models::denoise::run_on_word(models::denoise::run_on(st.settings)));
    out.device = state::device(s);
    const auto usage = state::cache_usage(s);
    out.cache_files = usage.files;
    out.cache_bytes = usage.bytes;
    out.cache_limit_bytes = state::cache_limit_bytes(s);
    out.generation = st.generation;
    // Filled only when a photo is asked about; otherwise `to_json` leaves the key out.
    if (photo) out.photo = state::photo_state(s, *photo);
    return out;
}

// `enabled` and `model` come from the same optional, so `enabled` is false exactly when `model` is
// null.
json::Value to_json(const Status& status) {
    json::Value out = json::Value::object();
    out.set("enabled", status.model.has_value());
    if (status.model) {
        json::Value model = json::Value::object();
        model.set("id", status.model->id);
        model.set("name", status.model->name);
        out.set("model", std::move(model));
    } else {
        out.set("model", json::Value());
    }
    out.set("runtime", true);
    // No folder is written as null, so the key is present in every answer.
    out.set("productsDir", status.products_dir ? json::Value(status.products_dir->string()) : json::Value());
    out.set("queued", status.queued);
    out.set("running", status.running);
    out.set("ready", status.ready);
    out.set("made", status.made);
    out.set("auto", status.auto_queue);
    out.set("runOn", status.run_on);
    out.set("device", status.device);
    json::Value cache = json::Value::object();
    cache.set("files", status.cache_files);
    cache.set("bytes", status.cache_bytes);
    cache.set("limitBytes", status.cache_limit_bytes);
    out.set("cache", std::move(cache));
    out.set("generation", status.generation);
    if (status.photo) out.set("photo", status.photo->json());
    return out;
}

json::Value status_json(Session& s, std::optional<PhotoId> photo) {
    return to_json(status_of(s, photo));
}

Expected<Status> read_status(Session& s, std::optional<PhotoId> photo) {
    json::Value form = json::Value::object();
    if (photo) form.set("id", photo->value);
    std::optional<Status> read;
    // Does the same two steps as the `status` handler, but keeps the typed result in `read`
    // instead of turning it into JSON.
    auto ran = run_typed(s, kStatusName, std::move(form), [&](Session& session) -> CommandResult {
        state::refresh_active(session, false);
        read = status_of(session, photo);
        return json::Value();
    });
    if (!ran) return base::unexpected(std::move(ran.error()));
    // Valid because a successful run means that the body ran and filled `read`; the refusals have
    // returned above.
    return std::move(*read);
}

// The model rows come first, then the rows of this file. They share their name constants with the
// typed calls, which find their row by name, so both must keep using the same constant.
std::vector<CommandSpec> specs() {
    std::vector<CommandSpec> out = model_specs();
    // The rows here use `always`, so a missing model or library folder does not disable them. The
    // handlers refuse instead, with a message that says what to do.
    std::vector<CommandSpec> rest{
        {.name = kSettingsName,
         .title = "Denoise Settings",
         .params = "{auto?: bool, cacheGb?: 1..10000, threads?: 1..64 | null, runOn?: auto | gpu | cpu} → "
                   "the settings — `auto`: make the picture of the photos being looked at that have a "
                   "Denoise amount; `cacheGb`: how much the cached pictures may take; `threads`: most tiles "
                   "run at once; `runOn`: where the model runs — `auto` (the default) the graphics card "
                   "where it is faster than the processor (both timed on this computer when the card is set "
                   "up), `gpu` the card whenever it can run the model, `cpu` the processor. Setting `runOn` "
                   "also lets the card be tried again after a set-up that failed or closed Kestrane Ruzidav",
         .available = &always,
         .run = &settings,
         .journal = false},
        {.name = "denoise.toggle",
         .title = "AI Denoise",
         .params = "{id?: photoId, enabled?: bool} → {id, enabled, amount} — turn AI Denoise on (50% "
                   "initially) or off for one raw photo, independent of selection and Auto Sync; needs an "
                   "installed model to turn on",
         .available = &always,
         .run = &toggle,
         .journal = true},
        {.name = kQueueName,
         .title = "Denoise Photos",
         .params = "{ids?: [photoId], scope?: selected | visible | withAmount, retry?: false} → {added, "
                   "…status} — make the denoised pictures of raw photos that have none, in the background. "
                   "`retry` tries photos that failed before",
         .available = &always,
         .run = &queue,
         .journal = false},
        {.name = kCancelName,
         .title = "Cancel Denoise",
         .params = "{id?, all?} → {cancelled} — stop the photo being made and/or forget the ones waiting "
                   "(all of them when `id` is omitted)",
         .available = &always,
         .run = &cancel,
         .journal = false},
        {.name = kStatusName,
         .title = "Denoise Status",
         .params =
             "{id?} → {enabled, model, runtime, productsDir, queued, running: {photo, done, total, seconds} "
             "| null, ready, made, auto, runOn, device: {kind: gpu | cpu | pending | none, adapter?, "
             "reason?, cardMs?, cpuMs?, fellBack?}, cache: {files, bytes, limitBytes}, generation, photo?: "
             "{state: notApplicable | noModel | ready | queued | running | failed | idle, …}}",
         .available = &always,
         .run = &status,
         .journal = false},
        {.name = kPumpName,
         .title = "Denoise Pump",
         .params =
             "{pace?: pause | light | normal | full} → {active, running, queued, ready, generation, "
             "downloading} — called every frame by the app: takes in finished work and keeps one photo going",
         .available = &always,
         .run = &pump,
         .journal = false},
        {.name = kClearName,
         .title = "Clear Denoise Cache",
         .params = "{} → {deleted, bytes} — delete every cached denoised picture of this library (they are "
                   "made again when wanted)",
         .available = &always,
         .run = &clear,
         .journal = false},
    };
    // Moves the rows over instead of copying them; `rest` is not used afterwards.
    out.insert(out.end(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
    return out;
}

}  // namespace vm::engine::cmd::denoise
