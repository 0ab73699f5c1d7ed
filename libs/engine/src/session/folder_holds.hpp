// Whether a chosen library folder still holds photos: the view falls back to the whole library when it
// does not.
#pragma once

#include <catalog/filter.hpp>
#include <catalog/query.hpp>
#include <catalog/sort.hpp>
#include <optional>
#include <string>

namespace vm::engine {

// False when no folder is set or no photo of the catalog lies under it.
inline bool folder_holds_photos(const catalog::Catalog& catalog, const std::optional<std::string>& folder) {
    if (!folder) return false;
    catalog::Filter only;
    only.library_folder = folder;
    return !catalog::query_photos(catalog, only, catalog::Sort{}).empty();
}

}  // namespace vm::engine
