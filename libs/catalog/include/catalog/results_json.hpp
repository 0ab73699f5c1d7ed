// Query results as JSON value trees for the engine's commands: the date groups of the catalog, the
// date runs of the photo grid, and the folder and keyword trees. Keys are inserted in each record's
// member order; a value tree prints them sorted. Counts, positions and sizes are integers; lists are
// arrays, [] when empty; a leaf has "children": [].
#pragma once

#include <catalog/date_groups.hpp>
#include <catalog/folder_tree.hpp>
#include <catalog/keywords.hpp>
#include <json/value.hpp>
#include <vector>

namespace vm::catalog {

// [{"year", "count", "months": [["2024-05", 3], ...], "days": [["2024-05-17", 1], ...]}, ...]
json::Value to_value(const std::vector<DateGroup>& groups);
// [{"key", "label", "start", "count"}, ...]
json::Value to_value(const std::vector<DateRun>& runs);
// [{"name", "path", "count", "own", "volume", "selectable", "children": [...]}, ...], depth first
json::Value to_value(const std::vector<FolderNode>& nodes);
// [{"name", "path", "count", "children": [...]}, ...], depth first
json::Value to_value(const std::vector<KeywordNode>& nodes);

}  // namespace vm::catalog
