#pragma once
// The session's catalog itself, for what changes it without a journaled change: handing out the
// identifiers of photos, albums and stacks a caller builds (the change that adds them then goes through
// Session::commit or apply_system), the records of photos an import made anew, and a catalog built in
// place before anything is saved (the demo library, a test's fixture). The session reads it
// (Session::catalog()).

#include <catalog/catalog.hpp>
#include <catalog/ids.hpp>
#include <engine/session/session.hpp>
#include <span>
#include <utility>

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
    // Runs `work` on the catalog itself: work that takes new identifiers while it plans a change, or builds
    // a catalog before anything is saved. Its result is the result.
    template <class Work>
    decltype(auto) in_place(Work&& work) const {
        return std::forward<Work>(work)(s_.catalog_);
    }
    // The catalog becomes `catalog`, built before anything is saved.
    void replace(catalog::Catalog catalog) const { s_.catalog_ = std::move(catalog); }

  private:
    S& s_;
};

}  // namespace vm::engine
