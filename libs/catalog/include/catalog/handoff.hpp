#pragma once
// A catalog handed to another thread: taken on the thread that owns the catalog at the cost of what
// changed since its last hand-off (the catalog's shared pieces, catalog/handoff_pieces.hpp, never
// changed once shared), and made into a whole catalog again on the thread that reads it.
//
//   auto handoff = std::make_shared<catalog::CatalogHandoff>(catalog::CatalogHandoff::of(catalog));
//   // on the other thread:
//   const catalog::Catalog copy = std::move(*handoff).whole();

#include <catalog/catalog.hpp>
#include <catalog/handoff_pieces.hpp>
#include <cstdint>

namespace vm::catalog {

class CatalogHandoff {
  public:
    static CatalogHandoff of(const Catalog& catalog);
    // The catalog as it was taken (its recent changes left out).
    Catalog whole() &&;

  private:
    HandoffPieces::Shared pieces_;
    std::uint64_t next_photo_ = 0;
    std::uint64_t next_album_ = 0;
    std::uint64_t next_stack_ = 0;
    std::uint64_t revision_ = 0;
};

}  // namespace vm::catalog
