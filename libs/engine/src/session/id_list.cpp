#include "engine/id_list.hpp"

#include <unordered_set>

namespace vm::engine {

void drop_repeats(std::vector<catalog::PhotoId>& ids) {
    std::unordered_set<std::uint64_t> seen;
    seen.reserve(ids.size());
    std::size_t kept = 0;
    for (const catalog::PhotoId id : ids)
        if (seen.insert(id.value).second) ids[kept++] = id;
    ids.resize(kept);
}

}  // namespace vm::engine
