// What the browser shows: source, filter, sort, shuffle, the folder list, the date headers, and the
// removal of an imported folder from the library.

#include <fmt/format.h>

#include <algorithm>
#include <base/utf8.hpp>
#include <catalog/date_groups.hpp>
#include <catalog/dates.hpp>
#include <catalog/folder_tree.hpp>
#include <catalog/folders.hpp>
#include <catalog/places.hpp>
#include <catalog/query.hpp>
#include <catalog/results_json.hpp>
#include <catalog/sort.hpp>
#include <develop/json.hpp>
#include <engine/commands/library/library.hpp>
#include <engine/session/session.hpp>

#include "library_handlers.hpp"
#include "session/browser_state.hpp"

namespace vm::engine::cmd::library {

namespace {

// Up to this bound a double holds every whole number exactly, so a seed survives JSON readers that
// store numbers as doubles.
constexpr std::uint64_t kSeedMax = (std::uint64_t{1} << 53) - 1;
constexpr std::uint64_t kGolden = 0x9E3779B97F4A7C15ULL;
constexpr std::uint64_t kMix1 = 0xBF58476D1CE4E5B9ULL;
constexpr std::uint64_t kMix2 = 0x94D049BB133111EBULL;
constexpr int kShift1 = 30;
constexpr int kShift2 = 27;
constexpr int kShift3 = 31;
constexpr std::string_view kSeedText = "seed must be an integer from 0 to 2^53 - 1";

// Scrambles the bits so that nearby inputs give unrelated results. The shifts with exclusive or
// and the odd multipliers can each be undone, so different inputs keep different results; the
// multiplications wrap at 64 bits, which unsigned arithmetic allows. Zero maps to zero, which is
// why draw_seed adds a constant first.
std::uint64_t mix(std::uint64_t x) {
    x ^= x >> kShift1;
    x *= kMix1;
    x ^= x >> kShift2;
    x *= kMix2;
    x ^= x >> kShift3;
    return x;
}

// A fresh shuffle seed from the previous one and the session's clock text.
std::uint64_t draw_seed(std::uint64_t previous, std::string_view now) {
    std::uint64_t h = 0;
    // Every byte is mixed into the result so far, so the order of the characters matters as well
    // as their values.
    for (unsigned char b : now) h = mix((h ^ b) + kGolden);
    // Depends on nothing but the two arguments, so the same pair gives the same seed. The previous
    // seed takes part so that two draws under the same clock text start from different input. The
    // mask keeps the low 53 bits, within the range read_seed accepts.
    return (mix(previous + kGolden + 1) ^ h) & kSeedMax;
}

// The "seed" parameter: none when absent or null, else a whole number up to 2^53 - 1.
Expected<std::optional<std::uint64_t>> read_seed(const json::Value& params, std::string_view command) {
    // Two layers of result: an error means a seed was given but is not valid, an empty optional
    // means none was given and the caller chooses.
    const json::Value* v = params.find("seed");
    if (!v || v->is_null()) return std::optional<std::uint64_t>();
    if (auto n = whole(v); n && *n <= kSeedMax) return std::optional<std::uint64_t>(*n);
    return base::unexpected(bad(command, std::string(kSeedText)));
}

// The photos imported from the folder (and the folders inside it).
std::vector<catalog::PhotoId> photos_in_folder(const Session& s, const std::string& path) {
    // Default filter apart from the folder, so the view's own filter does not narrow which photos
    // are found.
    catalog::Filter f;
    f.library_folder = path;
    return catalog::query_photos(s.catalog(), f, catalog::Sort{});
}

// Counts the view as it stands, so call it after the filter has been set.
json::Value count_in_view(Session& s) {
    return count_object("count", s.visible()->size());
}

}  // namespace

// Tells whether `path` lies above a disk that holds one of the photos. For a photo on
// "/Volumes/A", the path "/Volumes/A/Trip" is inside that disk and passes, while "/Volumes" is not
// inside it and gives true.
bool covers_other_disks(const Session& s, std::string_view path,
                        const std::vector<catalog::PhotoId>& photos) {
    for (auto id : photos) {
        auto photo = s.catalog().photo(id);
        if (!photo) continue;
        auto volume = catalog::folders::volume_of(*photo);
        // Photos with an unknown volume, or on the root volume, say nothing about other disks and
        // are passed over.
        if (!volume || *volume == "/") continue;
        if (!catalog::folder_within(path, *volume)) return true;
    }
    return false;
}

namespace {

constexpr std::string_view kSourceName = "library.source";

// The sources "library.source" shows; a folder that is not the library's is browsed, not shown.
constexpr LibrarySource::Kind kShownSources[] = {LibrarySource::Kind::All,
                                                 LibrarySource::Kind::RecentlyAdded,
                                                 LibrarySource::Kind::RecentlyDeleted,
                                                 LibrarySource::Kind::Picks,
                                                 LibrarySource::Kind::Missing,
                                                 LibrarySource::Kind::Album,
                                                 LibrarySource::Kind::LibraryFolder};

// Checks the whole request first and changes the session afterwards, so a refused source leaves
// the browser as it was. Both forms of the command end here.
CommandResult shown_source(Session& s, const SourceChoice& call) {
    using K = LibrarySource::Kind;
    // Repeated here because a typed call arrives with a kind that has not gone through the word
    // lookup in `source`.
    if (std::find(std::begin(kShownSources), std::end(kShownSources), call.kind) == std::end(kShownSources))
        return base::unexpected(
            bad(kSourceName, fmt::format("unknown source `{}`", LibrarySource::word(call.kind))));
    LibrarySource next = LibrarySource::of(call.kind);
    std::optional<std::string> folder;
    if (call.kind == K::Album) {
        const catalog::Album* album = s.catalog().album(call.album);
        // Smart albums can be shown; an album that is a folder cannot.
        if (!album || album->folder) return base::unexpected(bad(kSourceName, "no such album"));
        next = LibrarySource::album_source(call.album);
    } else if (call.kind == K::LibraryFolder) {
        const std::string& path = call.path;
        if (base::trim(path).empty() || catalog::folder_key(path).empty())
            return base::unexpected(
                bad(kSourceName, "libraryFolder needs the `path` of a folder from library.folders"));
        // Tested before the photos are queried, so the startup disk gets its own message and no
        // search.
        if (catalog::folders::is_startup_disk(path))
            return base::unexpected(
                bad(kSourceName, "the startup disk's path covers every disk: choose a folder in it"));
        // The folder must have supplied photos to the library, so a mistyped path is refused
        // instead of showing an empty view.
        auto found = photos_in_folder(s, path);
        if (found.empty())
            return base::unexpected(
                bad(kSourceName, fmt::format("{}: no photo in the library was imported from it", path)));
        if (covers_other_disks(s, path, found))
            return base::unexpected(
                bad(kSourceName,
                    fmt::format("{} holds other disks as well: choose a disk or a folder on one", path)));
        folder = path;
    }
    // The path is set before the source, so the view is not asked for a library folder without
    // one. The filter's own folder limit is cleared because the source now does that job; `filter`
    // refuses the two together.
    if (folder) {
        BrowserState{s}.set_library_folder(std::move(folder));
        BrowserState{s}.clear_library_folder_filter();
    }
    BrowserState{s}.set_source(next);
    auto shown = s.visible();
    // Keeps the active photo if the new source shows it too, and moves to the first visible one
    // otherwise.
    const bool active_shown = s.selection().active &&
                              std::find(shown->begin(), shown->end(), *s.selection().active) != shown->end();
    if (!active_shown) select_first_visible(s);
    return count_object("count", shown->size());
}

}  // namespace

// The kind is read from its word ("all" when absent); a path that is not a text is read as a blank one.
CommandResult source(Session& s, const json::Value& p) {
    const std::string kind = str_param(p, "kind").value_or("all");
    // Searches the shown kinds rather than the whole enumeration, so the word of a kind that is
    // only browsed is refused like an unknown one.
    const auto named = std::find_if(std::begin(kShownSources), std::end(kShownSources),
                                    [&](LibrarySource::Kind k) { return LibrarySource::word(k) == kind; });
    if (named == std::end(kShownSources))
        return base::unexpected(bad(kSourceName, fmt::format("unknown source `{}`", kind)));
    SourceChoice call{.kind = *named};
    // "id" and "path" are read just for the kind that needs them; with another kind they are
    // ignored.
    if (call.kind == LibrarySource::Kind::Album) {
        auto id = album_id(p, kSourceName);
        if (!id) return base::unexpected(id.error());
        call.album = *id;
    } else if (call.kind == LibrarySource::Kind::LibraryFolder) {
        // A blank path is not refused here but in shown_source, which keeps one message for both
        // forms.
        call.path = str_param(p, "path").value_or("");
    }
    return shown_source(s, call);
}

// The typed form: writes the parameters `source` would read, with "id" or "path" for the kinds
// that have one, and runs shown_source on the call itself.
CommandResult show_source(Session& s, const SourceChoice& call) {
    json::Value form = json::Value::object();
    form.set("kind", std::string(LibrarySource::word(call.kind)));
    if (call.kind == LibrarySource::Kind::Album) form.set("id", call.album.value);
    if (call.kind == LibrarySource::Kind::LibraryFolder) form.set("path", call.path);
    return run_typed(s, kSourceName, std::move(form),
                     [&call](Session& session) { return shown_source(session, call); });
}

// The parameters are themselves the patch: merged over the current filter, they change the keys
// they name and leave the others as they were.
CommandResult filter(Session& s, const json::Value& p) {
    constexpr std::string_view name = "library.filter";
    json::Value merged = catalog::to_value(s.filter());
    vm::develop::deep_merge(merged, p);
    auto read = catalog::filter_from_value(merged);
    if (!read) return base::unexpected(bad(name, read.error().to_string()));
    catalog::Filter f = std::move(*read);
    // A blank folder is taken as no limit. This comes before the next test, so clearing the limit
    // works while a library folder is the source.
    if (f.library_folder && base::trim(*f.library_folder).empty()) f.library_folder.reset();
    if (f.library_folder && s.source().kind == LibrarySource::Kind::LibraryFolder)
        return base::unexpected(
            bad(name, "a folder is already shown (library.source): show another source first"));
    BrowserState{s}.set_filter(std::move(f));
    return count_in_view(s);
}

// Puts back a default filter, which also drops a folder limit. The source, and with it a shown
// library folder, stays.
CommandResult clear_filter(Session& s, const json::Value&) {
    BrowserState{s}.set_filter(catalog::Filter{});
    return count_in_view(s);
}

CommandResult folders(Session& s, const json::Value&) {
    return catalog::to_value(catalog::folder_tree(s.catalog()));
}

namespace {

constexpr std::string_view kRemoveFolderName = "library.removeFolder";

// Marks the photos imported from a folder as deleted, then moves the view off that folder. The
// refusals before the commit keep one call from emptying a whole disk unless the caller says so
// with `disk`; the startup disk is refused even then.
CommandResult removed_folder(Session& s, const FolderRemoval& call) {
    constexpr std::string_view name = kRemoveFolderName;
    const std::string& path = call.path;
    if (base::trim(path).empty()) return base::unexpected(bad(name, "missing `path`"));
    if (catalog::folder_key(path).empty())
        return base::unexpected(bad(name, fmt::format("{}: not a folder", path)));
    if (catalog::folders::is_startup_disk(path))
        return base::unexpected(bad(name, "choose a folder, not the whole startup disk"));
    const bool whole_disk = call.disk;
    // Judges the path itself, while covers_other_disks below judges the photos found under it.
    // Passing `disk` waives both.
    if (catalog::folders::is_disk_root(path) && !whole_disk)
        return base::unexpected(bad(
            name,
            fmt::format("{} is a whole disk or share: pass `disk: true` to remove everything on it", path)));
    auto found = photos_in_folder(s, path);
    if (found.empty())
        return base::unexpected(
            bad(name, fmt::format("{}: no photo in the library was imported from it", path)));
    if (!whole_disk && covers_other_disks(s, path, found))
        return base::unexpected(bad(
            name, fmt::format("{} holds whole disks: pass `disk: true` to remove everything on them", path)));
    catalog::Op::Batch batch;
    // Room for one operation per photo, so the list does not grow step by step for a large folder.
    batch.ops.reserve(found.size());
    for (auto id : found) batch.ops.emplace_back(catalog::Op::SetDeleted{id, true});
    // The view is changed after this, so a refused commit leaves filter, folder and source alone.
    if (auto r = s.commit("Remove Folder from Library", catalog::Op{std::move(batch)}); !r)
        return base::unexpected(r.error());
    // Clears the limit if it points inside the removed folder: after removing "/P/2024", a filter
    // on "/P/2024/May" goes, while one on "/P" stays.
    if (s.filter().library_folder && catalog::folder_within(*s.filter().library_folder, path))
        BrowserState{s}.clear_library_folder_filter();
    // The same test for the folder held as a source. It is forgotten even when another source is
    // shown; the source itself is reset only if it was that folder.
    if (s.library_folder() && catalog::folder_within(*s.library_folder(), path)) {
        BrowserState{s}.set_library_folder(std::nullopt);
        if (s.source().kind == LibrarySource::Kind::LibraryFolder)
            BrowserState{s}.set_source(LibrarySource{});
    }
    // The active photo may be among those just removed, so the selection starts again from the new
    // view.
    select_first_visible(s);
    return count_object("removed", found.size());
}

}  // namespace

// A path that is not a text is read as a blank one, a `disk` that is not true as false.
CommandResult remove_folder(Session& s, const json::Value& p) {
    const json::Value* disk = p.find("disk");
    return removed_folder(
        s, {.path = str_param(p, "path").value_or(""), .disk = disk && disk->is_bool() && disk->as_bool()});
}

// Writes both parameters out, `disk` also when false, and runs the removal on the typed call.
CommandResult remove_folder(Session& s, const FolderRemoval& call) {
    json::Value form = json::Value::object();
    form.set("path", call.path);
    form.set("disk", call.disk);
    return run_typed(s, kRemoveFolderName, std::move(form),
                     [&call](Session& session) { return removed_folder(session, call); });
}

CommandResult sort(Session& s, const json::Value& p) {
    constexpr std::string_view name = "library.sort";
    // A copy: a bad key, group or seed returns before set_sort, so no part of a refused request
    // takes effect.
    catalog::Sort next = s.sort();
    if (const json::Value* key = p.find("key")) {
        auto k = catalog::sort_key_from_value(*key);
        if (!k) return base::unexpected(bad(name, k.error().to_string()));
        next.key = *k;
    }
    if (auto group = str_param(p, "group")) {
        auto g = catalog::parse_group_by(*group);
        if (!g) return base::unexpected(bad(name, "group must be auto|none|day|month|year"));
        next.group = *g;
    }
    auto seed = read_seed(p, name);
    if (!seed) return base::unexpected(seed.error());
    // A given seed is stored whatever the key is. Without one, a new seed is drawn only when the
    // sort turns to random, so changing the direction or the group of a shuffled view keeps its
    // shuffle.
    if (*seed)
        next.seed = **seed;
    else if (next.key == catalog::SortKey::Random && s.sort().key != catalog::SortKey::Random)
        next.seed = draw_seed(s.sort().seed, s.now());
    // A value that is not true or false is ignored rather than refused.
    if (const json::Value* asc = p.find("ascending"); asc && asc->is_bool()) next.ascending = asc->as_bool();
    BrowserState{s}.set_sort(next);
    return json::Value();
}

// Unlike `sort`, draws a new seed even when the order is already random, so repeated calls shuffle
// again. Passing a seed brings back a certain shuffle. Group and direction are kept.
CommandResult shuffle(Session& s, const json::Value& p) {
    auto seed = read_seed(p, "library.shuffle");
    if (!seed) return base::unexpected(seed.error());
    catalog::Sort next = s.sort();
    next.seed = *seed ? **seed : draw_seed(next.seed, s.now());
    next.key = catalog::SortKey::Random;
    BrowserState{s}.set_sort(next);
    return json::Value();
}

CommandResult groups(Session& s, const json::Value& p) {
    // The sort's own grouping, unless the call asks for another; asking does not change the sort.
    catalog::GroupBy by = s.sort().group;
    if (auto word = str_param(p, "by")) {
        auto g = catalog::parse_group_by(*word);
        if (!g) return base::unexpected(bad("library.groups", "by must be auto|none|day|month|year"));
        by = *g;
    }
    // List and generation come from one call, so the generation passed on belongs to this very
    // list.
    const auto [generation, shown] = s.visible_shared();
    // When the session has day runs for this generation and key, the groups are built from them;
    // otherwise they are worked out from the photos shown.
    if (const auto days = s.day_runs(generation, s.sort().key))
        return catalog::to_value(catalog::runs_from_days(*days, by));
    return catalog::to_value(catalog::date_runs(s.catalog(), *shown, s.sort().key, by));
}

}  // namespace vm::engine::cmd::library
