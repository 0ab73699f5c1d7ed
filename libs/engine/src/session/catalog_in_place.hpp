#pragma once
// The session's catalog itself, for what changes it without a journaled change: handing out the
// identifiers of photos, albums and stacks a caller builds (the change that adds them then goes through
// Session::commit or apply_system), and a catalog built in place before anything is saved (the demo
// library, a test's fixture). Over a const session it only reads.

#include <catalog/catalog.hpp>
#include <engine/session/session.hpp>

#include "session/held_by.hpp"

namespace vm::engine {

template <class S>
class CatalogInPlace {
    static_assert(kIsSession<S>);

  public:
    explicit CatalogInPlace(S& session) : s_(session) {}

    HeldBy<S, catalog::Catalog>& catalog() const { return s_.catalog_; }

  private:
    S& s_;
};

}  // namespace vm::engine
