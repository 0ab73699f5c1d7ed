/*
 * Answers questions about the selection from cached counts and sets, which are rebuilt only when a
 * stamp has moved. The stamps are the session's selection counter, the catalog's revision and the
 * generation of the visible list. Every question compares its stamps first, so callers need not
 * announce changes.
 */
#include <catalog/catalog.hpp>
#include <engine/session/session.hpp>
#include <ui/shell/selection_facts.hpp>

namespace vm::ui::shell {

// The detour through a signed type lets -1 subtract from an unsigned count. Mark::missing changes
// neither count.
void SelectionFacts::count(Mark mark, int by) {
    if (mark == Mark::deleted)
        deleted_ = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(deleted_) + by);
    if (mark == Mark::kept) kept_ = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(kept_) + by);
}

void SelectionFacts::follow_marks(engine::Session& session) {
    const catalog::Catalog& catalog = session.catalog();
    const auto mark_of = [&](catalog::PhotoId id) {
        const auto photo = catalog.photo(id);
        if (!photo) return Mark::missing;
        return photo->deleted ? Mark::deleted : Mark::kept;
    };
    const bool same_selection = marks_selection_ == session.selection_changes();
    if (same_selection && marks_revision_ == catalog.revision) return;
    // With the selection unchanged, only the photos named by the changes since the last revision
    // are marked anew. If the catalog cannot supply that span, the full walk below runs instead.
    if (same_selection)
        if (const auto changes = catalog.recent.between(marks_revision_, catalog.revision)) {
            for (const catalog::Change* change : *changes)
                for (const catalog::PhotoId id : change->photos) {
                    const auto it = marks_.find(id);
                    if (it == marks_.end()) continue;
                    // The old mark leaves its count before the new one enters: a photo going from
                    // kept to deleted turns 5 and 1 into 4 and 2. A photo named twice ends up
                    // counted once.
                    count(it->second, -1);
                    it->second = mark_of(id);
                    count(it->second, 1);
                }
            marks_revision_ = catalog.revision;
            return;
        }
    marks_.clear();
    deleted_ = 0;
    kept_ = 0;
    const engine::Selection& selection = session.selection();
    // One extra place for the active photo, which add skips if it is among the ids already.
    marks_.reserve(selection.ids.size() + 1);
    const auto add = [&](catalog::PhotoId id) {
        const auto [it, added] = marks_.try_emplace(id, Mark::missing);
        if (!added) return;
        it->second = mark_of(id);
        count(it->second, 1);
    };
    for (const catalog::PhotoId id : selection.ids) add(id);
    if (selection.active) add(*selection.active);
    marks_selection_ = session.selection_changes();
    marks_revision_ = catalog.revision;
    ++walks_;
}

std::size_t SelectionFacts::deleted(engine::Session& session) {
    follow_marks(session);
    return deleted_;
}

std::size_t SelectionFacts::kept(engine::Session& session) {
    follow_marks(session);
    return kept_;
}

std::size_t SelectionFacts::targets(engine::Session& session) {
    const engine::Selection& selection = session.selection();
    // With nothing selected, the active photo alone is the target.
    if (selection.ids.empty()) return selection.active ? 1 : 0;
    // The selection holds no photo twice.
    return session.targets_in_view() ? in_view(session) : selection.ids.size();
}

bool SelectionFacts::selected(const engine::Session& session, catalog::PhotoId id) {
    if (members_selection_ != session.selection_changes()) {
        const auto& ids = session.selection().ids;
        members_ = std::unordered_set<catalog::PhotoId>(ids.begin(), ids.end());
        members_selection_ = session.selection_changes();
        ++walks_;
    }
    return members_.contains(id);
}

std::size_t SelectionFacts::in_view(engine::Session& session) {
    const std::uint64_t generation = session.visible_shared().first;
    // Either a new selection or a new visible list can alter this count, so both stamps must
    // match.
    if (in_view_selection_ != session.selection_changes() || in_view_generation_ != generation) {
        in_view_ = session.selected_in_view().size();
        in_view_selection_ = session.selection_changes();
        in_view_generation_ = generation;
        ++walks_;
    }
    return in_view_;
}

}  // namespace vm::ui::shell
