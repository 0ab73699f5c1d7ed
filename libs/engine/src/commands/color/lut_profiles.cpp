// "profile.import" and "profile.deleteImported", and the registration of a library's profiles.

#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>
#include <base/utf8.hpp>
#include <catalog/safe_file.hpp>
#include <cerrno>
#include <cstring>
#include <develop/builtin_looks.hpp>
#include <engine/commands/color/lut_profiles.hpp>
#include <engine/presets/walk.hpp>
#include <engine/read_capped.hpp>
#include <engine/session/library.hpp>
#include <engine/session/originals.hpp>
#include <engine/session/session.hpp>
#include <formats/group_from_dir.hpp>
#include <formats/zip_reader.hpp>
#include <mutex>
#include <optional>
#include <pipeline/lut.hpp>

#include "session/open_library.hpp"

namespace vm::engine::cmd::lut_profiles {
namespace {

namespace fs = std::filesystem;

// Each id serves both as the registered command name and as the prefix argument of that command's
// errors.
constexpr std::string_view kImport = "profile.import";
constexpr std::string_view kDelete = "profile.deleteImported";
constexpr std::string_view kProfilesDir = "Profiles";
constexpr std::string_view kDefaultGroup = "Imported";
constexpr std::string_view kCubeSuffix = ".cube";
// The first profile of a slug carries no number, so the second one gets "-2".
constexpr std::uint64_t kFirstCounter = 2;

// One table found by the gathering pass.
struct Candidate {
    // The file's name without extension, used as the profile's name when the table has no title of
    // its own.
    std::string name;
    std::string text;
    // The folder or archive the table came from. Empty for a file given directly, which then lands
    // in the "Imported" group.
    std::optional<std::string> group;
    std::string
        from;  // the file read (an archive's entry: "{archive}/{entry}"), named when it does not parse
};

// Lossy, so that a path which is not valid UTF-8 can still be shown in a message or a reply.
std::string text_of(const fs::path& p) {
    return base::utf8_lossy(p.native());
}

// A path given or found that yields no table, with the reason: a row of the reply's `failed`.
using Failed = json::Array;

// Adds one `[what, why]` row. Gathering problems end up here instead of stopping the import.
void fail(Failed& failed, const std::string& what, std::string why) {
    json::Value row = json::Value::array();
    row.push_back(what);
    row.push_back(std::move(why));
    failed.push_back(std::move(row));
}

// Shared by the import and by `register_all`, so a kept copy is read back under the same size cap
// and encoding check. The errors already carry the path.
base::expected<std::string, std::string> utf8_file(const fs::path& p) {
    auto bytes = read_capped(p, kCubeFileMaxBytes);
    if (!bytes) return base::unexpected(fmt::format("{}: {}", text_of(p), bytes.error()));
    if (!base::is_utf8(*bytes)) return base::unexpected(fmt::format("{}: not UTF-8 text", text_of(p)));
    return std::move(*bytes);
}

void gather_folder(const fs::path& folder, std::vector<Candidate>& out, Failed& failed) {
    // The walk is bounded in depth and in number of entries, so a huge tree given by mistake can't
    // run without end.
    const walk::Walked found =
        walk::files_in(folder, std::nullopt, walk::kDepthLimit, walk::kEntryLimit, &cube_files);
    if (found.files.empty())
        return fail(failed, text_of(folder), fmt::format("{}: no .cube files", text_of(folder)));
    for (const fs::path& file : found.files) {
        auto text = utf8_file(file);
        if (!text) {
            // One unreadable file costs only its own row; the rest of the folder is still
            // gathered.
            fail(failed, text_of(file.stem()), std::move(text.error()));
            continue;
        }
        // "/luts/Film/warm.cube" gives the name "warm" and the group "Film". The group is the
        // file's direct parent, so subfolders become groups of their own.
        out.push_back(
            {text_of(file.stem()), std::move(*text), text_of(file.parent_path().filename()), text_of(file)});
    }
}

// The archive is read whole under its own cap, and an archive that can't be read or unpacked gives
// a single row for all its contents.
void gather_zip(const fs::path& archive, std::vector<Candidate>& out, Failed& failed) {
    auto bytes = read_capped(archive, kZipFileMaxBytes);
    if (!bytes) return fail(failed, text_of(archive), fmt::format("{}: {}", text_of(archive), bytes.error()));
    // A table in an archive is held to the cap of a table on disk.
    const auto entries = formats::preset_import::read_zip(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()),
        {.entry_max = kCubeFileMaxBytes},
        [](std::string_view name) { return base::to_ascii_lower(name).ends_with(kCubeSuffix); });
    if (!entries)
        return fail(failed, text_of(archive), fmt::format("{}: {}", text_of(archive), entries.error()));
    for (const formats::preset_import::ZipEntry& e : *entries) {
        const fs::path name = e.name;
        const std::string folder = text_of(name.parent_path().filename());
        // In "Pack.zip", the entry "Film/warm.cube" gets the group "Film", while "warm.cube" at
        // the top level has no folder and takes "Pack". Text that is not UTF-8 is converted here,
        // where a file on disk would be refused.
        out.push_back({text_of(name.stem()),
                       base::utf8_lossy(
                           std::string_view(reinterpret_cast<const char*>(e.bytes.data()), e.bytes.size())),
                       folder.empty() ? text_of(archive.stem()) : folder, text_of(archive / name)});
    }
}

// A profile id of `slug` that neither the library's profiles nor those `adding` hold.
std::string unique_id(const Session& s, const std::vector<LutProfile>& adding, const std::string& slug) {
    // `adding` has to be searched as well, because the profiles of a running import reach the
    // preferences only at its end.
    const auto taken = [&](const std::string& id) {
        const auto is = [&](const LutProfile& p) { return p.id == id; };
        return std::any_of(s.prefs().lut_profiles.begin(), s.prefs().lut_profiles.end(), is) ||
               std::any_of(adding.begin(), adding.end(), is);
    };
    std::string id = fmt::format("{}{}", pipeline::lut::kPrefix, slug);
    // If the plain slug "film-warm" is taken, "film-warm-2" is tried, then "film-warm-3", until
    // one is free.
    for (std::uint64_t n = kFirstCounter; taken(id); ++n)
        id = fmt::format("{}{}-{}", pipeline::lut::kPrefix, slug, n);
    return id;
}

// The folder of kept copies: "Profiles" in the library folder, or the private temporary folder.
struct Storage {
    fs::path dir;
    bool library = false;
    fs::path file_of(std::string_view slug) const {
        // `slug` is the profile id without its prefix, counter included, so distinct ids give
        // distinct files.
        return dir / (library ? fmt::format("{}.cube", slug) : fmt::format("velmora-{}.cube", slug));
    }
};

// Called before any table is read, so a library folder that can't be written ends the import
// before it has changed any profile.
Expected<Storage> storage(const Session& s) {
    if (s.library_on_disk()) {
        auto library = s.library_dir_to_write();
        if (!library) return base::unexpected(bad(kImport, std::move(library.error())));
        const fs::path dir = *library / kProfilesDir;
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (ec) return base::unexpected(bad(kImport, fmt::format("{}: {}", text_of(dir), ec.message())));
        return Storage{dir, true};
    }
    auto dir = private_copy_dir();
    if (!dir) return base::unexpected(bad(kImport, dir.error()));
    return Storage{*dir, false};
}

// Runs in two passes: gather the text of every table, then parse, copy and register each one. Bad
// input is reported per item, but a failed copy or preferences write undoes the whole import.
CommandResult import(Session& s, const json::Value& params) {
    std::vector<std::string> paths;
    if (const json::Value* list = params.find("paths"); list && list->is_array())
        for (const json::Value& p : list->as_array())
            if (p.is_string()) paths.push_back(p.as_string());
    if (paths.empty()) return base::unexpected(bad(kImport, "no paths"));
    auto store = storage(s);
    if (!store) return base::unexpected(store.error());

    std::vector<Candidate> candidates;
    json::Array imported, failed;
    for (const std::string& text : paths) {
        const fs::path path = text;
        std::error_code ec;
        // Every path that yields no table is named, a path where nothing is as well.
        if (!exists_no_follow(path)) {
            fail(failed, text, fmt::format("{}: {}", text, std::generic_category().message(ENOENT)));
            continue;
        }
        // With the error code this doesn't throw; a path that can't be examined counts as no
        // directory, and the file branches below report why it can't be read.
        if (fs::is_directory(path, ec)) {
            gather_folder(path, candidates, failed);
        } else if (base::eq_ignore_ascii_case(path.extension().native(), ".zip")) {
            gather_zip(path, candidates, failed);
        } else if (auto table = utf8_file(path)) {
            // Any other file is tried as a table, whatever its extension; parsing decides later.
            candidates.push_back({text_of(path.stem()), std::move(*table), std::nullopt, text});
        } else {
            fail(failed, text, std::move(table.error()));
        }
    }

    // The profiles of this import: copied and registered, and the library's once its preferences hold
    // them; a refused write takes back their copies and their registration.
    std::vector<LutProfile> added;
    // Errors while removing are ignored, since the command is already returning the failure that
    // led here.
    const auto take_back = [&] {
        for (const LutProfile& p : added) {
            pipeline::lut::unregister(p.id);
            std::error_code ec;
            fs::remove(p.file, ec);
        }
    };
    for (Candidate& c : candidates) {
        // A table that doesn't parse is the fault of one file, so it gets a row and the loop goes
        // on.
        auto table = pipeline::Lut3d::parse_cube(c.text);
        if (!table) {
            json::Value row = json::Value::array();
            row.push_back(c.name);
            row.push_back(fmt::format("{}: {}", c.from, table.error()));
            failed.push_back(std::move(row));
            continue;
        }
        // A title made only of blanks counts as none, so "warm.cube" with such a title is named
        // "warm".
        const bool titled = table->title && !base::trim(*table->title).empty();
        const std::string name = titled ? *table->title : c.name;
        const std::string group =
            formats::preset_import::group_from_dir(c.group.value_or("")).value_or(std::string(kDefaultGroup));
        const std::string id =
            unique_id(s, added, vm::develop::presets::slug(fmt::format("{}-{}", group, name)));
        // The prefix is cut off the finished id, not taken from the slug, so the file name
        // includes any counter that `unique_id` added.
        const fs::path copy = store->file_of(std::string_view(id).substr(pipeline::lut::kPrefix.size()));
        // Keeps the text as it was gathered, because `register_all` parses this copy again. The
        // current profile is not in `added` yet, so `take_back` undoes only the earlier ones.
        if (auto w = catalog::safe_file::write_atomic(copy, c.text); !w) {
            take_back();
            return base::unexpected(bad(kImport, store->library
                                                     ? fmt::format("{}: {}", text_of(copy), w.error().message)
                                                     : w.error().message));
        }
        // The table is moved away here, so its title must have been read before this line.
        pipeline::lut::register_lut(id, std::make_shared<const pipeline::Lut3d>(std::move(*table)));
        // From here on `take_back` covers this profile, and `unique_id` sees its id as taken.
        added.push_back({id, name, group, text_of(copy)});
        json::Value row = json::Value::object();
        row.set("group", group);
        row.set("id", id);
        row.set("name", name);
        imported.push_back(std::move(row));
    }
    // One edit stores the whole import. `added` is copied, not moved, because `take_back` still
    // needs the ids and paths if the edit fails.
    auto saved = s.edit_prefs(
        [&](PrefsFile& p) { p.lut_profiles.insert(p.lut_profiles.end(), added.begin(), added.end()); });
    if (!saved) {
        take_back();
        return base::unexpected(saved.error());
    }
    json::Value out = json::Value::object();
    out.set("failed", std::move(failed));
    out.set("imported", std::move(imported));
    return out;
}

// Whether `file` names an entry of `folder` (components compared, no file-system access).
bool inside(const fs::path& file, const fs::path& folder) {
    // Normalizing first resolves "..": with the folder "/lib/Profiles", "/lib/Profiles/../x.cube"
    // becomes "/lib/x.cube" and is outside. Comparing whole components keeps
    // "/lib/ProfilesOld/a.cube" outside too, which a plain text prefix would let in.
    const fs::path f = file.lexically_normal(), d = folder.lexically_normal();
    auto fi = f.begin();
    for (auto di = d.begin(); di != d.end(); ++di, ++fi) {
        if (di->empty() && std::next(di) == d.end()) break;  // a trailing separator
        if (fi == f.end() || *fi != *di) return false;
    }
    // Something must be left after the folder's own components, so "/lib/Profiles" is not inside
    // itself.
    return fi != f.end();
}

CommandResult delete_imported(Session& s, const json::Value& params) {
    auto id = str_param(params, "id");
    if (!id) return base::unexpected(bad(kDelete, "missing id"));
    const auto& list = s.prefs().lut_profiles;
    const auto found =
        std::find_if(list.begin(), list.end(), [&](const LutProfile& p) { return p.id == *id; });
    if (found == list.end())
        return base::unexpected(bad(kDelete, fmt::format("no imported profile `{}`", *id)));
    // A copy, because the edit below erases the element that `found` points to, and the id and
    // path are needed afterwards.
    const LutProfile gone = *found;
    // The profile's copy and registration go once the preferences no longer hold it.
    auto saved = s.edit_prefs([&](PrefsFile& p) {
        std::erase_if(p.lut_profiles, [&](const LutProfile& l) { return l.id == gone.id; });
    });
    if (!saved) return base::unexpected(saved.error());
    // Only a copy in the library's own "Profiles" folder is deleted. A profile whose recorded file
    // lies elsewhere loses its entry and registration, but the file stays.
    if (s.library_on_disk() && inside(gone.file, OpenLibrary{s}.dir() / kProfilesDir)) {
        std::error_code ec;
        fs::remove(gone.file, ec);  // a copy that cannot be removed stays behind unused
    }
    // Comes after the saved edit, so a refused write leaves the profile registered and usable.
    pipeline::lut::unregister(gone.id);
    json::Value out = json::Value::object();
    out.set("deleted", gone.id);
    return out;
}

}  // namespace

