// The collection half of the catalog mapping: collections and collection sets as albums and folders,
// the one commit of every change of the run, the merged undo step and the import report.
#include <fmt/format.h>

#include <algorithm>
#include <engine/lightroom/mapping.hpp>
#include <engine/session/session.hpp>

#include "apply_run.hpp"
#include "session/catalog_in_place.hpp"

namespace vm::engine::lightroom_catalog {
namespace {

using catalog::AlbumId;
using catalog::PhotoId;

// Bounds the walk up the parents, so a chain that loops back on itself still ends.
constexpr std::size_t kMaxDepth = 64;

// Gives each non-system collection its album id before any operation is built, so that a child can
// name its parent. An id from an earlier import is reused only while its album still exists in the
// catalog; otherwise a new one is made and the index entry is overwritten.
void allocate_albums(ApplyRun& run) {
    const catalog::Catalog& cat = run.session.catalog();
    for (const auto& row : run.catalog.collections) {
        if (number_for_job(row, "systemOnly") != 0) continue;
        const std::int64_t id_local = number_for_job(row, "id_local");
        const std::string key = collection_key(run.catalog.source, id_local);
        AlbumId id;
        auto known = run.context.index.collections.find(key);
        if (known != run.context.index.collections.end() && cat.album(AlbumId(known->second)))
            id = AlbumId(known->second);
        else
            id = CatalogInPlace{run.session}.new_album_id();
        run.context.index.collections[key] = id.value;
        run.album_ids[id_local] = id;
    }
}

// Counts the steps to the top, where parent 0 means top level. With 5 at the top, 7 in 5 and 9 in
// 7, the depths are 0, 1 and 2. A parent id without a row of its own adds one step and ends the
// walk.
std::size_t depth_of(const CatalogRow& row, const std::unordered_map<std::int64_t, std::int64_t>& parents) {
    std::int64_t parent = number_for_job(row, "parent");
    std::size_t depth = 0;
    while (parent != 0 && depth < kMaxDepth) {
        ++depth;
        auto up = parents.find(parent);
        if (up == parents.end()) break;
        parent = up->second;
    }
    return depth;
}

// Keeps the order of `group` and drops members whose image has no entry in `photo_ids`.
std::vector<PhotoId> member_photos(const ApplyRun& run, const std::vector<const CatalogRow*>& group) {
    std::vector<PhotoId> photos;
    for (const CatalogRow* m : group)
        if (auto p = run.photo_ids.find(number_for_job(*m, "image")); p != run.photo_ids.end())
            photos.push_back(p->second);
    return photos;
}

// Turns the collection rows into operations appended to `run.ops`; nothing is applied here. The
// maps and lists hold pointers into `run.catalog`, so its rows must not be added or removed
// meanwhile.
void album_ops(ApplyRun& run) {
    std::unordered_map<std::int64_t, std::int64_t> parents;
    for (const auto& row : run.catalog.collections)
        parents[number_for_job(row, "id_local")] = number_for_job(row, "parent");
    std::unordered_map<std::int64_t, std::vector<const CatalogRow*>> groups;
    for (const auto& m : run.catalog.members) groups[number_for_job(m, "collection")].push_back(&m);
    for (auto& [collection, group] : groups)
        std::stable_sort(group.begin(), group.end(), [](const CatalogRow* a, const CatalogRow* b) {
            // Positions compare as text. One that isn't stored as text reads as empty and sorts
            // first, and the stable sort leaves equal positions in row order.
            return text(*a, "positionInCollection") < text(*b, "positionInCollection");
        });

    std::vector<std::pair<std::size_t, const CatalogRow*>> rows;
    rows.reserve(run.catalog.collections.size());
    // Sorting by depth puts the operation that adds a parent ahead of those for the albums inside
    // it.
    for (const auto& row : run.catalog.collections) rows.emplace_back(depth_of(row, parents), &row);
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });

