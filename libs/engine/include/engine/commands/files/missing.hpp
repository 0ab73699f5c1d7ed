#pragma once
// Missing originals: "library.missing" lists the photos whose file is not where the library expects it,
// "photo.relink" points one photo at a file the user located, and "library.findMissing" searches a folder
// for the files of every missing photo and relinks them in one undo step. No file is ever moved, copied
// or renamed; undoing a relink only points the photo back at its previous path.
//
// The search is split so that the slow part can run away from the UI thread:
//
//   auto found = cmd::missing::find_candidates(session.catalog());            // UI thread
//   auto plan = cmd::missing::plan_find_missing(found, "/Volumes/Photos");  // any thread
//   auto result = cmd::missing::commit_find(session, *plan);                // UI thread, re-checked
//
// Photos taken into account: those with a file source that are neither in Recently Deleted nor
// browsed-only. A photo is missing when the metadata of its recorded path cannot be read (links followed).

#include <base/expected.hpp>
#include <catalog/ids.hpp>
#include <catalog/op.hpp>
#include <cstdint>
#include <engine/commands/command.hpp>
#include <engine/commands/files/missing_rows.hpp>
#include <engine/session/error.hpp>
#include <functional>
#include <json/value.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vm::catalog {
class Catalog;
}

namespace vm::engine::cmd::missing {

// One photo a search may relink.
struct FindCandidate {
    std::string path;                 // the recorded path
    std::optional<std::string> hash;  // the content hash up to its first colon; none when absent or empty
    catalog::PhotoId id;
    std::uint64_t size = 0;  // the recorded file size; 0: unknown
};

// The outcome of a search and the input of its commit.
struct FindPlan {
    std::vector<FoundFile> found;
    std::vector<AmbiguousFile> ambiguous;
    std::uint64_t missing = 0;  // missing photos that stay missing, the ambiguous ones included

    // {"found": [...], "missing": n, "ambiguous": [...]}
    json::Value to_json() const;
    // Lenient, element by element: malformed elements are dropped, a malformed count is 0.
    static FindPlan from_json(const json::Value& value);
};

using Exists = std::function<bool(const std::string& path)>;

// The three command records.
std::vector<CommandSpec> specs();

// (id, recorded path) of every photo taken into account whose file fails the existence test, in id order.
// The test is called from several threads at once.
std::vector<std::pair<catalog::PhotoId, std::string>> missing(const catalog::Catalog& catalog);
std::vector<std::pair<catalog::PhotoId, std::string>> missing_with(const catalog::Catalog& catalog,
                                                                   const Exists& exists);
// The recorded paths of every photo taken into account, in id order.
std::vector<std::string> candidates(const catalog::Catalog& catalog);
std::vector<FindCandidate> find_candidates(const catalog::Catalog& catalog);

// The search of `folder` for the missing candidates; reads only the file system and its arguments.
// Fails with "{folder}: not a folder".
base::expected<FindPlan, std::string> plan_find_missing(const std::vector<FindCandidate>& candidates,
                                                        const std::string& folder);

// Commits a plan against the catalog as it is now; answers the plan that was kept, as JSON.
Expected<json::Value> commit_find(Session& session, const FindPlan& plan);

// Points the photo at `path` (the file name is the path's last component); keeps the recorded format.
catalog::Op relink_op(catalog::PhotoId id, const std::string& path);

// The keyed content hash of the file's bytes as 32 hexadecimal digits, read in blocks; none when the
// file cannot be read.
std::optional<std::string> file_hash(const std::string& path);

}  // namespace vm::engine::cmd::missing
