#pragma once
// The chips that describe an active library filter, one per condition, each with the change to the
// filter that removes it.

#include <catalog/filter.hpp>
#include <json/value.hpp>
#include <string>
#include <vector>

namespace vm::catalog {
class Catalog;
}

namespace vm::engine {

struct FilterChip {
    std::string label;  // English
    json::Value patch;  // filter keys and the values that switch the condition off
};

namespace view {
// In a fixed order of conditions; empty for the default filter. The catalog names the colour labels.
std::vector<FilterChip> filter_chips(const catalog::Filter& filter, const catalog::Catalog& catalog);
}  // namespace view

}  // namespace vm::engine
