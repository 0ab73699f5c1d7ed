// Quarter turns and mirroring: develop changes of every target photo, one undo step.

#include <array>
#include <engine/commands/library/library.hpp>
#include <engine/session/session.hpp>
#include <geom/orientation.hpp>

#include "library_handlers.hpp"

namespace vm::engine::cmd::library {

namespace {

using geom::Orientation;

// Size of both tables and modulus of the turn arithmetic.
constexpr int kQuarterTurns = 4;

// Orientations by quarter turns clockwise, unmirrored and mirrored.
constexpr std::array<Orientation, kQuarterTurns> kPlain{Orientation::Normal, Orientation::Rotate90,
                                                        Orientation::Rotate180, Orientation::Rotate270};
// The place in the table is the number of quarter turns, as in kPlain. Reordering either table
// changes what a rotation does, since turns_of and orientation_of translate through these places.
constexpr std::array<Orientation, kQuarterTurns> kMirrored{Orientation::FlipH, Orientation::Transverse,
                                                           Orientation::FlipV, Orientation::Transpose};

// An orientation taken apart: `mirrored` picks the table, and `k`, from 0 to 3, the place in it.
struct Turns {
    bool mirrored = false;
    int k = 0;
};

// Searches both tables at once. A value found in neither counts as unmirrored with no turns, so
// rotating it starts from Normal.
Turns turns_of(Orientation o) {
    for (int k = 0; k < kQuarterTurns; ++k) {
        if (kPlain[static_cast<std::size_t>(k)] == o) return {false, k};
        if (kMirrored[static_cast<std::size_t>(k)] == o) return {true, k};
    }
    return {};
}

// The inverse of turns_of. It subscripts without a check, so `k` must already be reduced to 0 to
// 3.
Orientation orientation_of(Turns t) {
    return (t.mirrored ? kMirrored : kPlain)[static_cast<std::size_t>(t.k)];
}

// Changes the settings of every target the catalog holds, one batch under `undo_label`, committed
// also when empty.
template <class Change>
CommandResult change_each(Session& s, const json::Value& p, std::string_view undo_label,
                          std::string_view history_label, Change change) {
    catalog::Op::Batch outer;
    std::uint64_t changed = 0;
    for (auto id : s.targets(p)) {
        auto photo = s.catalog().photo(id);
        // A target the catalog does not hold is passed over and left out of the count, without
        // failing the rest.
        if (!photo) continue;
        // Works on a copy, so the catalog's settings stay as they are until the commit.
        vm::develop::DevelopSettings settings = *photo->develop;
        change(settings);
        auto op = s.develop_op(id, std::move(settings), history_label);
        // No operation for this photo means nothing to add to the batch, and it is not counted as
        // changed.
        if (!op) continue;
        outer.ops.push_back(std::move(*op));
        ++changed;
    }
    // The operations go in together, so a refused commit leaves no photo turned while others are
    // not.
    if (auto r = s.commit(undo_label, catalog::Op{std::move(outer)}); !r) return base::unexpected(r.error());
    return count_object("changed", changed);
}

// Turns every photo from its own orientation, so differently oriented targets stay different. `by`
// must not be negative, or the remainder could be. FlipV is mirrored with k = 2; with by = 3 that
// gives 5 % 4 = 1, Transverse.
CommandResult rotate(Session& s, const json::Value& p, std::string_view label, int by) {
    return change_each(s, p, label, "Rotate", [by](vm::develop::DevelopSettings& d) {
        Turns t = turns_of(d.orientation);
        t.k = (t.k + by) % kQuarterTurns;
        d.orientation = orientation_of(t);
    });
}

}  // namespace

// A left turn is three right turns: Normal, at place 0, goes to place 3, Rotate270. Passing -1
// would give a negative place from 0.
CommandResult rotate_left(Session& s, const json::Value& p) {
    return rotate(s, p, "Rotate Left", kQuarterTurns - 1);
}

CommandResult rotate_right(Session& s, const json::Value& p) {
    return rotate(s, p, "Rotate Right", 1);
}

// Toggles the crop's flip flag and leaves the orientation alone, so a second call restores the
// first state. Each photo is toggled from its own value.
CommandResult flip_horizontal(Session& s, const json::Value& p) {
    return change_each(s, p, "Flip", "Flip",
                       [](vm::develop::DevelopSettings& d) { d.crop.flip_h = !d.crop.flip_h; });
}

CommandResult flip_vertical(Session& s, const json::Value& p) {
    return change_each(s, p, "Flip", "Flip",
                       [](vm::develop::DevelopSettings& d) { d.crop.flip_v = !d.crop.flip_v; });
}

}  // namespace vm::engine::cmd::library
