#pragma once
// Each photo's cell ratio (its aspect) as the grid lays it out, kept by photo id between frames and brought
// up to date by the photos the catalog's recent changes touched: a new visible list (another sort or filter,
// a rating that moved a photo) takes its photos' aspects from the table instead of looking up every record
// again.

#include <catalog/ids.hpp>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vm::catalog {
class Catalog;
}

namespace vm::ui::views::grid {

class CellRatios {
  public:
    // The aspect of each of `ids` in order, as `aspects` gives it, for the catalog of the library load
    // `library` (Session::library_gen) as it is now.
    std::vector<float> of(std::span<const catalog::PhotoId> ids, const catalog::Catalog& catalog,
                          std::uint64_t library);
    // How many times the table was filled from every photo (a test's view of its work).
    std::uint64_t fills() const noexcept { return fills_; }

  private:
    // Every photo's aspect; false when the ids are too sparse for a table by id.
    bool fill(const catalog::Catalog& catalog);
    // The photos the changes since the table's revision touched; false when a change is no longer kept.
    bool follow(const catalog::Catalog& catalog);

    std::vector<float> by_id_;  // kUnknownAspect where the catalog holds no photo
    std::uint64_t library_ = 0;
    std::optional<std::uint64_t> revision_;  // none: the table is not filled
    std::uint64_t fills_ = 0;
};

}  // namespace vm::ui::views::grid
