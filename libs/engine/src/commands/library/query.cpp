/*
 * Answers questions about the catalog, the session and the process as JSON, and lists these
 * commands with the way the control channel may answer each. Handlers that work on one photo get
 * it through `photo_arg`, which takes the given id or else the active photo, and pass its refusal
 * on unchanged. Two commands can also change state before they report: `app.gpu` switches GPU
 * rendering and `app.memoryBudget` sets the cache budget. The table in `specs` wraps entries in
 * small helpers that mark them as answerable beside a long job, asked again after GPU start-up, or
 * read off the frame thread.
 */
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <base/read_capped.hpp>
#include <catalog/date_groups.hpp>
#include <catalog/handoff.hpp>
#include <catalog/json.hpp>
#include <catalog/keywords.hpp>
#include <catalog/match.hpp>
#include <catalog/places.hpp>
#include <catalog/query.hpp>
#include <catalog/results_json.hpp>
#include <catalog/sort.hpp>
#include <catalog/stacks.hpp>
#include <cerrno>
#include <cstring>
#include <develop/controls.hpp>
#include <develop/json.hpp>
#include <engine/commands/library/query.hpp>
#include <engine/presets/profiles.hpp>
#include <engine/render/memory_report.hpp>
#include <engine/session/id_list.hpp>
#include <engine/session/session.hpp>
#include <gpu/gpu.hpp>
#include <meta/containers.hpp>
#include <meta/tag_rows.hpp>
#include <meta/xmp.hpp>
#include <preview/media_cache.hpp>
#include <preview/memory.hpp>

#include "album_listing.hpp"

