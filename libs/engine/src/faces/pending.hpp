// The photos that still need face work, as the face pump takes them: the priority of every photo of the
// catalog, kept from one refill to the next and worked out again only for a photo whose record, whose
// faces in the face index or whose search changed since. Another model, another searched-photos list, a
// face marked failed other than through `Index::fail` or a search that failed works them all out again.
#pragma once

#include <catalog/ids.hpp>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

namespace vm::catalog {
class Catalog;
struct Photo;
}  // namespace vm::catalog

namespace vm::engine::faces {

class Index;
class Scanned;

// Lower goes first.
enum Priority : std::uint8_t { kAskedFirst = 0, kNamedUnembedded = 1, kUnembedded = 2, kNeverSearched = 3 };

// The photo's priority when it is pending (never asked for first), else none: a face region lacking an
// embedding makes it 1 with a named face region and 2 without; no face region at all, and neither
// searched nor failed to search, makes it 3 when never-searched photos count.
std::optional<Priority> pending_priority(const catalog::Photo& photo, const Index& index,
                                         const Scanned& scanned,
                                         const std::unordered_set<catalog::PhotoId>& detect_failed,
                                         bool never_searched);

class PendingList {
  public:
    // The pending photos of the catalog, never-searched ones included, by priority and then id.
    std::vector<catalog::PhotoId> refresh(const catalog::Catalog& catalog, const Index& index,
                                          const Scanned& scanned,
                                          const std::unordered_set<catalog::PhotoId>& detect_failed);
    // Works the photo's priority out now (a result of it was just taken in), so that the next refresh
    // finds it done; nothing when the list is to be worked out whole anyway.
    void update(catalog::PhotoId photo, const catalog::Catalog& catalog, const Index& index,
                const Scanned& scanned, const std::unordered_set<catalog::PhotoId>& detect_failed);
    // Forgets every photo (and the records it holds).
    void clear();

  private:
    struct Seen {
        // Held so that the record never changes in place: another record is another photo state.
        std::shared_ptr<const catalog::Photo> photo;
        std::optional<Priority> priority;
        // The lengths of the index's and the list's change logs when it was worked out: later entries
        // for the photo make it out of date.
        std::size_t index_at = 0;
        std::size_t scanned_at = 0;
    };
    // Whether the priorities were worked out against this index and list, and no face was recorded
    // as failed, nor a photo's search, in a way the logs do not tell.
    bool current(const Index& index, const Scanned& scanned,
                 const std::unordered_set<catalog::PhotoId>& detect_failed) const;
    Seen work_out(std::shared_ptr<const catalog::Photo> photo, const Index& index, const Scanned& scanned,
                  const std::unordered_set<catalog::PhotoId>& detect_failed) const;

    std::map<catalog::PhotoId, Seen> seen_;
    std::optional<std::uint64_t> index_epoch_;
    std::optional<std::uint64_t> scanned_epoch_;
    // How far the logs were read, and the sizes of the failed sets then.
    std::size_t index_changed_at_ = 0;
    std::size_t scanned_added_at_ = 0;
    std::size_t failed_faces_ = 0;
    std::size_t failed_logged_ = 0;
    std::size_t detect_failed_ = 0;
};

}  // namespace vm::engine::faces
