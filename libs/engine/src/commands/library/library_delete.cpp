// Recently Deleted: moving photos there and back, and removing them from the catalog for good (no
// file on disk is touched).

#include <catalog/forget.hpp>
#include <engine/commands/library/library.hpp>
#include <engine/session/session.hpp>

#include "library_handlers.hpp"

namespace vm::engine::cmd::library {

namespace {

constexpr std::string_view kDeleteName = "photo.delete";

// Deleting and restoring differ only in the flag and the label. All photos go into one commit, so
// they change together or not at all.
CommandResult set_deleted(Session& s, const std::vector<catalog::PhotoId>& ids, std::string_view label,
                          bool deleted) {
    // An empty list skips the commit and still succeeds with 0. Otherwise the count is of the ids
    // given, including photos already in the wanted state.
    if (!ids.empty()) {
        catalog::Op::Batch batch;
        batch.ops.reserve(ids.size());
        for (auto id : ids) batch.ops.emplace_back(catalog::Op::SetDeleted{id, deleted});
        if (auto r = s.commit(label, catalog::Op{std::move(batch)}); !r) return base::unexpected(r.error());
    }
    return count_object("changed", ids.size());
}

CommandResult deleted_photos(Session& s, const std::vector<catalog::PhotoId>& ids) {
    auto out = set_deleted(s, ids, "Delete", true);
    // The selection moves on only after a successful commit, so a failed deletion leaves it alone.
    if (out) select_first_visible(s);
    return out;
}

}  // namespace

CommandResult delete_photos(Session& s, const json::Value& p) {
    return deleted_photos(s, s.targets(p));
}

CommandResult delete_photos(Session& s, const PhotoDelete& call) {
    json::Value form = json::Value::object();
    // Ids left out and an empty list stay distinct: the first writes no "ids" key, the second
    // writes an empty array.
    if (call.ids) {
        json::Value ids = json::Value::array();
        for (const catalog::PhotoId id : *call.ids) ids.push_back(id.value);
        form.set("ids", std::move(ids));
    }
    return run_typed(s, kDeleteName, std::move(form), [&call](Session& session) {
        return deleted_photos(session, typed_targets(session, call.ids));
    });
}

CommandResult restore(Session& s, const json::Value& p) {
    return set_deleted(s, s.targets(p), "Restore", false);
}

CommandResult empty_recently_deleted(Session& s, const json::Value&) {
    std::vector<catalog::PhotoId> ids;
    // The ids are gathered before the commit, which changes the catalog being walked here.
    for (const auto& [id, photo] : s.catalog().photos)
        if (photo->deleted) ids.push_back(id);
    if (ids.empty()) return count_object("deleted", 0);
    if (auto r = s.commit("Empty Recently Deleted", catalog::delete_photos_permanently_ops(s.catalog(), ids));
        !r)
        return base::unexpected(r.error());
    // Cleared because the selection could still name photos that have just left the catalog.
    s.select(Selection{});
    return count_object("deleted", ids.size());
}

CommandResult delete_permanently(Session& s, const json::Value& p) {
    auto ids = s.targets(p);
    // The operations are built from the catalog as it stands, for the targets given, whether or
    // not they are marked as deleted.
    if (auto r = s.commit("Delete Permanently", catalog::delete_photos_permanently_ops(s.catalog(), ids)); !r)
        return base::unexpected(r.error());
    s.select(Selection{});
    return count_object("deleted", ids.size());
}

}  // namespace vm::engine::cmd::library
