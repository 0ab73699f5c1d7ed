#pragma once
// The session's catalog itself, for what changes it without a journaled change: handing out the
// identifiers of photos, albums and stacks a caller builds (the change that adds them then goes through
// Session::commit or apply_system) or the changes they take part in, the records of photos an import made
// anew, and a catalog built in place before anything is saved (the demo library, a test's fixture). The
// session reads it (Session::catalog()).

#include <catalog/catalog.hpp>
#include <catalog/ids.hpp>
#include <catalog/op.hpp>
#include <catalog/stacks.hpp>
#include <engine/session/session.hpp>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "session/view_of.hpp"

namespace vm::engine {

template <class S>
class CatalogInPlace {
    static_assert(kIsSession<S> && !std::is_const_v<S>);

  public:
    explicit CatalogInPlace(S& session) : s_(session) {}

    catalog::PhotoId new_photo_id() const { return s_.catalog_.alloc_photo_id(); }
    catalog::AlbumId new_album_id() const { return s_.catalog_.alloc_album_id(); }
    catalog::StackId new_stack_id() const { return s_.catalog_.alloc_stack_id(); }
    // Makes the records of these photos again from the photos themselves.
    void remake_records(std::span<const catalog::PhotoId> ids) const { s_.catalog_.remake_records(ids); }
    // The changes that stack photos, planned against the catalog as it stands, their new stacks' ids
    // handed out (catalog::group_ops, group_each_ops, split_stack_ops); none is applied.
    std::optional<catalog::Op> plan_stack(catalog::PhotoId top, const std::vector<catalog::PhotoId>& others,
                                          bool collapsed) const {
        return catalog::group_ops(s_.catalog_, top, others, collapsed);
    }
    std::vector<catalog::Op> plan_stacks(const std::vector<std::vector<catalog::PhotoId>>& groups,
                                         bool collapsed) const {
        return catalog::group_each_ops(s_.catalog_, groups, collapsed);
    }
    std::optional<catalog::Op> plan_split(catalog::PhotoId photo) const {
        return catalog::split_stack_ops(s_.catalog_, photo);
    }
    // Applies the operations straight to the catalog, for a catalog built before anything is saved: no
    // undo step, nothing queued for the journal, and a refused operation is skipped.
    void build(std::vector<catalog::Op> ops) const {
        for (catalog::Op& op : ops) (void)s_.catalog_.apply(std::move(op));
    }
    // The catalog becomes `catalog`, built before anything is saved.
    void replace(catalog::Catalog catalog) const { s_.catalog_ = std::move(catalog); }

  private:
    S& s_;
};

}  // namespace vm::engine
