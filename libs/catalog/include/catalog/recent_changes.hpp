// The changes of the latest successful applies, for caches that follow a change instead of starting
// over: the photo records each one added, changed or removed, and the other parts of the catalog it
// touched. Read from the inverse of an operation, which names the same things as the operation.
#pragma once

#include <catalog/ids.hpp>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace vm::catalog {

struct Op;

struct Change {
    std::uint64_t revision = 0;   // the catalog's revision once the operation was applied
    std::vector<PhotoId> photos;  // photo records added, changed or removed; repeats possible
    bool albums = false;          // an album added, removed, renamed, moved, reordered or refilled
    bool stacks = false;
    bool label_names = false;
    bool browsed = false;
};

// What applying an operation changed, found from the operation's inverse; the revision is left at 0.
Change change_of(const Op& inverse);

class RecentChanges {
  public:
    // How many of the latest changes are kept; an older one is dropped.
    static constexpr std::size_t kKept = 64;

    void add(Change change);
    // The changes that raised the revision from `from` to `to`, oldest first, when every one of them is
    // kept; none when one is not (or `to` is below `from`). Valid until the next add.
    std::optional<std::vector<const Change*>> between(std::uint64_t from, std::uint64_t to) const;

  private:
    std::deque<Change> kept_;
};

}  // namespace vm::catalog
