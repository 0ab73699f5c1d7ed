/*
 * Handles exporting presets to one file and importing them from files or folders, and lists both
 * commands in a table. Export checks its target, picks the presets, makes the parent folder and
 * writes the file, in that order, so a refusal leaves the disk as it was. Import expands each path
 * into files and passes them to one `ImportCall`, which gathers the rows for the result. A file
 * that cannot be read becomes a row there and the rest go on; the session's presets are saved
 * once, after the last file.
 */
#include <fmt/format.h>

#include <base/read_capped.hpp>
#include <base/utf8.hpp>
#include <catalog/safe_file.hpp>
#include <engine/commands/presets/preset_files.hpp>
#include <engine/presets/preset_paths.hpp>
#include <engine/presets/preset_read.hpp>
#include <engine/read_capped.hpp>
#include <engine/session/session.hpp>
#include <filesystem>
#include <formats/foreign/file_name.hpp>
#include <formats/group_from_dir.hpp>
#include <formats/lua.hpp>
#include <formats/preset_file.hpp>
#include <formats/preset_import.hpp>
#include <span>

#include "preset_target.hpp"

namespace vm::engine::cmd::preset_files {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kExport = "preset.export";
constexpr std::string_view kImport = "preset.import";
// Holds its own dot, because export appends it to the path as plain text.
constexpr std::string_view kExtension = ".vmpreset";

// Elements that are not strings are dropped without an error, so the result can be shorter than
// the list, or empty.
std::vector<std::string> texts_of(const json::Value& list) {
    std::vector<std::string> out;
    for (const json::Value& v : list.as_array())
        if (v.is_string()) out.push_back(v.as_string());
    return out;
}

// No list and an empty list stay apart: a missing or non-array "ids" gives nullopt, while `[]`
// gives an empty vector.
std::optional<std::vector<std::string>> ids_param(const json::Value& params) {
    const json::Value* ids = params.find("ids");
    if (ids == nullptr || !ids->is_array()) return std::nullopt;
    return texts_of(*ids);
}

std::string path_text(const fs::path& p) {
    return base::utf8_lossy(p.native());
}

CommandResult export_presets(Session& s, const json::Value& params) {
    auto text = str_param(params, "path");
    if (!text || base::trim(*text).empty()) return base::unexpected(bad(kExport, "missing path"));
    fs::path path = *text;
    // Added only when the name has no extension at all: `looks` becomes `looks.vmpreset`, while
    // `looks.json` and `looks.v2` stay as given.
    if (!path.filename().has_extension()) path += kExtension;
    if (auto ok = check_preset_target(s, *text, path); !ok)
        return base::unexpected(EngineError::message(ok.error()));
    const auto chosen =
        formats::presets::export_selection(s.presets(), ids_param(params), str_param(params, "group"));
    // Stops before any folder is made, so an empty choice never replaces an existing file with one
    // that holds no presets.
    if (chosen.empty())
        return base::unexpected(bad(kExport, "no presets to export (create one first, or pass ids/group)"));
    // A bare file name has an empty parent and needs no folder. A folder that already exists is no
    // error for `create_directories`.
    if (const fs::path parent = path.parent_path(); !parent.empty()) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec)
            return base::unexpected(
                EngineError::message(fmt::format("{}: {}", path_text(parent), ec.message())));
    }
    const std::string file = formats::presets::to_vmpreset(chosen);
    // Written beside the target and renamed over it: an interrupted export leaves the old file whole.
    if (auto w = catalog::safe_file::write_atomic(path, file); !w)
        return base::unexpected(
            EngineError::message(fmt::format("{}: {}", path_text(path), w.error().message)));
    json::Value out = json::Value::object();
    out.set("count", chosen.size());
    // The path after the extension was added, which can differ from the one the caller gave.
    out.set("path", path_text(path));
    return out;
}

// The group a folder's layout gives a file found under it: the file's parent relative to the parent of
// the folder given (so that its first component is that folder's own name).
std::optional<std::string> folder_group(const fs::path& root, const fs::path& file) {
    // Works on the path text alone, without following links or touching the disk.
    fs::path folder = root.lexically_normal();
    if (!folder.has_filename()) folder = folder.parent_path();  // a path given with a final separator
    // With root `/p/Looks/` and file `/p/Looks/Film/a.xmp`, `folder` is `/p/Looks`, its parent is
    // `/p`, and `rel` becomes `Looks/Film`. A file directly in the root gives `Looks`.
    const fs::path rel = file.parent_path().lexically_normal().lexically_relative(folder.parent_path());
    // An empty result means the two paths cannot be related, such as one absolute and one
    // relative; a leading `..` means the file lies outside the folder. Neither yields a group.
    if (rel.empty() || *rel.begin() == "..") return std::nullopt;
    return formats::preset_import::group_from_dir(path_text(rel));
}

// The options and results of one import, shared by all its files; the arrays are moved into the
// command's result at the end.
struct ImportCall {
    // When set, replaces the group of every preset read, whatever its file or folder gave.
    std::optional<std::string> group;
    bool dry_run = false;
    json::Array imported;
    json::Array failed;
    // Counts presets, not files, and stays 0 in a dry run, since nothing is added then.
    std::uint64_t skipped = 0;

    // Each row is a pair, `[file, message]`.
    void fail(const std::string& file, std::string message) {
        json::Value row = json::Value::array();
        row.push_back(file);
        row.push_back(std::move(message));
        failed.push_back(std::move(row));
    }

