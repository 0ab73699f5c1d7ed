#pragma once
// A model list as a model tab keeps it: the kind's list with the generation and frame time it was read at.

#include <cstdint>
#include <json/value.hpp>

namespace vm::ui::panels::models {

struct ListCache {
    std::uint64_t generation = 0;
    double time = 0.0;
    json::Value list;
};

}  // namespace vm::ui::panels::models
