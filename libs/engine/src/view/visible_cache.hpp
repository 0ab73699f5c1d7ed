// What the session keeps of its view between calls: the shown list with the key and catalog revision
// it was made for, the kept query answer it was arranged from, and the source's count without the
// user's filter.
#pragma once

#include <catalog/ids.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kept_list.hpp"

namespace vm::engine::view {

struct VisibleCache {
    // The shown list, for the view key (source, filter, sort, folders) at the catalog revision.
    std::string key;
    std::uint64_t revision = 0;
    std::shared_ptr<const std::vector<catalog::PhotoId>> shown;
    std::uint64_t generation = 0;
    // Whether `answer` holds the query answer the shown list was arranged from (a view whose order is
    // the query's own), which can follow a change; else every change makes the list again.
    bool kept = false;
    KeptList answer;
    // The number of photos of the query's answer before any arrangement.
    std::size_t answer_size = 0;

    // The source's count without the user's filter, for its own key at the revision.
    std::string total_key;
    std::uint64_t total_revision = 0;
    std::optional<std::size_t> total;
    bool total_kept = false;
    KeptList total_answer;
};

}  // namespace vm::engine::view