namespace vm::engine::cmd::query {

namespace {

// "id", "offset" and "limit" count only as JSON integers from 0 to 2^64 - 1.
std::optional<std::uint64_t> whole_param(const json::Value& params, std::string_view key) {
    const json::Value* v = params.find(key);
    // Any other kind counts as absent, so `limit: "50"` or `limit: -1` quietly gives the caller's
    // default and no refusal.
    if (!v || v->kind() != json::Kind::U64) return std::nullopt;
    return v->as_u64();
}

constexpr std::uint64_t kJournalListDefault = 100;
// The memory budget a command may set, in MiB.
constexpr double kMinBudgetMb = 64.0;
constexpr double kMaxBudgetMb = 1048576.0;
// Bytes in a MiB, kept as a double because it multiplies a budget that may have a fraction. It
// equals `kMaxBudgetMb` only in number: that one counts MiB, and the product of both, 2^40 bytes,
// fits easily in 64 bits.
constexpr double kMiB = 1048576.0;
constexpr std::uint64_t kQueryLimitDefault = 200;

json::Value opt_text(const std::optional<std::string>& s) {
    return s ? json::Value(*s) : json::Value();
}

// Returns one page of photo summaries together with the full number of matches, so a caller can
// page on by raising `offset` until it reaches `total`.
CommandResult query_photos(Session& s, const json::Value& params) {
    constexpr std::string_view name = "catalog.query";
    std::vector<catalog::PhotoId> ids;
    const json::Value* filter = params.find("filter");
    const json::Value* sort = params.find("sort");
    // The current view is used only when both keys are absent. A sort on its own takes the other
    // branch, where a default-made filter is applied to the catalog and the view plays no part.
    if (!filter && !sort) {
        ids = *s.visible();
    } else {
        catalog::Filter f;
        catalog::Sort o;
        if (filter) {
            auto r = catalog::filter_from_value(*filter);
            if (!r) return base::unexpected(bad(name, r.error().to_string()));
            f = std::move(*r);
        }
        if (sort) {
            auto r = catalog::sort_from_value(*sort);
            if (!r) return base::unexpected(bad(name, r.error().to_string()));
            o = *r;
        }
        ids = catalog::query_photos(s.catalog(), f, o);
    }
    const std::uint64_t total = ids.size();
    // An offset past the end is lowered to `total`, which gives an empty page and keeps `total -
    // offset` below from wrapping.
    const std::uint64_t offset = std::min<std::uint64_t>(whole_param(params, "offset").value_or(0), total);
    const std::uint64_t limit = whole_param(params, "limit").value_or(kQueryLimitDefault);
    json::Array photos;
    // The limit is cut to what is left before it is added, so even a limit of 2^64 - 1 cannot
    // overflow. With 250 matches, offset 200 and limit 200, this is 200 + min(200, 50) = 250.
    const std::uint64_t end = offset + std::min(limit, total - offset);
    photos.reserve(static_cast<std::size_t>(end - offset));
    // An id whose photo is not in the catalog is passed over, so a page may be shorter than its
    // range while `total` still counts that id.
    for (std::uint64_t i = offset; i < end; ++i)
        if (auto p = s.catalog().photo(ids[static_cast<std::size_t>(i)])) photos.push_back(photo_summary(*p));
    json::Value out = json::Value::object();
    out.set("photos", std::move(photos));
    out.set("total", total);
    return out;
}

CommandResult catalog_stats(Session& s, const json::Value&) {
    std::uint64_t albums = 0, deleted = 0, edited = 0, photos = 0, picks = 0, rejects = 0;
    // Album folders share the map with albums but are not counted.
    for (const auto& [id, album] : s.catalog().albums) albums += album.folder ? 0 : 1;
    for (const auto& [id, p] : s.catalog().photos) {
        // A deleted photo counts here even if it is local. The other numbers leave out both
        // deleted and local photos, so `photos` plus `deleted` need not equal the size of the
        // catalog.
        if (p->deleted) ++deleted;
        if (p->deleted || p->local) continue;
        ++photos;
        edited += p->is_edited() ? 1 : 0;
        picks += p->flag == catalog::Flag::Pick ? 1 : 0;
        rejects += p->flag == catalog::Flag::Reject ? 1 : 0;
    }
    json::Array keywords;
    // Each keyword goes out as a two-element array, for example ["sea", 12], not as an object.
    for (const auto& [word, count] : catalog::keyword_counts(s.catalog())) {
        json::Array pair;
        pair.emplace_back(word);
        pair.emplace_back(count);
        keywords.emplace_back(std::move(pair));
    }
    json::Value out = json::Value::object();
    out.set("albums", albums);
    out.set("byDate", catalog::to_value(catalog::date_groups(s.catalog())));
    out.set("deleted", deleted);
    out.set("edited", edited);
    out.set("keywords", std::move(keywords));
    out.set("photos", photos);
    out.set("picks", picks);
    out.set("rejects", rejects);
    return out;
}

// The bytes "photo.allMetadata" reads: the containers keep their metadata near the start of a file,
// and a whole file of hundreds of megabytes would be read into memory on the UI thread.
constexpr std::uint64_t kMetadataReadMax = std::uint64_t{64} << 20;
// Turns the byte limit back into MiB for the note: 67108864 >> 20 = 64. The message thus follows
// the limit if that is changed.
constexpr unsigned kMiBShift = 20;

// The file's EXIF rows and the XMP properties of the packet it embeds (the program's own "vm:"
// properties left out).
CommandResult all_metadata(Session& s, const json::Value& params) {
    constexpr std::string_view name = "photo.allMetadata";
    auto id = photo_arg(s, params, name);
    if (!id) return base::unexpected(id.error());
    auto p = s.catalog().photo(*id);
    json::Value out = json::Value::object();
    const std::string* path = p->source.path();
    // A photo without a path gets the same keys with empty lists and a note, so a reader of the
    // answer needs no special case.
    if (!path) {
        out.set("exif", json::Value::array());
        out.set("note", "a generated demo photo has no file");
        out.set("xmp", json::Value::array());
        return out;
    }
    // The first bytes of a regular file only: a FIFO or a device is refused unread, a large file is read
    // no further than the limit.
    auto head = base::read_head(*path, kMetadataReadMax);
    if (!head) return base::unexpected(bad(name, fmt::format("{}: {}", *path, head.error().text())));
    const std::vector<std::uint8_t>& bytes = head->bytes;
    json::Array exif;
    for (const auto& row : meta::file_tag_rows(bytes)) {
        json::Value r = json::Value::object();
        r.set("group", row.group);
        r.set("name", row.name);
        r.set("tag", row.tag);
        r.set("value", row.value);
        exif.push_back(std::move(r));
    }
    json::Array xmp;
    // A file without an XMP packet, or with one that does not parse, gives an empty list and no
    // refusal; the EXIF rows are still returned.
    if (auto packet = meta::embedded(bytes).xmp)
        if (auto data = meta::parse_xmp(*packet))
            for (const auto& [prop, values] : data->props) {
                if (prop.starts_with("vm:")) continue;
                std::string joined;
                // A property with several values becomes one text, so the values "sea" and "sky"
                // read "sea; sky".
                for (std::size_t i = 0; i < values.size(); ++i) joined += (i ? "; " : "") + values[i];
                json::Value e = json::Value::object();
                e.set("name", prop);
                e.set("value", std::move(joined));
                xmp.push_back(std::move(e));
            }
    out.set("exif", std::move(exif));
    // Compared with the size of the file, not with the bytes read: a file of exactly 64 MiB was
    // read whole and gets no note.
    if (head->size > kMetadataReadMax)
        out.set("note", fmt::format("only the first {} MiB of the file were read; metadata stored after them "
                                    "is not listed",
                                    kMetadataReadMax >> kMiBShift));
    out.set("xmp", std::move(xmp));
    return out;
}

// The listing read at once: the text the listing off the frame thread gives, as a tree.
CommandResult albums_list(Session& s, const json::Value&) {
    const catalog::Catalog& catalog = s.catalog();
    // `value()` relies on the listing text being valid JSON. Parsing that text, instead of
    // building a second tree by hand, keeps this answer the same as the one given off the frame
    // thread.
    return json::parse(album_listing_text(catalog.albums, catalog::album_count_list(catalog))).value();
}

// The same read off the frame thread from a hand-off, written straight to JSON text in pieces.
json::Value albums_listing_handed(const catalog::HandedCatalog& handed) {
    // The array holds fragments of one JSON text, not album entries. It has meaning only together
    // with the `written` mark that `off_frame` sets on the command.
    json::Array pieces;
    for (std::string& piece : album_listing_pieces(*handed.albums, catalog::album_count_list(handed)))
        pieces.emplace_back(std::move(piece));
    return json::Value(std::move(pieces));
}

// Starts from the photo's full catalog form and adds what lies outside it: the albums it is in,
// its stack and any damage found. `damaged` and `stack` are left out when they do not apply, so a
// reader must test for the keys.
CommandResult photo_inspect(Session& s, const json::Value& params) {
    auto id = photo_arg(s, params, "photo.inspect");
    if (!id) return base::unexpected(id.error());
    auto p = s.catalog().photo(*id);
    json::Value out = catalog::to_value(*p);
    // The keys below need an object to go into, so another kind of value is replaced by an empty
    // one.
    if (!out.is_object()) out = json::Value::object();
    json::Array albums, history;
    for (auto a : catalog::albums_of(s.catalog(), *id)) albums.emplace_back(a.value);
    // Only the labels of the history steps are listed, not their settings.
    for (const auto& h : p->history) history.emplace_back(h.label);
    out.set("albums", std::move(albums));
    out.set("history", std::move(history));
    // A file found this session to end before its picture data.
    if (const std::string* damaged = s.media().damage(*id)) out.set("damaged", *damaged);
    if (const catalog::Stack* st = catalog::stack_of(s.catalog(), *id)) {
        json::Value stack = json::Value::object();
        json::Array members;
        for (auto m : st->photos) members.emplace_back(m.value);
        // The position may be missing and is then null.
        auto pos = st->position(*id);
        stack.set("collapsed", st->collapsed);
        stack.set("id", st->id.value);
        stack.set("photos", std::move(members));
        stack.set("position", pos ? json::Value(static_cast<std::uint64_t>(*pos)) : json::Value());
        out.set("stack", std::move(stack));
    }
    return out;
}

CommandResult library_state(Session& s, const json::Value&) {
    // The folder's own label is used only when the source is the library folder and a folder is
    // set; otherwise the source labels itself from the catalog.
    const bool folder_source = s.source().kind == LibrarySource::Kind::LibraryFolder && s.library_folder();
    std::string source_label =
        folder_source ? catalog::folders::folder_label(*s.library_folder()) : s.source().label(s.catalog());
    const std::size_t visible_count = s.visible()->size();
    auto opt_u32 = [](const std::optional<std::uint32_t>& v) { return v ? json::Value(*v) : json::Value(); };
    json::Value out = json::Value::object();
    out.set("activeMask", opt_u32(s.active_mask()));
    out.set("activeSpot", opt_u32(s.selected_spot()));
    out.set("clipboard", s.settings_clipboard().has_value());
    out.set("filter", catalog::to_value(s.filter()));
    // A folder the session still holds while another source is shown is reported as null, so this
    // key is set only while the folder is the source.
    out.set("libraryFolder", s.source().kind == LibrarySource::Kind::LibraryFolder
                                 ? opt_text(s.library_folder())
                                 : json::Value());
    // The last entry of the stack gives the label; an empty stack gives null. `undo` below works
    // the same way.
    out.set("redo", s.redo().empty() ? json::Value() : json::Value(s.redo().back().label));
    out.set("selection", to_value(s.selection()));
    out.set("sort", catalog::to_value(s.sort()));
    out.set("source", to_value(s.source()));
    out.set("sourceLabel", std::move(source_label));
    out.set("undo", s.undo().empty() ? json::Value() : json::Value(s.undo().back().label));
    out.set("visibleCount", visible_count);
    return out;
}

CommandResult develop_get(Session& s, const json::Value& params) {
    auto id = photo_arg(s, params, "develop.get");
    if (!id) return base::unexpected(id.error());
    return vm::develop::to_json(*s.develop_of(*id));
}

CommandResult develop_controls(Session& s, const json::Value& params) {
    vm::develop::DevelopSettings defaults;
    // Stays empty when no photo is active, and the controls are then described with default
    // settings as their current values. The command therefore answers without a photo instead of
    // refusing.
    catalog::SettingsHandle current;
    if (auto a = s.active()) current = s.develop_of(*a);
    std::optional<vm::develop::Section> section;
    if (const json::Value* v = params.find("section"); v && v->is_string())
        if (auto r = vm::develop::controls::section_from_json(*v)) section = *r;  // an unknown name lists all
    return vm::develop::controls::describe(current ? *current : defaults, section);
}

CommandResult presets_list(Session& s, const json::Value&) {
    json::Array out;
    // Presets are listed in the session's order and without their develop settings, which keeps
    // the answer small; the `id` is what other commands take as a preset reference.
    for (const auto& p : s.presets()) {
        json::Value v = json::Value::object();
        v.set("builtin", p.builtin);
        v.set("favorite", p.favorite);
        v.set("group", p.group);
        v.set("id", p.id);
        v.set("name", p.name);
        out.push_back(std::move(v));
    }
    return json::Value(std::move(out));
}

CommandResult profiles_list(Session& s, const json::Value&) {
    json::Array out;
    for (const ProfileInfo& p : presets::profile_table()) {
        json::Value v = json::Value::object();
        // The favourite flag is not part of the profile table; it comes from the session's list of
        // favourite ids, searched once for each profile.
        v.set("favorite", std::find(s.profile_favorites().begin(), s.profile_favorites().end(), p.id) !=
                              s.profile_favorites().end());
        v.set("group", p.group);
        v.set("id", p.id);
        v.set("name", p.name);
        out.push_back(std::move(v));
    }
    return json::Value(std::move(out));
}

CommandResult profiles_menu(Session& s, const json::Value&) {
    return s.profile_menu();
}

CommandResult history_list(Session& s, const json::Value& params) {
    auto id = photo_arg(s, params, "history.list");
    if (!id) return base::unexpected(id.error());
    auto p = s.catalog().photo(*id);
    json::Array history, versions;
    // History steps give just their label, while saved versions carry a name and a creation time.
    // Both lists keep the order in which the photo holds them.
    for (const auto& h : p->history) history.emplace_back(h.label);
    for (const auto& v : p->versions) {
        json::Value e = json::Value::object();
        e.set("created", v.created);
        e.set("name", v.name);
        versions.push_back(std::move(e));
    }
    json::Value out = json::Value::object();
    out.set("history", std::move(history));
    out.set("versions", std::move(versions));
    return out;
}

// Whether "app.gpu" waits now for the GPU context being made: a making is under way while the GPU is on
// (the answer names the adapter it makes), or the command's last answer came while one was, an answer that
// is dropped. The host asks the command again once this is false.
bool gpu_starting(Session& s) {
    // Taken on a line of its own so that it runs in every case. Written inside the condition
    // below, it would be skipped whenever the GPU is starting, and the mark would be left for a
    // later question.
    const bool answered_early = s.take_early_gpu_answer();
    return (gpu::enabled() && gpu::starting()) || answered_early;
}

// Where the session answers later, the GPU turned on is made on the warm-up thread, and an answer given
// while a making is under way waits for nothing: it names no adapter and is marked to be dropped. (The
// interface's own push of the setting drops its answer itself; the mark it leaves costs the next "app.gpu"
// over the channel one more look.)
CommandResult app_gpu(Session& s, const json::Value& params) {
    // Parameters that are not an object, or an `enabled` that is not a bool, change nothing, and
    // the command just reports the state.
    if (const json::Value* on = params.is_object() ? params.find("enabled") : nullptr; on && on->is_bool()) {
        gpu::set_enabled(on->as_bool());
        if (on->as_bool() && s.gpu_answer_later()) gpu::warm_up(s.gpu_made_wake());
    }
    // Worked out after the switch above, so that it sees a making this very call has started. If
    // the session does not answer later, this is false and the GPU is asked directly.
    const bool early = s.gpu_answer_later() && gpu::enabled() && gpu::starting();
    if (early) s.mark_early_gpu_answer();
    json::Value out = json::Value::object();
    // While early, the adapter is null and `available` is false without asking the GPU for either,
    // since that could wait for the context being made.
    out.set("adapter", early ? json::Value() : opt_text(gpu::adapter_name()));
    out.set("available", !early && gpu::available());
    out.set("enabled", gpu::enabled());
    out.set("lastFallback", opt_text(gpu::last_fallback()));
    out.set("reason", opt_text(gpu::unavailable_reason()));
    return out;
}

CommandResult library_memory(Session& s, const json::Value&) {
    return to_json(s.memory_report());
}

// A new budget applies to the process (the work gate and the GPU buffer pool with it) and to the
// session's caches; the report follows either way.
CommandResult app_memory_budget(Session& s, const json::Value& params) {
    if (const json::Value* mb = params.is_object() ? params.find("mb") : nullptr; mb && mb->is_number()) {
        const double v = mb->number_as_f64();
        // Written as a negated range so that NaN, for which every comparison is false, is refused
        // too. Both limits are themselves allowed.
        if (!(v >= kMinBudgetMb && v <= kMaxBudgetMb))
            return base::unexpected(bad("app.memoryBudget", "mb must be 64..1048576"));
        // For example, 64.5 gives 67633152 bytes.
        const auto bytes = static_cast<std::uint64_t>(v * kMiB);  // the fraction is cut off
        // The session's caches get the budget that `set_budget` returns, not the one asked for, so
        // the process and the caches work with the same number.
        const std::uint64_t applied = preview::memory::set_budget(bytes);
        s.media().set_memory_budget(applied);
    }
    return to_json(s.memory_report());
}

CommandResult journal_list(Session& s, const json::Value& params) {
    std::uint64_t limit = whole_param(params, "limit").value_or(kJournalListDefault);
    const auto& journal = s.command_journal();
    // The newest entries are kept and listed oldest first: 250 entries with a limit of 100 start
    // at index 150. The sizes are compared before the cast, so a huge limit gives index 0 and the
    // whole journal; a limit of 0 gives an empty list.
    std::size_t first = journal.size() > limit ? journal.size() - static_cast<std::size_t>(limit) : 0;
    json::Array out;
    out.reserve(journal.size() - first);
    for (std::size_t i = first; i < journal.size(); ++i) {
        json::Value e = json::Value::object();
        e.set("command", journal[i].command);
        e.set("params", journal[i].params);
        out.push_back(std::move(e));
    }
    return json::Value(std::move(out));
}

}  // namespace

// Finds the photo a command works on. A given id that is not in the catalog is refused and does
// not fall back to the active photo, so a mistyped id never answers for another picture. The
// active photo is returned without a look-up: callers dereference the result and so rely on the
// session's active photo being in the catalog.
Expected<catalog::PhotoId> photo_arg(const Session& s, const json::Value& params, std::string_view command) {
    if (auto id = given_photo(params, "id")) {
        if (s.catalog().photo(*id)) return *id;
        return base::unexpected(bad(command, fmt::format("no such photo {}", id->value)));
    }
    if (auto a = s.active()) return *a;
    return base::unexpected(bad(command, "no photo"));
}

// The short form of a photo used for lists. Each key is always present, with null for an optional
// value that is not set, so every entry of a page has the same shape; `photo.inspect` gives the
// full form.
json::Value photo_summary(const catalog::Photo& p) {
    json::Value v = json::Value::object();
    v.set("camera", p.meta.camera);
    v.set("captured", opt_text(p.captured));
    v.set("copyName", opt_text(p.copy_name));
    v.set("copyOf", p.copy_of ? json::Value(p.copy_of->value) : json::Value());
    v.set("deleted", p.deleted);
    v.set("edited", p.is_edited());
    v.set("fileName", p.file_name);
    v.set("flag", catalog::to_value(p.flag));
    v.set("format", p.format);
    v.set("height", p.height);
    v.set("id", p.id.value);
    json::Array keywords;
    for (const auto& k : p.meta.keywords) keywords.emplace_back(k);
    v.set("keywords", std::move(keywords));
    v.set("kind", catalog::to_value(p.kind));
    v.set("label", p.label ? catalog::to_value(*p.label) : json::Value());
    v.set("previewOnly", opt_text(p.preview_only));
    v.set("rating", p.rating);
    v.set("title", p.meta.title.str());
    v.set("width", p.width);
    return v;
}

// Builds the command table. The helpers take a spec by value and return it changed, so they can be
// nested: `albums.list` is both answerable beside a job and read off the frame thread.
std::vector<CommandSpec> specs() {
    auto query = [](std::string_view name, std::string_view title, std::string_view params,
                    Availability (*available)(const Session&),
                    CommandResult (*run)(Session&, const json::Value&)) {
        // None of these commands is journaled, including the two that can change a setting.
        return unlisted_spec(name, title, params, available, run, /*journal=*/false);
    };
    // A query the control channel answers while a long command runs.
    const auto beside_jobs = [](CommandSpec spec) {
        // `app.gpu` and `app.memoryBudget` must stay without this mark, because both can change
        // process settings.
        spec.reads_only = true;
        return spec;
    };
    // A query the control channel answers once the work `busy` tells of has ended: an answer given while
    // that work runs is dropped and the query asked again.
    const auto asked_again_after = [](CommandSpec spec, bool (*busy)(Session&)) {
        spec.defer = waits_while(busy, /*asked_again=*/true);
        return spec;
    };
    // A query the control channel answers from a copy of the catalog read off the frame thread, its answer
    // written straight to JSON text.
    const auto off_frame = [](CommandSpec spec, json::Value (*read)(const catalog::HandedCatalog&)) {
        // `read` and `written` belong together: the reader returns pieces of finished JSON text,
        // which must not be encoded again as an array of strings. The spec keeps its ordinary
        // `run` for a call answered at once.
        spec.defer = {.kind = Defer::Kind::read_off_frame, .read = read, .written = true};
        return spec;
    };
    return {
        beside_jobs(query(
            "catalog.query", "Query Photos",
            "{filter?: Filter, sort?: Sort, offset?, limit?} \u2014 omit filter to list the current view",
            &always, &query_photos)),
        beside_jobs(query("catalog.stats", "Catalog Statistics", "{}", &always, &catalog_stats)),
        beside_jobs(query("library.state", "Library State", "{}", &always, &library_state)),
        query("photo.allMetadata", "All Metadata",
              "{id?} \u2192 {exif: [{group, tag, name, value}], xmp: [{name, value}]} \u2014 every EXIF / "
              "TIFF / GPS tag "
              "of the file and its XMP properties",
              &always, &all_metadata),
        off_frame(beside_jobs(query("albums.list", "List Albums", "{}", &always, &albums_list)),
                  &albums_listing_handed),
        beside_jobs(query("photo.inspect", "Inspect Photo", "{id?}", &always, &photo_inspect)),
        beside_jobs(query("develop.get", "Get Develop Settings", "{id?}", &always, &develop_get)),
        query("develop.controls", "List Develop Controls",
              "{section?} \u2014 every slider with range, default and current value", &always,
              &develop_controls),
        query("presets.list", "List Presets", "{}", &always, &presets_list),
        query("profiles.list", "List Profiles", "{} \u2014 every profile with its group and favourite flag",
              &always, &profiles_list),
        query("profiles.menu", "Profile Menu", "{} \u2014 favourites, recent (newest first) and groups",
              &always, &profiles_menu),
        beside_jobs(query("history.list", "List History", "{id?}", &has_active, &history_list)),
        asked_again_after(
            query(
                "app.gpu", "GPU Rendering",
                "{enabled?: bool} \u2014 allow/forbid GPU rendering (CPU fallback; VELMORA_GPU=0 forbids it "
                "for the process); returns {enabled, available, adapter, reason (why the GPU is off), "
                "lastFallback (latest render redone on the CPU, and why)}",
                &always, &app_gpu),
            &gpu_starting),
        query(
            "library.memory", "Memory Usage",
            "{} \u2014 bytes held by each cache (decoded sources, rendered previews, GPU buffers; heap when "
            "instrumented)",
            &always, &library_memory),
        query(
            "app.memoryBudget", "Memory Budget",
            "{mb?: number} \u2014 set the memory budget shared by the caches (default: a quarter of RAM, at "
            "most 1536 MB); returns the report",
            &always, &app_memory_budget),
        query("journal.list", "Command Journal", "{limit?}", &always, &journal_list),
    };
}

}  // namespace vm::engine::cmd::query
