#pragma once
// The import commands of the library area: the check of what an import is asked for (the import dialog
// hands its choices to it as they are), the reader of the parameters of "library.import" into it, the step
// that puts a committed batch into an album, and the listing of the folder that automatic import watches.

#include <catalog/ids.hpp>
#include <cstdint>
#include <engine/commands/command.hpp>
#include <engine/import/options.hpp>
#include <engine/import/report.hpp>
#include <engine/session/error.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vm::engine::cmd::library {

// What "library.import" was asked for.
struct ImportRequest {
    std::vector<std::string> paths;
    std::optional<catalog::AlbumId> album;
    std::optional<std::string> album_name;  // a new album, used only without `album`
    import::ImportOptions options;
};

// What an import is asked for, before it is checked against the library.
struct ImportAsk {
    std::vector<std::string> paths;
    import::ImportMode mode = import::ImportMode::Add;
    std::string preset;  // a develop preset's id; empty: none
    std::optional<catalog::AlbumId> album;
    std::optional<std::string> organize;  // a folder organisation's text (Organize::parse)
    std::string metadata_preset;          // a metadata preset's name; blank: none
    import::OnDeleted on_deleted = import::OnDeleted::Skip;
    std::vector<std::string> keywords;
    std::optional<std::string> destination;
    std::optional<std::string> rename;
    std::uint64_t rename_start = 1;
    bool dng = false;
    bool local = false;
    std::optional<std::string> album_name;  // a new album, used only without `album`

    friend bool operator==(const ImportAsk&, const ImportAsk&) = default;
};

// The request of `ask`: its preset, album, organisation and metadata preset checked against the library
// in that order; every error is the invalid-parameters error of "library.import". Nothing changes.
Expected<ImportRequest> import_request(const Session& session, ImportAsk ask);

// Reads the parameters of "library.import" as they are, unchecked against the library: an unknown "mode"
// or "onDeleted" word is the command's invalid-parameters error.
Expected<ImportAsk> import_ask(const json::Value& params);
// Reads the parameters of "library.import" in their fixed order ("mode", then the checks of
// import_request, then "onDeleted"); every error is that command's invalid-parameters error. Nothing
// changes.
Expected<ImportRequest> import_params(const Session& session, const json::Value& params);

// The report as JSON, after putting its imported and restored photos into the album (made first from
// `album_name` when no album is given); then "album" holds its id.
CommandResult import_batch_done(Session& session, import::ImportReport report,
                                std::optional<catalog::AlbumId> album, std::optional<std::string> album_name);

// One file of the watched folder: its path and its size in bytes.
using Listing = std::vector<std::pair<std::string, std::uint64_t>>;
// The regular files directly in the folder (links followed, names starting with "." left out), in
// the order the system lists them; "{folder}: {error}" when it cannot be read. Any thread.
base::expected<Listing, std::string> list_auto_import_folder(const std::string& folder);

}  // namespace vm::engine::cmd::library
