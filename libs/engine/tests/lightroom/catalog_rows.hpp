#pragma once
// A catalog row made in memory from (column, cell) pairs, in the column order the reader gives.

#include <algorithm>
#include <engine/lightroom/catalog.hpp>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vm::engine::lightroom_test {

inline lightroom_catalog::CatalogRow make_row(
    std::vector<std::pair<std::string, lightroom_catalog::Cell>> cells) {
    std::sort(cells.begin(), cells.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> names;
    lightroom_catalog::CatalogRow row;
    for (auto& [name, cell] : cells) {
        names.push_back(name);
        row.cells.emplace_back(std::move(cell));
    }
    row.names = std::make_shared<const std::vector<std::string>>(std::move(names));
    return row;
}

}  // namespace vm::engine::lightroom_test
