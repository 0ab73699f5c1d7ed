// The folder area's table, browsing a folder in place with its browsed stamps, and adding browsed
// photos to the library.

#include <fmt/format.h>
#include <signal.h>

#include <algorithm>
#include <base/utf8.hpp>
#include <catalog/dates.hpp>
#include <catalog/folders.hpp>
#include <catalog/op.hpp>
#include <cstdlib>
#include <engine/commands/folders/browse.hpp>
#include <engine/import/one_call.hpp>
#include <engine/import/options.hpp>
#include <engine/session/session.hpp>
#include <filesystem>
#include <set>
#include <system_error>

#include "folder_handlers.hpp"
#include "session/browser_state.hpp"

namespace vm::engine::cmd::browse {

namespace fs = std::filesystem;

namespace {

// Names the command in error texts and has to stay equal to the name in the `specs` table.
constexpr std::string_view kBrowse = "library.browse";
constexpr std::string_view kCrashVariable = "VELMORA_TEST_CRASH_AT";

// "/a/b//" becomes "/a/b", while a text made only of separators comes back empty.
std::string without_trailing_separators(std::string text) {
    while (!text.empty() && (text.back() == '/' || text.back() == '\\')) text.pop_back();
    return text;
}

// The supported files directly in the folder, sorted by bytes; hidden names are left out.
base::expected<std::vector<std::string>, std::string> direct_files(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    // Only a folder that cannot be opened is an error. A failure later in the listing ends the
    // loop, and the files gathered so far are returned.
    if (ec) return base::unexpected(ec.message());
    std::vector<std::string> files;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const fs::path& p = it->path();
        if (p.filename().native().starts_with('.')) continue;
        // The type check has its own error code, so an entry that cannot be examined is skipped
        // without ending the listing through `ec`. Links are followed here: a link to a regular
        // file counts as one.
        std::error_code type_ec;
        if (!fs::is_regular_file(p, type_ec) || !import::is_supported(p)) continue;
        files.push_back(p.string());
    }
    // A directory iterator gives entries in no particular order; sorting makes the import order
    // repeatable.
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

void crash_point(std::string_view point) {
    // The variable is read once, at the first call; a change to the environment after that has no
    // effect.
    static const char* const wanted = std::getenv(std::string(kCrashVariable).c_str());
    // SIGKILL cannot be caught, so no destructor or exit handler runs and the disk stays exactly
    // as the steps before this point left it.
    if (wanted != nullptr && point == wanted) ::raise(SIGKILL);
}

// Stamps the browsed folder itself, even when it holds no files, and the parent folder of each
// file. The set merges repeats: "/p/a.jpg" and "/p/b.jpg" give one stamp for "/p". A folder in
// between that holds only other folders gets none.
void stamp_browsed(Session& s, const std::string& folder, const std::vector<std::string>& files) {
    const std::string now = s.now();
    std::set<std::string> folders{folder};
    for (const std::string& file : files)
        if (auto parent = catalog::parent_text(file)) {
            std::string text(*parent);
            // The root is kept as it is, since stripping its separator would leave an empty text.
            if (text != "/") text = without_trailing_separators(std::move(text));
            folders.insert(std::move(text));
        }
    const auto now_seconds = catalog::stacks::iso_seconds(now);
    catalog::Op::Batch batch;
    for (const std::string& f : folders) {
        // If either time cannot be parsed, the age is unknown and the stamp is written anew.
        if (const auto stamp = s.catalog().last_browsed(f); stamp && now_seconds) {
            const auto at = catalog::stacks::iso_seconds(*stamp);
            // A stamp younger than the refresh interval is left alone, which spares a catalog
            // write on each repeated browse. The order test guards against a stamp from the
            // future: with now 100 and stamp 500 the difference is -400, which would otherwise
            // pass as fresh.
            if (at && *now_seconds >= *at && *now_seconds - *at < kStampRefreshSeconds) continue;
        }
        batch.ops.emplace_back(catalog::Op::SetBrowsed{f, now});
    }
    // When every stamp is still fresh there is nothing to apply.
    if (batch.ops.empty()) return;
    // Stamps are no change the user undoes; a refused batch leaves the folders unstamped.
    (void)s.apply_system(catalog::Op{std::move(batch)});
}

// Checks the path, lists the files, imports them as local photos, and only then stamps the folders
// and switches the view. Each error return comes before the stamps and the switch, so a failed
// browse leaves the session showing what it showed before.
CommandResult browse(Session& s, const json::Value& params) {
    auto given = str_param(params, "path");
    if (!given) return base::unexpected(bad(kBrowse, "missing `path`"));
    if (given->empty()) return base::unexpected(bad(kBrowse, "cannot make an empty path absolute"));
    std::error_code ec;
    const fs::path absolute = fs::absolute(fs::path(*given), ec);
    if (ec) return base::unexpected(bad(kBrowse, ec.message()));
    if (!fs::is_directory(absolute, ec))
        return base::unexpected(bad(kBrowse, fmt::format("{}: not a folder", *given)));
    // Only this text form may lose bytes that are not UTF-8; the listing below works on
    // `absolute`, which keeps the native bytes.
    const std::string folder = without_trailing_separators(base::utf8_lossy(absolute.native()));

    // Without a boolean `subfolders` parameter the setting of the folder browsed now carries over;
    // with no folder browsed it is false. A value of another type is ignored, not refused.
    bool subfolders = s.browse() && s.browse()->subfolders;
    if (const json::Value* v = params.find("subfolders"); v && v->is_bool()) subfolders = v->as_bool();

    std::vector<std::string> files;
    if (subfolders) {
        // The walk into subfolders is bounded in depth and in number of entries, so that a huge
        // tree cannot keep the command running without end.
        const import::Expanded found =
            import::expand_within({absolute}, std::nullopt, import::kDepthLimit, import::kEntryLimit);
        files.reserve(found.files.size());
        for (const fs::path& p : found.files) files.push_back(p.string());
    } else {
        auto listed = direct_files(absolute);
        if (!listed) return base::unexpected(bad(kBrowse, fmt::format("{}: {}", *given, listed.error())));
        files = std::move(*listed);
    }

    import::ImportOptions options;
    // Marks the photos as browsed in place; `add_to_library` later clears that flag.
    options.local = true;
    auto report = import::import_with(s, files, options);
    if (!report) return base::unexpected(std::move(report.error()));

    stamp_browsed(s, folder, files);
    BrowserState{s}.set_browse(Browse{folder, subfolders});
    BrowserState{s}.set_source(LibrarySource::of(LibrarySource::Kind::Folder));

    json::Value out = json::Value::object();
    out.set("path", folder);
    out.set("subfolders", subfolders);
    // Counted after the source has switched to the folder, whereas `new` and `failed` come from
    // the import report.
    out.set("photos", static_cast<std::uint64_t>(s.visible()->size()));
    out.set("new", static_cast<std::uint64_t>(report->imported.size()));
    out.set("failed", static_cast<std::uint64_t>(report->failed.size()));
    return out;
}

CommandResult add_to_library(Session& s, const json::Value& params) {
    catalog::Op::Batch batch;
    for (catalog::PhotoId id : s.targets(params)) {
        auto photo = s.catalog().photo(id);
        // Targets that are gone or already in the library are passed over, so `added` counts real
        // changes: five targets of which two are local give 2.
        if (photo && photo->local) batch.ops.emplace_back(catalog::Op::SetLocal{id, false});
    }
    // Taken before the commit, which moves the batch away. With no operations the commit is
    // skipped, so no empty undo step appears.
    const std::uint64_t added = batch.ops.size();
    if (added > 0)
        if (auto r = s.commit("Add to My Photos", catalog::Op{std::move(batch)}); !r)
            return base::unexpected(std::move(r.error()));
    json::Value out = json::Value::object();
    out.set("added", added);
    return out;
}

std::vector<CommandSpec> specs() {
    // Ties each command name to its handler from folder_handlers.hpp. The names of the rename,
    // move and browse commands are repeated as constants beside their handlers for error texts, so
    // a change here has to be made there too.
    return {
        {.name = "folder.rename",
         .title = "Rename Folder",
         .params = "{path, name} — rename a folder on disk (its files and sidecars go along) and relink the "
                   "photos in it; one undo step (undo renames it back, refused if the old name is taken) → "
                   "{path, relinked}",
         .available = &always,
         .run = &rename_folder,
         .journal = true},
        {.name = "folder.move",
         .title = "Move Folder",
         .params =
             "{path, into: destination folder} — move a folder on disk into another and relink the photos in "
             "it; one undo step (undo moves it back, refused if the old place is taken) → {path, relinked}",
         .available = &always,
         .run = &move_folder_into,
         .journal = true},
        {.name = "library.browse",
         .title = "Browse Folder",
         .params = "{path, subfolders?: bool} — show a folder's photos without adding them to the library "
                   "(they're read in place; edits go to XMP sidecars) → {path, photos, new}",
         .available = &always,
         .run = &browse,
         .journal = true},
        {.name = "library.forgetLocal",
         .title = "Forget Unchanged Local Photos",
         .params =
             "{dryRun?: bool, days?: n (default: the library preference, 0 = never)} — remove Local "
             "(browsed, not added) photos nobody changed, of folders not browsed for `days`, from the "
             "catalog; files and sidecars stay, browsing the folder again brings them back; not an undo step "
             "→ {local, forgotten, keptRecent, keptTouched, keptInUse, foldersStamped, days, dryRun}",
         .available = &always,
         .run = &forget_local,
         .journal = true},
        {.name = "photo.addToLibrary",
         .title = "Add to My Photos",
         .menu = {"Photo"},
         .params = "{ids?} — browsed (Local) photos join the library",
         .available = &always,
         .run = &add_to_library,
         .journal = true},
    };
}

}  // namespace vm::engine::cmd::browse
