#pragma once
// A read catalog turned into library records: each catalog photo found among the library's photos (by
// an earlier import, by its path, as a duplicate of another file) or made anew, virtual copies cloned
// from their masters, ratings, flags, labels, capture times, keywords, XMP and develop settings
// carried over, collections made albums and folders of albums, all committed as one undo step
// together with the file step before it.
//
//   auto applied = lightroom_catalog::apply_prepared(session, std::move(catalog), context);

#include <atomic>
#include <catalog/ids.hpp>
#include <cstdint>
#include <engine/import/report.hpp>
#include <engine/lightroom/catalog.hpp>
#include <engine/lightroom/index.hpp>
#include <engine/session/error.hpp>
#include <filesystem>
#include <json/value.hpp>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace vm::engine {
class Session;
}

namespace vm::engine::lightroom_catalog {

inline constexpr std::string_view kImportLabel = "Import Lightroom Catalog";
// The name of the develop change of a photo the library held already.
inline constexpr std::string_view kDevelopLabel = "Lightroom catalog";

struct ApplyContext {
    import::ImportReport import_report;              // the file step that ran just before
    std::optional<std::filesystem::path> archive;    // this import's source archive
    ImportIndex& index;                              // earlier imports; updated in place
    const std::unordered_set<std::string>& missing;  // normalised paths of absent originals
    std::uint64_t undo_len = 0;                      // undo steps before the file step
    bool update_existing = false;                    // catalog settings replace edited photos' settings
};

struct AppliedImport {
    json::Value report;
    std::map<std::string, std::uint64_t> photos;
    std::map<std::string, std::uint64_t> collections;
};

Expected<AppliedImport> apply_prepared(Session& session, CatalogImport catalog, ApplyContext context);

// Translates every photo's develop settings ahead, in parallel, for the kind and size its new library
// photo would have (`CatalogPhoto::translated`), so that the commit only applies them. Stops early,
// leaving the rest untranslated, once `cancel` is set.
void translate_ahead(CatalogImport& catalog, const std::atomic<bool>& cancel);

// The path with every backslash replaced by a slash: how paths are compared.
std::string normalised(std::string_view path);
// A photo whose "masterImage" is a number other than 0.
bool is_virtual_copy(const CatalogPhoto& photo);
// A collection's key in the import index: "{source with / for \}:{id_local}".
std::string collection_key(std::string_view source, std::int64_t id);

}  // namespace vm::engine::lightroom_catalog