    // Reads one file, which may hold several presets. A file that fails adds one row to `failed`
    // and none to `imported`.
    void read(Session& s, const std::string& file, std::optional<std::string> dir_group) {
        // The size is checked against the file kind's cap before anything is read.
        auto bytes = base::read_capped(file, preset_import::file_limit(file));
        if (!bytes) {
            // A Lua template over the cap is refused in the Lua reader's own words.
            const bool too_large = bytes.error().kind == base::ReadFailure::Kind::TooLarge ||
                                   bytes.error().kind == base::ReadFailure::Kind::Grew;
            if (too_large && formats::foreign::extension_lower(file) == "lrtemplate")
                return fail(file, std::string(formats::preset_import::kLuaTooLarge));
            return fail(file, bytes.error().text());
        }
        // Only a view of `bytes`, which must stay alive until the presets are read.
        const auto* data = reinterpret_cast<const std::uint8_t*>(bytes->data());
        auto records =
            formats::preset_import::read_presets(file, std::span(data, bytes->size()), std::move(dir_group));
        if (!records) return fail(file, std::move(records.error()));
        for (auto& record : *records) {
            vm::develop::Preset& p = record.preset;
            if (group) p.group = *group;
            // Copied before `p` is moved from below. In a dry run this id, as read from the file,
            // is the one reported.
            std::string id = p.id;
            const std::string name = p.name;
            const std::string preset_group = p.group;
            if (!dry_run) {
                // Added one at a time, so that an empty answer can be tied to this preset. If one
                // of three is not taken, `imported` gains two rows and `skipped` goes up by one.
                std::vector<vm::develop::Preset> one;
                one.push_back(std::move(p));
                auto added = s.add_presets(std::move(one));
                if (added.empty()) {
                    ++skipped;
                    continue;
                }
                // The session's id replaces the one read from the file, so the caller gets the id
                // the preset is kept under.
                id = std::move(added.front());
            }
            json::Value unmapped = json::Value::array();
            for (auto& u : record.unmapped) unmapped.push_back(std::move(u));
            json::Value entry = json::Value::object();
            entry.set("file", file);
            entry.set("group", preset_group);
            entry.set("id", std::move(id));
            entry.set("name", name);
            entry.set("unmapped", std::move(unmapped));
            imported.push_back(std::move(entry));
        }
    }
};

CommandResult import_presets(Session& s, const json::Value& params) {
    std::vector<std::string> paths;
    if (const json::Value* list = params.find("paths"); list && list->is_array()) paths = texts_of(*list);
    // Also reached when "paths" is no array or holds no strings.
    if (paths.empty()) return base::unexpected(bad(kImport, "no paths"));
    ImportCall call;
    if (auto group = str_param(params, "group")) {
        const std::string_view trimmed = base::trim(*group);
        // A blank group counts as not given, so the groups of the files and folders stand.
        if (!trimmed.empty()) call.group = std::string(trimmed);
    }
    const json::Value* dry = params.find("dryRun");
    // Only a JSON `true` makes a dry run; `1` or `"true"` imports for real.
    call.dry_run = dry != nullptr && dry->is_bool() && dry->as_bool();
    for (const std::string& path : paths) {
        std::error_code ec;
        // A path that cannot be examined counts as no folder and is still expanded, without a
        // folder group.
        const bool folder = fs::is_directory(fs::path(path), ec);
        // Expanded path by path, because the folder group is worked out against the very folder
        // the file came from.
        for (const std::string& file : presets::expand_preset_paths({path}))
            call.read(s, file, folder ? folder_group(path, file) : std::nullopt);
    }
    // The presets read are kept only when the library's presets file takes them.
    if (!call.dry_run)
        if (auto saved = s.save_presets(); !saved) return base::unexpected(std::move(saved.error()));
    // Returned even when every file failed; the caller has to look at `failed`.
    json::Value out = json::Value::object();
    out.set("failed", std::move(call.failed));
    out.set("imported", std::move(call.imported));
    out.set("skipped", call.skipped);
    return out;
}

// The ids of a command that lists presets under "ids".
constexpr IdKey kPresetListKeys[] = {{"ids", Names::own}};

// The row of a command whose "ids" name presets, not photos.
CommandSpec presets_listed(CommandSpec spec) {
    spec.id_keys = kPresetListKeys;
    return spec;
}

}  // namespace

// Only export is wrapped in `presets_listed`, since import takes paths and no "ids".
std::vector<CommandSpec> specs() {
    return {
        unlisted_spec(
            kImport, "Import Presets",
            "{paths: [file or folder], group?, dryRun?} \u2014 .vmpreset, XMP presets, .lrtemplate, photos "
            "carrying edits (DNG/JPEG/TIFF \"DNG presets\"), Luminar looks (.lmp, .mplumpack collections) "
            "and .zip bundles of these; folders give their name as group; crs: fields mapped per "
            "docs/xmp-interop.md \u2192 {imported: [{id,name,group,file,unmapped}], skipped, failed}",
            &always, &import_presets),
        presets_listed(unlisted_spec(
            kExport, "Export Presets",
            "{path, ids?: [presetId], group?: name} (default: all user presets) \u2192 {path, count}; writes "
            "a .vmpreset JSON file",
            &always, &export_presets)),
    };
}

}  // namespace vm::engine::cmd::preset_files
