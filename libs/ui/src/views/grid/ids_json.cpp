/*
 * Turns photo ids into a JSON array of their values, keeping the order given.
 */
#include "ids_json.hpp"

namespace vm::ui::views::grid {

json::Value ids_json(std::span<const catalog::PhotoId> ids) {
    json::Array out;
    out.reserve(ids.size());
    for (const catalog::PhotoId id : ids) out.emplace_back(id.value);
    return json::Value(std::move(out));
}

}  // namespace vm::ui::views::grid
