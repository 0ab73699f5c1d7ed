#pragma once
// The session's catalog itself, for what changes it without a journaled change: handing out the
// identifiers of photos, albums and stacks a caller builds (the change that adds them then goes through
// Session::commit or apply_system), and a catalog built in place before anything is saved (the demo
// library, a test's fixture).

#include <catalog/catalog.hpp>
#include <engine/session.hpp>

namespace vm::engine {

class CatalogInPlace {
  public:
    explicit CatalogInPlace(Session& session) : s_(session) {}

    catalog::Catalog& catalog() { return s_.catalog_; }

  private:
    Session& s_;
};

}  // namespace vm::engine
