// The shared pieces of a catalog for its hand-offs, and how they follow its changes.
#include <algorithm>
#include <catalog/catalog.hpp>
#include <catalog/handoff_pieces.hpp>
#include <catalog/recent_changes.hpp>

#include "sole_holder.hpp"

namespace vm::catalog {

namespace {

bool entry_before(const HandoffPieces::Entry& e, PhotoId id) {
    return e.first < id;
}

// The shared copy of one of the catalog's other maps, copied again when it is missing or when the
// catalog's map was changed without an operation (its size differs).
template <class Map>
const std::shared_ptr<const Map>& shared_map(std::shared_ptr<const Map>& held, const Map& now) {
    // A change that keeps the size is not seen here; for those, follow() must have dropped the
    // held copy.
    if (!held || held->size() != now.size()) held = std::make_shared<const Map>(now);
    return held;
}

}  // namespace

HandoffPieces::Shared HandoffPieces::share(const Catalog& catalog) {
    // A catalog filled or changed without an operation (storage, tests) is taken again whole.
    if (!current(catalog)) make_photo_pieces(catalog);
    Shared out;
    // Copies pointers, not entries. The pieces are then shared with the hand-off, which is why
    // later changes go through own().
    out.photos.assign(photos_.begin(), photos_.end());
    out.albums = shared_map(albums_, catalog.albums);
    out.stacks = shared_map(stacks_, catalog.stacks);
    out.label_names = shared_map(label_names_, catalog.label_names);
    out.browsed = shared_map(browsed_, catalog.browsed);
    if (tally_) out.shown = tally_->shown();
    out.counts = counts_;
    return out;
}

// Both checks are needed: the size catches photos added or removed without a new revision. A false
// result makes share() build the pieces again.
bool HandoffPieces::current(const Catalog& catalog) const {
    return made_ && revision_ == catalog.revision && photo_count_ == catalog.photos.size();
}

std::optional<std::uint64_t> HandoffPieces::shown(const Catalog& catalog) const {
    if (!current(catalog) || !tally_) return std::nullopt;
    return tally_->shown();
}

void HandoffPieces::make_photo_pieces(const Catalog& catalog) {
    // Replaced and not cleared, because earlier hand-offs still hold the old memo and their photos
    // have not changed.
    counts_ = std::make_shared<CountsMemo>();
    photos_.clear();
    photos_.reserve(catalog.photos.size() / kPieceSize + 1);
    std::shared_ptr<Piece> piece;
    for (const auto& [id, photo] : catalog.photos) {
        if (!piece || piece->size() == kPieceSize) {
            piece = std::make_shared<Piece>();
            piece->reserve(kPieceSize);
            photos_.push_back(piece);
        }
        piece->emplace_back(id, photo);
    }
    tally_ = PhotoTally::of(catalog.photos);
    photo_count_ = catalog.photos.size();
    revision_ = catalog.revision;
    made_ = true;
}

// Must run after the change is in the catalog, since records, sizes and revision are read from
// there. Changed maps are only dropped here and copied again at the next share(). Before the first
// share() there are no pieces to follow, and that call builds them whole.
void HandoffPieces::follow(const Change& change, const Catalog& catalog) {
    counts_ = std::make_shared<CountsMemo>();
    if (change.albums) albums_.reset();
    if (change.stacks) stacks_.reset();
    if (change.label_names) label_names_.reset();
    if (change.browsed) browsed_.reset();
    if (!made_) return;
    for (const PhotoId id : change.photos) {
        follow_photo(id, catalog);
        const auto now = catalog.photos.find(id);
        const Photo* record = now == catalog.photos.end() ? nullptr : now->second.get();
        // A tally that can't follow a change is dropped. shown() then gives nothing until
        // make_photo_pieces counts again, while the pieces themselves stay current.
        if (tally_ && !tally_->follow(id, record, catalog.photos.size())) tally_.reset();
    }
    revision_ = catalog.revision;
}

void HandoffPieces::clear() {
    *this = HandoffPieces{};
}

// Pieces are never empty, so back() is valid. With last ids 10, 20 and 30, id 15 gives piece 1 and
// id 35 gives piece 2. With no pieces the result is 0, which is no valid index, so callers check
// for that first.
std::size_t HandoffPieces::piece_of(PhotoId id) const {
    // The first piece whose last id is not below `id`; past the last id, the last piece.
    const auto it =
        std::partition_point(photos_.begin(), photos_.end(),
                             [id](const std::shared_ptr<Piece>& p) { return p->back().first < id; });
    const auto at = static_cast<std::size_t>(it - photos_.begin());
    return at == photos_.size() && at > 0 ? at - 1 : at;
}

// Copies the piece first when a hand-off shares it, so what was handed out never changes. The copy
// has the same entries, so positions found before stay valid, but references into the old piece
// may not.
HandoffPieces::Piece& HandoffPieces::own(std::size_t piece) {
    std::shared_ptr<Piece>& held = photos_[piece];
    if (!detail::sole_holder(held)) held = std::make_shared<Piece>(*held);
    return *held;
}

void HandoffPieces::follow_photo(PhotoId id, const Catalog& catalog) {
    const auto now = catalog.photos.find(id);
    const std::shared_ptr<const Photo>* record = now == catalog.photos.end() ? nullptr : &now->second;
    if (photos_.empty()) {
        if (record == nullptr) return;
        photos_.push_back(std::make_shared<Piece>(Piece{Entry{id, *record}}));
        ++photo_count_;
        return;
    }
    const std::size_t p = piece_of(id);
    // Not to be used after own(p), which may let go of this piece.
    const Piece& seen = *photos_[p];
    const auto pos =
        static_cast<std::size_t>(std::lower_bound(seen.begin(), seen.end(), id, entry_before) - seen.begin());
    const bool held = pos < seen.size() && seen[pos].first == id;
    if (held && record != nullptr) {
        // Compares pointers, so an unchanged record does not cost a copy of a shared piece.
        if (seen[pos].second == *record) return;  // changed in place, or not at all
        own(p)[pos].second = *record;
    } else if (held) {
        Piece& piece = own(p);
        piece.erase(piece.begin() + static_cast<std::ptrdiff_t>(pos));
        // An empty piece would break the back() call in piece_of.
        if (piece.empty()) photos_.erase(photos_.begin() + static_cast<std::ptrdiff_t>(p));
        --photo_count_;
    } else if (record != nullptr) {
        // A new id goes at the end; a last piece that is full starts the next one.
        if (pos == seen.size() && p + 1 == photos_.size() && seen.size() >= kPieceSize) {
            // Starting a new piece leaves the full one shared and uncopied, and adding photos in
            // id order gives full pieces without splits.
            photos_.push_back(std::make_shared<Piece>(Piece{Entry{id, *record}}));
        } else {
            Piece& piece = own(p);
            piece.emplace(piece.begin() + static_cast<std::ptrdiff_t>(pos), id, *record);
            // Insertions in the middle can grow a piece to twice kPieceSize; it is then cut into
            // two of kPieceSize each, the upper half placed right after the lower to keep the id
            // order.
            if (piece.size() >= 2 * kPieceSize) {
                const auto half = piece.begin() + static_cast<std::ptrdiff_t>(kPieceSize);
                auto upper = std::make_shared<Piece>(half, piece.end());
                piece.erase(half, piece.end());
                photos_.insert(photos_.begin() + static_cast<std::ptrdiff_t>(p) + 1, std::move(upper));
            }
        }
        ++photo_count_;
    }
}

// True only when the piece holds this very record under `id` and no hand-off shares that piece. An
// id or record that isn't found gives false.
bool HandoffPieces::holds_alone(PhotoId id, const Photo* record) const {
    if (!made_ || photos_.empty()) return false;
    const std::size_t p = piece_of(id);
    const Piece& piece = *photos_[p];
    const auto it = std::lower_bound(piece.begin(), piece.end(), id, entry_before);
    return it != piece.end() && it->first == id && it->second.get() == record &&
           detail::sole_holder(photos_[p]);
}

}  // namespace vm::catalog
