#pragma once
// The state of one catalog mapping, shared by its photo half and its collection half.

#include <catalog/model.hpp>
#include <catalog/op.hpp>
#include <cstdint>
#include <engine/lightroom/mapping.hpp>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace vm::engine::lightroom_catalog {

struct ApplyRun {
    Session& session;
    CatalogImport& catalog;
    ApplyContext& context;
    std::vector<std::string> warnings{};
    std::string now{};
    std::unordered_map<std::string, catalog::PhotoId> duplicate_index{};
    std::unordered_map<std::string, catalog::PhotoId> path_index{};
    std::unordered_map<std::int64_t, catalog::PhotoId> photo_ids{};
    std::unordered_map<catalog::PhotoId, catalog::Photo> run_photos{};
    std::vector<catalog::Op> ops{};
    std::vector<std::string> missing_list{};
    std::map<std::int64_t, std::vector<std::string>> unmapped{};
    std::uint64_t preserved = 0;
    std::unordered_map<std::int64_t, catalog::AlbumId> album_ids{};
};

// The photo half: every catalog photo mapped, masters before their copies.
Expected<void> map_photos(ApplyRun& run);
// The collection half: albums for collections, the one commit, the merged undo step and the result.
Expected<AppliedImport> map_collections_and_commit(ApplyRun& run);

}  // namespace vm::engine::lightroom_catalog
