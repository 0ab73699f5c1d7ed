/*
 * Answers aspect ratio queries for lists of photos from a table indexed by photo id and kept
 * between calls. A query first tries to bring the table forward through the catalog's recent
 * changes, then rebuilds it, and falls back to asking the catalog directly when the ids are too
 * sparse. The stored revision marks the table as usable, so it is set only after the table matches
 * the catalog.
 */
#include <catalog/catalog.hpp>
#include <ui/views/grid/cell_ratios.hpp>
#include <ui/views/grid/layout.hpp>

namespace vm::ui::views::grid {
namespace {

float aspect_of(const catalog::Catalog& catalog, catalog::PhotoId id) {
    const auto photo = catalog.photo(id);
    return photo ? aspect(*photo) : kUnknownAspect;
}

}  // namespace

bool CellRatios::fill(const catalog::Catalog& catalog) {
    revision_.reset();
    by_id_.clear();
    // The last key serves as the largest id. With dense enough ids 2, 5 and 9 the table gets ten
    // slots, and those without a photo keep kUnknownAspect.
    const std::uint64_t largest = catalog.photos.empty() ? 0 : catalog.photos.rbegin()->first.value;
    // The table is by id while the ids are dense; sparser ids are looked up photo by photo.
    if (!catalog::ids_dense_enough(largest, catalog.photos.size())) return false;
    by_id_.assign(static_cast<std::size_t>(largest) + 1, kUnknownAspect);
    for (const auto& [id, photo] : catalog.photos)
        if (photo) by_id_[static_cast<std::size_t>(id.value)] = aspect(*photo);
    revision_ = catalog.revision;
    ++fills_;
    return true;
}

bool CellRatios::follow(const catalog::Catalog& catalog) {
    // Reads revision_ without a check, so it must be set before the call.
    if (*revision_ == catalog.revision) return true;
    const auto changes = catalog.recent.between(*revision_, catalog.revision);
    if (!changes) return false;
    for (const catalog::Change* c : *changes)
        for (const catalog::PhotoId id : c->photos) {
            const auto at = static_cast<std::size_t>(id.value);
            if (at >= by_id_.size()) {
                if (!catalog::ids_dense_enough(id.value, catalog.photos.size())) return false;
                by_id_.resize(at + 1, kUnknownAspect);
            }
            // The ratio comes from the catalog as it is now, so an id named by several changes
            // ends up right, and one with no photo any more becomes kUnknownAspect.
            by_id_[at] = aspect_of(catalog, id);
        }
    revision_ = catalog.revision;
    return true;
}

std::vector<float> CellRatios::of(std::span<const catalog::PhotoId> ids, const catalog::Catalog& catalog,
                                  std::uint64_t library) {
    // The order matters: follow needs a set revision, and a revision from another library says
    // nothing about this catalog.
    const bool current = revision_ && library_ == library && follow(catalog);
    library_ = library;
    if (!current && !fill(catalog)) return aspects(ids, catalog);
    std::vector<float> out;
    out.reserve(ids.size());
    for (const catalog::PhotoId id : ids) {
        const auto at = static_cast<std::size_t>(id.value);
        out.push_back(at < by_id_.size() ? by_id_[at] : kUnknownAspect);
    }
    return out;
}

}  // namespace vm::ui::views::grid
