// The missing-file commands: the list, the relink of one photo and the commit of a folder search.

#include <fmt/format.h>
#include <sys/stat.h>

#include <base/utf8.hpp>
#include <catalog/catalog.hpp>
#include <engine/commands/files/convert.hpp>
#include <engine/commands/files/missing.hpp>
#include <engine/import/options.hpp>
#include <engine/import/probe.hpp>
#include <engine/session/id_list.hpp>
#include <engine/session/session.hpp>
#include <filesystem>
#include <preview/media_cache.hpp>
#include <raster/par_for.hpp>
#include <system_error>
#include <unordered_set>

namespace vm::engine::cmd::missing {

namespace {

namespace fs = std::filesystem;
using catalog::Op;
using catalog::PhotoId;

constexpr std::string_view kRelink = "photo.relink";
constexpr std::string_view kFind = "library.findMissing";
constexpr const char* kDifferentContent = "differentContent";

// The recorded path of a photo taken into account, else nullptr.
const std::string* recorded_path(const catalog::Photo& photo) {
    // Deleted and local photos are left out everywhere this is used: they are never listed as
    // missing, and their paths don't count as in use when a plan is committed.
    if (photo.deleted || photo.local) return nullptr;
    return photo.source.path();
}

// Follows symbolic links, so a dangling link counts as absent. So does any other stat failure,
// such as a folder that may not be searched, while a directory at the path counts as present.
bool stat_ok(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Stricter than stat_ok because it vets new targets: a directory fails, a link to a regular file
// passes.
bool regular_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The recorded content hash up to its first colon (copies carry a ":dup{n}" suffix); none when empty.
std::optional<std::string_view> recorded_hash(const catalog::Photo& photo) {
    // Returns a view into the photo's own string, so the photo must outlive it. "ab12:dup2" gives
    // "ab12"; without a colon find returns npos and the whole text is kept.
    if (!photo.content_hash) return std::nullopt;
    std::string_view h = *photo.content_hash;
    h = h.substr(0, h.find(':'));
    if (h.empty()) return std::nullopt;
    return h;
}

// Accepts only the unsigned integer kind; null, a string or any other kind of number gives none.
std::optional<std::uint64_t> whole(const json::Value* v) {
    if (!v || v->kind() != json::Kind::U64) return std::nullopt;
    return v->as_u64();
}

CommandResult list_missing(Session& s, const json::Value&) {
    json::Value out = json::Value::array();
    for (const auto& [id, path] : missing(s.catalog())) out.push_back(missing_row(id, path));
    return out;
}

// Validates the target first, then the photo, then the content, and commits only when all of them
// pass, so a refused call changes nothing in the catalog.
CommandResult relink(Session& s, const json::Value& p) {
    std::optional<PhotoId> id = given_photo(p, "id");
    if (!id) id = s.active();
    if (!id) return base::unexpected(bad(kRelink, "no photo (give `id`)"));
    auto given = str_param(p, "path");
    if (!given) return base::unexpected(bad(kRelink, "missing `path`"));
    if (given->empty()) return base::unexpected(bad(kRelink, "cannot make an empty path absolute"));
    std::error_code ec;
    // A relative path is resolved against the process's current directory, because the catalog
    // later compares and opens recorded paths without knowing that directory.
    const fs::path absolute = fs::absolute(fs::path(*given), ec);
    if (ec) return base::unexpected(bad(kRelink, ec.message()));
    if (!regular_file(absolute.string()))
        return base::unexpected(bad(kRelink, fmt::format("{}: no such file", *given)));
    if (!import::is_supported(absolute))
        return base::unexpected(bad(kRelink, fmt::format("{}: not a photo file", *given)));
    auto photo = s.catalog().photo(*id);
    if (!photo || !photo->source.is_file())
        return base::unexpected(bad(kRelink, "only photos from files can be relinked"));
    const std::string path = base::utf8_lossy(absolute.native());

    // The relink op always comes first; the probe below may add a second op with the new file's
    // content data.
    std::vector<Op> ops{relink_op(*id, path)};
    std::optional<std::string> found_hash;
    // A session may have no prober, in which case the relink goes ahead without content data and
    // the hash check reads the file itself.
    if (const auto& prober = s.media().prober()) {
        import::ScanProgress progress;
        const import::Prober probe = *prober;
        // A failed probe adds nothing; the content check below still reads the file.
        auto probed = import::probe_all(&probe, {absolute}, progress, 1);
        if (!probed.empty() && probed.front()) {
            // Kept so that the check below needn't hash the file a second time.
            if (!probed.front()->content_hash.empty()) found_hash = probed.front()->content_hash;
            if (auto content = convert::content_op(*id, *photo, *probed.front()))
                ops.push_back(std::move(*content));
        }
    }
    // Another picture's file is never taken silently: a photo whose content the library knows is
    // pointed at other content only when the call says so.
    const json::Value* different = p.find(kDifferentContent);
    // Only a JSON true counts; 1 or the string "true" is treated as not given.
    const bool other_content = different && different->is_bool() && different->as_bool();
    // A photo without a recorded hash has nothing to compare with, so any supported file is
    // accepted for it.
    if (const auto known = recorded_hash(*photo); known && !other_content) {
        if (!found_hash) found_hash = file_hash(absolute.string());
        // An empty optional never equals a known hash, so a file for which no hash could be
        // obtained is refused as well.
        if (found_hash != *known)
            return base::unexpected(bad(
                kRelink, fmt::format("{} holds other content than the photo's file (give `{}: true` to point "
                                     "the photo at it)",
                                     *given, kDifferentContent)));
    }
    // A lone op is committed as it is; two are wrapped in a batch so that the new path and the new
    // content data land in one commit.
    Op op = ops.size() == 1 ? std::move(ops.front()) : Op{Op::Batch{std::move(ops)}};
    if (auto r = s.commit("Relink Photo", std::move(op)); !r) return base::unexpected(r.error());
    // Done only after the commit has succeeded, so that cached media made from the old file isn't
    // served for the new one.
    s.media().forget(*id);
    json::Value out = json::Value::object();
    out.set("id", id->value);
    out.set("path", path);
    return out;
}

CommandResult find_missing(Session& s, const json::Value& p) {
    // A `found` array takes precedence over `folder`, and then no search is made. Both routes end
    // in commit_find, so a plan handed in from outside gets the same checks as a fresh one.
    if (const json::Value* found = p.find("found"); found && found->is_array())
        return commit_find(s, FindPlan::from_json(p));
    auto folder = str_param(p, "folder");
    if (!folder) return base::unexpected(bad(kFind, "missing `folder`"));
    // The search is given every photo with a recorded path, not just those already known to be
    // missing.
    auto plan = plan_find_missing(find_candidates(s.catalog()), *folder);
    if (!plan) return base::unexpected(bad(kFind, std::move(plan.error())));
    return commit_find(s, *plan);
}

}  // namespace

// Writes the same three top-level keys that from_json reads, so a search result can be sent back
// as the parameters of library.findMissing.
json::Value FindPlan::to_json() const {
    json::Value f = json::Value::array();
    for (const auto& entry : found) f.push_back(found_row(entry));
    json::Value a = json::Value::array();
    for (const auto& entry : ambiguous) a.push_back(ambiguous_row(entry));
    json::Value out = json::Value::object();
    out.set("found", std::move(f));
    out.set("missing", missing);
    out.set("ambiguous", std::move(a));
    return out;
}

// Never fails: an entry with a missing or mistyped field is skipped and the rest are kept. Whether
// the paths still make sense is left to commit_find.
FindPlan FindPlan::from_json(const json::Value& value) {
    FindPlan plan;
    if (const json::Value* found = value.find("found"); found && found->is_array())
        for (const auto& e : found->as_array()) {
            auto id = whole(e.find("id"));
            const json::Value* from = e.find("from");
            const json::Value* to = e.find("to");
            if (!id || !from || !from->is_string() || !to || !to->is_string()) continue;
            const json::Value* by = e.find("by");
            // Anything other than the exact word "content", including no `by` at all, counts as a
            // match by name.
            const bool content = by && by->is_string() && by->as_string() == "content";
            plan.found.push_back({PhotoId{*id}, from->as_string(), to->as_string(), content});
        }
    if (const json::Value* ambiguous = value.find("ambiguous"); ambiguous && ambiguous->is_array())
        for (const auto& e : ambiguous->as_array()) {
            auto id = whole(e.find("id"));
            const json::Value* from = e.find("from");
            const json::Value* list = e.find("candidates");
            if (!id || !from || !from->is_string() || !list || !list->is_array()) continue;
            // Candidates that aren't strings are dropped one by one, and the entry itself stays
            // even when none remain.
            AmbiguousFile entry{PhotoId{*id}, from->as_string(), {}};
            for (const auto& c : list->as_array())
                if (c.is_string()) entry.candidates.push_back(c.as_string());
            plan.ambiguous.push_back(std::move(entry));
        }
    plan.missing = whole(value.find("missing")).value_or(0);
    return plan;
}

// The existence test is passed in, and par_for may call it from several threads at once, so it
// must tolerate concurrent calls.
std::vector<std::pair<PhotoId, std::string>> missing_with(const catalog::Catalog& catalog,
                                                          const Exists& exists) {
    // Holds pointers into the catalog's photos to avoid copying every path; the catalog must not
    // change until the results are copied out below.
    std::vector<std::pair<PhotoId, const std::string*>> taken;
    for (const auto& [id, photo] : catalog.photos)
        if (const std::string* path = recorded_path(*photo)) taken.emplace_back(id, path);
    // One char per photo rather than vector<bool>, whose packed bits share bytes: parallel writes
    // to neighbouring entries would then race.
    std::vector<char> absent(taken.size(), 0);
    raster::par_for(taken.size(), [&](std::size_t i) { absent[i] = exists(*taken[i].second) ? 0 : 1; });
    // Collected in a separate serial pass, so the result keeps the catalog's order however the
    // parallel checks finish.
    std::vector<std::pair<PhotoId, std::string>> out;
    for (std::size_t i = 0; i < taken.size(); ++i)
        if (absent[i]) out.emplace_back(taken[i].first, *taken[i].second);
    return out;
}

std::vector<std::pair<PhotoId, std::string>> missing(const catalog::Catalog& catalog) {
    return missing_with(catalog, &stat_ok);
}

std::vector<std::string> candidates(const catalog::Catalog& catalog) {
    std::vector<std::string> out;
    for (const auto& [id, photo] : catalog.photos)
        if (const std::string* path = recorded_path(*photo)) out.push_back(*path);
    return out;
}

// Paths and hashes are copied into strings of their own, so the list doesn't depend on the catalog
// and can be searched elsewhere while the catalog changes.
std::vector<FindCandidate> find_candidates(const catalog::Catalog& catalog) {
    std::vector<FindCandidate> out;
    for (const auto& [id, photo] : catalog.photos) {
        const std::string* path = recorded_path(*photo);
        if (!path) continue;
        std::optional<std::string> hash;
        if (photo->content_hash) {
            std::string_view h = *photo->content_hash;
            // Cuts the hash at the first colon just as recorded_hash does, so that a copy's suffix
            // doesn't stop it from matching its file.
            h = h.substr(0, h.find(':'));
            if (!h.empty()) hash = std::string(h);
        }
        out.push_back({*path, std::move(hash), id, photo->file_size});
    }
    return out;
}

Op relink_op(PhotoId id, const std::string& path) {
    const fs::path p(path);
    // A path ending in a slash has no file name part; the whole path then serves as the name, so
    // that it is never empty.
    const std::string file_name = p.has_filename() ? base::utf8_lossy(p.filename().native()) : path;
    return Op{Op::Relink{id, file_name, catalog::Source::file(path), std::nullopt}};
}

// Checks the plan again against the catalog and the disk as they are now, since time may have
// passed since the search. Returns the plan reduced to what was really relinked and what is still
// open.
Expected<json::Value> commit_find(Session& s, const FindPlan& plan) {
    // Also holds the paths of photos whose files are missing, so a target is refused whenever any
    // counted photo records it, whether or not that file is present.
    std::unordered_set<std::string> in_use;
    for (const auto& [id, photo] : s.catalog().photos)
        if (const std::string* path = recorded_path(*photo)) in_use.insert(*path);
    // False once the photo is gone, deleted or pointed at another path, so an outdated entry can't
    // overwrite a newer relink.
    auto still_records = [&](PhotoId id, const std::string& from) {
        auto photo = s.catalog().photo(id);
        const std::string* path = photo ? recorded_path(*photo) : nullptr;
        return path && *path == from;
    };

    FindPlan kept;
    // Counts entries that were found but refused below; these photos are still missing and are
    // added back to the total. Outdated entries are skipped without being counted.
    std::uint64_t taken = 0;
    std::vector<Op> ops;
    for (const auto& f : plan.found) {
        if (!still_records(f.id, f.from)) continue;
        // A plan may come from anywhere: only an absolute path of an existing regular photo file free
        // of other photos is relinked.
        if (in_use.contains(f.to) || !fs::path(f.to).is_absolute() || !regular_file(f.to) ||
            !import::is_supported(f.to)) {
            ++taken;
            continue;
        }
        // Reserves the target for the rest of the loop: when two entries name the same file the
        // first gets it, and the second is counted in `taken`.
        in_use.insert(f.to);
        ops.push_back(relink_op(f.id, f.to));
        kept.found.push_back(f);
    }
    // Ambiguous entries whose photo no longer records the old path are no longer missing, so they
    // come off the total.
    std::uint64_t dropped = 0;
    for (const auto& a : plan.ambiguous) {
        if (still_records(a.id, a.from))
            kept.ambiguous.push_back(a);
        else
            ++dropped;
    }
    const std::uint64_t total = plan.missing + taken;
    // With 5 missing, 1 refused and 2 dropped the result is 4. The comparison keeps the unsigned
    // subtraction from wrapping: a plan saying 0 missing with 1 dropped gives 0.
    kept.missing = total > dropped ? total - dropped : 0;
    // Without a single accepted entry no commit is made, so no empty step is recorded.
    if (!ops.empty()) {
        // All relinks go in as one batch, so they are committed together or, on an error, the call
        // returns before any cached media is dropped.
        if (auto r = s.commit("Find Missing Photos", Op{Op::Batch{std::move(ops)}}); !r)
            return base::unexpected(r.error());
        for (const auto& f : kept.found) s.media().forget(f.id);
    }
    return kept.to_json();
}

// The two commands that can commit changes are journaled; library.missing only reads the catalog
// and the disk, so it is not.
std::vector<CommandSpec> specs() {
    return {
        {.name = "library.missing",
         .title = "Missing Photos",
         .params = "{} → [{id, path}] — photos whose original file isn't where the library expects it",
         .available = &always,
         .run = &list_missing,
         .journal = false},
        {.name = "photo.relink",
         .title = "Locate Photo",
         .params = "{id?, path, differentContent?} — point a photo at its file's new location (another "
                   "picture's file only with differentContent: true; undo never moves files)",
         .available = &always,
         .run = &relink,
         .journal = true},
        {.name = "library.findMissing",
         .title = "Find Missing Photos",
         .params = "{folder} — relink every missing photo whose file is somewhere in the folder: same name "
                   "and size (and content, when the library knows its hash), or — renamed — same size and "
                   "content; or {found, missing, ambiguous} — relink what a search already found (the app "
                   "searches on a worker thread; photos relinked meanwhile and files now in use are skipped) "
                   "→ {found: [{id, from, to, by: name|content}], missing, ambiguous: [{id, from, "
                   "candidates}] (several same-name candidates and no hash to tell them apart: skipped)",
         .available = &always,
         .run = &find_missing,
         .journal = true},
    };
}

}  // namespace vm::engine::cmd::missing
