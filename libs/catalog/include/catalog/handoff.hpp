#pragma once
// A catalog handed to another thread: taken on the thread that owns the catalog at the cost of what
// changed since its last hand-off (the catalog's shared pieces, catalog/handoff_pieces.hpp, never
// changed once shared), and made into a whole catalog again on the thread that reads it.
//
//   auto handoff = std::make_shared<catalog::CatalogHandoff>(catalog::CatalogHandoff::of(catalog));
//   // on the other thread:
//   const catalog::Catalog copy = std::move(*handoff).whole();
//   // or, for a read that only looks photos up and walks them (catalog::album_counts):
//   const catalog::HandedCatalog handed = std::move(*handoff).in_place();

#include <catalog/catalog.hpp>
#include <catalog/handoff_pieces.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace vm::catalog {

// The catalog as it was taken, its maps left in the hand-off's pieces (none is copied): `rest` holds the
// counters and the label names, and its other maps are empty.
struct HandedCatalog {
    Catalog rest;
    std::vector<std::shared_ptr<const HandoffPieces::Piece>> photos;  // in id order
    // Never null.
    std::shared_ptr<const AlbumMap> albums;
    std::shared_ptr<const StackMap> stacks;
    std::shared_ptr<const std::map<std::string, std::string>> browsed;
    std::size_t photo_count = 0;
    std::optional<std::uint64_t> shown;  // the photos neither deleted nor local, when the tally is kept
    std::shared_ptr<CountsMemo> counts;  // of the state taken; never null
};

class CatalogHandoff {
  public:
    static CatalogHandoff of(const Catalog& catalog);
    // The catalog as it was taken (its recent changes left out).
    Catalog whole() &&;
    // The same, the photo handles and the other maps read where they lie.
    HandedCatalog in_place() &&;

  private:
    // The counters and the label names, into `c`; the pieces are dropped.
    void take_rest(Catalog& c);

    HandoffPieces::Shared pieces_;
    std::uint64_t next_photo_ = 0;
    std::uint64_t next_album_ = 0;
    std::uint64_t next_stack_ = 0;
    std::uint64_t revision_ = 0;
};

}  // namespace vm::catalog
