#pragma once
// Lists derived from the whole catalog, each kept behind a shared read-only handle with the change
// counter it was computed at, and computed again only when the counter moves. A caller keeps the
// handle it received for as long as it draws, even when the entry is replaced meanwhile.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace vm::catalog {
class Catalog;
struct DateGroup;
struct FolderNode;
struct KeywordNode;
}  // namespace vm::catalog

namespace vm::ui {

struct LibraryCounts {
    std::uint64_t total = 0;
    std::uint64_t picked = 0;
    std::uint64_t deleted = 0;
    bool operator==(const LibraryCounts&) const = default;
};

class Caches {
  public:
    LibraryCounts counts(const catalog::Catalog& catalog);
    std::shared_ptr<const std::vector<catalog::DateGroup>> date_groups(const catalog::Catalog& catalog);
    std::shared_ptr<const std::vector<catalog::FolderNode>> folder_tree(const catalog::Catalog& catalog);
    std::shared_ptr<const std::vector<catalog::KeywordNode>> keyword_tree(const catalog::Catalog& catalog);

    // How many times a list was computed, all entries together.
    std::uint64_t computations() const noexcept { return computations_; }

  private:
    template <typename T>
    struct Entry {
        std::optional<std::uint64_t> key;
        std::shared_ptr<const T> value;
    };
    template <typename T, typename F>
    std::shared_ptr<const T> get(Entry<T>& entry, std::uint64_t key, F&& compute);

    Entry<LibraryCounts> counts_;
    Entry<std::vector<catalog::DateGroup>> date_groups_;
    Entry<std::vector<catalog::FolderNode>> folder_tree_;
    Entry<std::vector<catalog::KeywordNode>> keyword_tree_;
    std::uint64_t computations_ = 0;
};

}  // namespace vm::ui
