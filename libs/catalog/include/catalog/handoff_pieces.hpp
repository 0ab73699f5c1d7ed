// The catalog's maps held again in shared pieces, for hand-offs to other threads: the photo handles in
// pieces of about a thousand in id order, the albums, stacks, label names and browsed marks each as one
// shared map. A hand-off shares the pieces; a later change copies the one piece it touches (or the one
// map), so a hand-off costs what changed since the last one, not what the library holds.
//
// The pieces are made at the first hand-off and follow every change the catalog applies from then on;
// a catalog that is never handed off holds none. Only the thread that owns the catalog uses them. The
// tally of the photos' deleted and local marks (catalog/photo_tally.hpp) is made and kept with them.
#pragma once

#include <catalog/ids.hpp>
#include <catalog/json.hpp>
#include <catalog/photo_tally.hpp>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vm::catalog {

class Catalog;
struct Change;

// The album counts of one state of the catalog, shared by its hand-offs until the next change: the first
// read of them that works them out keeps them here, with the album map they were worked out from.
struct CountsMemo {
    std::mutex mutex;
    std::shared_ptr<const AlbumMap> albums;
    std::optional<AlbumCountList> counts;
};

class HandoffPieces {
  public:
    using Entry = std::pair<PhotoId, std::shared_ptr<const Photo>>;
    using Piece = std::vector<Entry>;  // ids ascending, never empty
    // A new piece is started after this many handles; a piece grown to twice this is split in two.
    static constexpr std::size_t kPieceSize = 1024;

    // What one hand-off takes: the shared pieces as they are now.
    struct Shared {
        std::vector<std::shared_ptr<const Piece>> photos;
        std::shared_ptr<const AlbumMap> albums;
        std::shared_ptr<const StackMap> stacks;
        std::shared_ptr<const LabelNames> label_names;
        std::shared_ptr<const std::map<std::string, std::string>> browsed;
        std::optional<std::uint64_t> shown;  // PhotoTally::shown, when the tally is kept
        std::shared_ptr<CountsMemo> counts;  // never null
    };

    // The pieces of the catalog as it is now; what they do not hold yet (the first hand-off, a map
    // changed since) is copied from it first.
    Shared share(const Catalog& catalog);
    // Follows a change the catalog applied (`Catalog::apply`), after it was made.
    void follow(const Change& change, const Catalog& catalog);
    // Drops everything, for a change that was not followed; the next hand-off copies the catalog again.
    void clear();
    // True when the pieces hold `record` as the handle of `id` in a piece no hand-off holds: the
    // catalog may then change the record in place when the pieces are its only other holder.
    bool holds_alone(PhotoId id, const Photo* record) const;
    // PhotoTally::shown of the catalog as it is now, when the pieces follow it and keep the tally.
    std::optional<std::uint64_t> shown(const Catalog& catalog) const;

  private:
    std::size_t piece_of(PhotoId id) const;
    Piece& own(std::size_t piece);
    void follow_photo(PhotoId id, const Catalog& catalog);
    void make_photo_pieces(const Catalog& catalog);

    // Whether the pieces hold the catalog's handles as it is now: false for a catalog filled or changed
    // without an operation.
    bool current(const Catalog& catalog) const;

    bool made_ = false;  // the photo pieces hold the catalog's handles
    std::size_t photo_count_ = 0;
    std::uint64_t revision_ = 0;  // the catalog's revision they last followed
    std::vector<std::shared_ptr<Piece>> photos_;
    std::optional<PhotoTally> tally_;  // of the photos the pieces hold, made with them
    std::shared_ptr<const AlbumMap> albums_;
    std::shared_ptr<const StackMap> stacks_;
    std::shared_ptr<const LabelNames> label_names_;
    std::shared_ptr<const std::map<std::string, std::string>> browsed_;
    std::shared_ptr<CountsMemo> counts_ = std::make_shared<CountsMemo>();  // a new one at every change
};

}  // namespace vm::catalog