    for (const auto& [depth, row] : rows) {
        const std::int64_t id_local = number_for_job(*row, "id_local");
        const auto mine = run.album_ids.find(id_local);
        // System collections received no id in `allocate_albums` and are passed over here. A child
        // of one finds no parent below and lands at the top level.
        if (mine == run.album_ids.end()) continue;
        std::optional<AlbumId> parent;
        if (auto p = run.album_ids.find(number_for_job(*row, "parent")); p != run.album_ids.end())
            parent = p->second;
        const std::string kind = text(*row, "creationId");
        // The kind is recognised by a substring of `creationId`. A folder gets no photos of its
        // own, while a smart collection becomes a plain album with its current members and a
        // warning.
        const bool folder = kind.find("group") != std::string::npos;
        const std::string name = text(*row, "name");
        if (kind.find("smart") != std::string::npos)
            run.warnings.push_back(
                fmt::format("{}: smart rules preserved in archive; imported current membership", name));
        std::vector<PhotoId> photos;
        if (!folder)
            if (auto g = groups.find(id_local); g != groups.end()) photos = member_photos(run, g->second);
        // The album exists from an earlier import. Its name, parent and present order are kept and
        // only unseen photos are appended: held [1, 2] with incoming [2, 3] gives [1, 2, 3]. One
        // that is now a folder or smart album is left as it is.
        if (const catalog::Album* held = run.session.catalog().album(mine->second)) {
            if (held->folder || held->smart) continue;
            std::vector<PhotoId> merged = held->photos;
            for (PhotoId id : photos)
                if (std::find(merged.begin(), merged.end(), id) == merged.end()) merged.push_back(id);
            run.ops.emplace_back(catalog::Op::SetAlbumPhotos{mine->second, std::move(merged)});
            continue;
        }
        catalog::Album album;
        album.id = mine->second;
        album.name = name;
        album.parent = parent;
        album.folder = folder;
        album.photos = std::move(photos);
        run.ops.emplace_back(catalog::Op::AddAlbum{std::move(album)});
    }
}

// Builds the report from the run's final state, so it has to come after the album ids and warnings
// are complete. `collections` counts folders as well as albums, and `archive` is null when no
// archive was made.
json::Value report_of(ApplyRun& run) {
    const auto& file_step = run.context.import_report;
    json::Value report = json::Value::object();
    report.set("archive", run.context.archive ? json::Value(run.context.archive->string()) : json::Value());
    report.set("collections", static_cast<std::uint64_t>(run.album_ids.size()));
    json::Array failed;
    // Each failure is written as a two-element array, [path, message].
    for (const auto& [path, message] : file_step.failed) {
        json::Array pair;
        pair.reserve(2);
        pair.emplace_back(path);
        pair.emplace_back(message);
        failed.emplace_back(std::move(pair));
    }
    report.set("failed", std::move(failed));
    report.set("imported", static_cast<std::uint64_t>(file_step.imported.size()));
    // Appended, then sorted once: a member at a time into the sorted object moves the members after it.
    json::Object mapping;
    mapping.reserve(run.photo_ids.size());
    // JSON keys are strings, so the numeric source ids are converted. `append` leaves the object
    // unsorted until `sort_unique` runs, which must happen before it goes into the report.
    for (const auto& [source_id, id] : run.photo_ids) mapping.append(std::to_string(source_id), id.value);
    mapping.sort_unique();
    report.set("mapping", json::Value(std::move(mapping)));
    json::Array missing(run.missing_list.begin(), run.missing_list.end());
    report.set("missing", std::move(missing));
    report.set("photos", static_cast<std::uint64_t>(run.photo_ids.size()));
    report.set("preservedExistingEdits", run.preserved);
    report.set("source", run.catalog.source);
    json::Object unmapped;
    for (const auto& [source_id, names] : run.unmapped)
        unmapped.append(std::to_string(source_id), json::Array(names.begin(), names.end()));
    unmapped.sort_unique();
    report.set("unmapped", json::Value(std::move(unmapped)));
    report.set("warnings", json::Array(run.warnings.begin(), run.warnings.end()));
    return report;
}

}  // namespace

// This key links a collection to its album across imports. Changing its format would make the
// stored index entries miss, and a repeated import would then create second albums.
std::string collection_key(std::string_view source, std::int64_t id) {
    return fmt::format("{}:{}", normalised(source), id);
}

// Ids come first, then operations, then a single commit that also takes whatever was already
// waiting in `run.ops`. A failed commit returns its error before the undo merge and the report.
Expected<AppliedImport> map_collections_and_commit(ApplyRun& run) {
    allocate_albums(run);
    album_ops(run);
    if (!run.ops.empty()) {
        // The operations are moved out, so `run.ops` must not be read after this.
        auto committed = run.session.commit(kImportLabel, catalog::Op::Batch{std::move(run.ops)});
        if (!committed) return base::unexpected(std::move(committed.error()));
    }
    const std::size_t now_len = run.session.undo().size();
    // The steps added since `undo_len` was noted become one: 10 then and 13 now merges 3. The
    // comparison keeps the unsigned subtraction from wrapping if the undo list has become shorter.
    const std::size_t n = now_len > run.context.undo_len ? now_len - run.context.undo_len : 0;
    run.session.merge_undo(n, kImportLabel);
    AppliedImport out;
    out.report = report_of(run);
    out.photos = run.context.index.photos;
    out.collections = run.context.index.collections;
    return out;
}

}  // namespace vm::engine::lightroom_catalog