std::vector<CommandSpec> specs() {
    CommandSpec remove =
        unlisted_spec(kDelete, "Delete Imported Profile", "{id: lut:\u2026}", &always, &delete_imported);
    remove.id_keys = kOwnIdKeys;  // a profile's id
    return {
        unlisted_spec(
            kImport, "Import Profiles",
            "{paths: [.cube file, folder or .zip]} \u2014 3D LUTs become creative profiles (Amount "
            "0\u2013200 %; "
            "rendered on the CPU) in the profile browser's groups (folder / zip name, else Imported) \u2192 "
            "{imported: [{id, name, group}], failed}",
            &always, &import),
        std::move(remove),
    };
}

// Makes the stored profiles available again under their saved ids. One whose copy can't be read or
// parsed is skipped silently and keeps its entry in the preferences.
void register_all(const Session& s) {
    for (const LutProfile& p : s.prefs().lut_profiles) {
        auto text = utf8_file(p.file);
        if (!text) continue;
        auto table = pipeline::Lut3d::parse_cube(*text);
        if (table)
            pipeline::lut::register_lut(p.id, std::make_shared<const pipeline::Lut3d>(std::move(*table)));
    }
}

bool cube_files(const fs::path& path) {
    return walk::is_cube_file(path);
}

// Creates one temporary folder per process on first use and returns the same one from then on; the
// lock keeps two threads from creating one each.
base::expected<fs::path, std::string> private_copy_dir() {
    static std::mutex mutex;
    static std::optional<fs::path> made;
    const std::lock_guard lock(mutex);
    if (made) return *made;
    // `mkdtemp` replaces the six X characters in place, so it needs a writable buffer, and
    // `pattern` holds the real path afterwards.
    std::string pattern = (fs::temp_directory_path() / "velmora-profiles-XXXXXX").string();
    // On failure `made` stays empty, so the next call tries again.
    if (::mkdtemp(pattern.data()) == nullptr) return base::unexpected(std::string(std::strerror(errno)));
    made = fs::path(pattern);
    return *made;
}

}  // namespace vm::engine::cmd::lut_profiles
