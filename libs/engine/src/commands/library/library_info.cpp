// "library.info", "library.compact" and "library.clearPreviews": the library's size, its journal and
// persistence state, the outcome of opening it and the fill of the caches; a snapshot now; empty caches.

#include <catalog/journal.hpp>
#include <engine/commands/library/library.hpp>
#include <engine/session/library.hpp>
#include <engine/session/session.hpp>
#include <preview/disk_cache.hpp>
#include <preview/media_cache.hpp>
#include <preview/preview_cache.hpp>

#include "library_handlers.hpp"
#include "session/open_library.hpp"

namespace vm::engine::cmd::library {

namespace {

// The figures come from two places: rendered previews from the preview cache, decoded sources from
// the small tier of the media cache. "disk" is filled only when the preview cache has a disk tier.
// Otherwise it stays a default value, so a reader can tell "no disk tier" from a tier whose
// counters are all zero.
json::Value cache_object(Session& s) {
    preview::MediaCache& media = s.media();
    json::Value cache = json::Value::object();
    const auto [rendered, rendered_bytes] = media.previews()->mem_usage();
    const preview::TierUsage small = media.usage().small;
    cache.set("renderedInMemory", static_cast<std::uint64_t>(rendered));
    cache.set("renderedBytes", static_cast<std::uint64_t>(rendered_bytes));
    cache.set("sourcesInMemory", static_cast<std::uint64_t>(small.count));
    cache.set("sourceBytes", static_cast<std::uint64_t>(small.bytes));
    json::Value disk;
    if (preview::DiskCache* tier = media.previews()->disk()) {
        const preview::DiskCounters counters = tier->counters();
        disk = json::Value::object();
        disk.set("path", tier->dir().string());
        disk.set("bytes", tier->size());
        disk.set("hits", counters.hits);
        disk.set("misses", counters.misses);
        disk.set("writes", counters.writes);
    }
    cache.set("disk", std::move(disk));
    return cache;
}

// No plan gives a default value, not an object of zeros: a plan that forgot nothing still answers
// with "forgotten": 0.
json::Value forgot_object(const std::optional<catalog::ForgetPlan>& plan) {
    if (!plan) return {};
    json::Value out = json::Value::object();
    out.set("forgotten", static_cast<std::uint64_t>(plan->to_forget.size()));
    out.set("local", plan->local_photos);
    out.set("keptRecent", plan->kept_recent);
    out.set("keptTouched", plan->kept_touched);
    out.set("keptInUse", plan->kept_in_use);
    return out;
}

constexpr std::string_view kClearPreviews = "library.clearPreviews";

json::Value load_object(const catalog::OpenReport& report) {
    json::Value out = json::Value::object();
    out.set("created", report.created);
    out.set("replayed", report.applied);
    out.set("tornBytes", report.torn_bytes);
    out.set("damaged", text_or_null(report.damaged));
    return out;
}

// Both clear_previews overloads end here. Rendered previews and sources are held separately, so
// each needs its own call.
json::Value dropped_previews(Session& s) {
    preview::MediaCache& media = s.media();
    media.previews()->clear();
    media.clear_sources();
    return json::Value();
}

}  // namespace

// The path doubles as the sign of a persistent library: it is set only when the library is on disk
// and its record holds a journal. info relies on this before it dereferences the journal.
Totals totals(const Session& s) {
    Totals out{.photos = s.catalog().photos.size(), .albums = s.catalog().albums.size()};
    if (s.library_on_disk() && OpenLibrary{s}.record()->journal) out.path = OpenLibrary{s}.dir().string();
    return out;
}

CommandResult info(Session& s, const json::Value&) {
    const Totals sizes = totals(s);
    json::Value out = json::Value::object();
    out.set("photos", sizes.photos);
    out.set("albums", sizes.albums);
    out.set("cache", cache_object(s));
    // Without a path the answer ends here, so callers must check "persistent" before reading keys
    // such as "seq" or "load". The return also keeps the journal dereference below from running
    // without a journal.
    if (!sizes.path) {
        out.set("persistent", false);
        return out;
    }
    s.settle_background_append(true);  // the journal's figures are read on this thread only
    const Library& lib = *OpenLibrary{s}.record();
    const catalog::Journal& journal = *lib.journal;
    out.set("persistent", true);
    out.set("path", *sizes.path);
    out.set("seq", journal.seq());
    out.set("snapshotSeq", journal.snap_seq());
    out.set("logRecords", journal.records());
    out.set("logBytes", journal.bytes());
    out.set("lastError", text_or_null(lib.problem));
    json::Value warnings = json::Value::array();
    for (const std::string& w : lib.warnings) warnings.push_back(json::Value(w));
    out.set("settingsWarnings", std::move(warnings));
    // The pair holds the count of unsaved operations and the error text. With no pair the answer
    // is 0 and a default value.
    const auto unsaved = s.unsaved();
    out.set("unsavedOps", static_cast<std::uint64_t>(unsaved ? unsaved->first : 0));
    out.set("unsavedError", unsaved ? json::Value(unsaved->second) : json::Value());
    out.set("forgotLocal", forgot_object(lib.forget_plan));
    // The statistics are a local copy, so the running flag can be filled in from the journal
    // before they are serialised.
    catalog::PersistStats stats = journal.stats();
    stats.snapshot_running = journal.snapshot_running();
    // to_json gives text, which is parsed again so that it nests as a value instead of a quoted
    // string. If parsing fails, only "persistence" is left blank and the other figures are still
    // returned.
    auto persistence = json::parse(catalog::to_json(stats));
    out.set("persistence", persistence ? std::move(*persistence) : json::Value());
    out.set("load", load_object(lib.report));
    return out;
}

CommandResult compact(Session& s, const json::Value&) {
    if (auto r = s.compact_library(); !r) return base::unexpected(r.error());
    return json::Value();
}

CommandResult clear_previews(Session& s, const json::Value&) {
    return dropped_previews(s);
}

// The typed form goes through run_typed under the command's name with an empty parameter object,
// and the lambda does the same work as the JSON form.
CommandResult clear_previews(Session& s) {
    return run_typed(s, kClearPreviews, json::Value::object(),
                     [](Session& session) -> CommandResult { return dropped_previews(session); });
}

}  // namespace vm::engine::cmd::library
