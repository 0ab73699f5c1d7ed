// Recently Deleted: moving photos there and back, and removing them from the catalog for good (no
// file on disk is touched).

#include <catalog/forget.hpp>
#include <engine/commands/library/library.hpp>
#include <engine/session/session.hpp>

#include "library_handlers.hpp"

namespace vm::engine::cmd::library {

namespace {

CommandResult set_deleted(Session& s, const json::Value& p, std::string_view label, bool deleted) {
    auto ids = s.targets(p);
    if (!ids.empty()) {
        catalog::Op::Batch batch;
        batch.ops.reserve(ids.size());
        for (auto id : ids) batch.ops.emplace_back(catalog::Op::SetDeleted{id, deleted});
        if (auto r = s.commit(label, catalog::Op{std::move(batch)}); !r) return base::unexpected(r.error());
    }
    return count_object("changed", ids.size());
}

}  // namespace

CommandResult delete_photos(Session& s, const json::Value& p) {
    auto out = set_deleted(s, p, "Delete", true);
    if (out) select_first_visible(s);
    return out;
}

CommandResult restore(Session& s, const json::Value& p) {
    return set_deleted(s, p, "Restore", false);
}

CommandResult empty_recently_deleted(Session& s, const json::Value&) {
    std::vector<catalog::PhotoId> ids;
    for (const auto& [id, photo] : s.catalog().photos)
        if (photo->deleted) ids.push_back(id);
    if (ids.empty()) return count_object("deleted", 0);
    if (auto r = s.commit("Empty Recently Deleted", catalog::delete_photos_permanently_ops(s.catalog(), ids));
        !r)
        return base::unexpected(r.error());
    s.select(Selection{});
    return count_object("deleted", ids.size());
}

CommandResult delete_permanently(Session& s, const json::Value& p) {
    auto ids = s.targets(p);
    if (auto r = s.commit("Delete Permanently", catalog::delete_photos_permanently_ops(s.catalog(), ids)); !r)
        return base::unexpected(r.error());
    s.select(Selection{});
    return count_object("deleted", ids.size());
}

}  // namespace vm::engine::cmd::library
