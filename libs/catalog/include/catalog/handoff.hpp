#pragma once
// A catalog handed to another thread: taken on the thread that owns the catalog at the cost of its
// photo handles (shared records, never changed once shared) and a copy of the rest, and made into a
// whole catalog again on the thread that reads it.
//
//   auto handoff = std::make_shared<catalog::CatalogHandoff>(catalog::CatalogHandoff::of(catalog));
//   // on the other thread:
//   const catalog::Catalog copy = std::move(*handoff).whole();

#include <catalog/catalog.hpp>
#include <memory>
#include <utility>
#include <vector>

namespace vm::catalog {

class CatalogHandoff {
  public:
    static CatalogHandoff of(const Catalog& catalog);
    // The catalog as it was taken (its recent changes left out).
    Catalog whole() &&;

  private:
    std::vector<std::pair<PhotoId, std::shared_ptr<const Photo>>> photos_;
    Catalog rest_;
};

}  // namespace vm::catalog
