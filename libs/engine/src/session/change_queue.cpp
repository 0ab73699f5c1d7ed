/*
 * Copies, empties and saves the session's queue of applied changes; the two instantiations at the
 * end serve Session and const Session.
 */
#include "session/change_queue.hpp"

#include <span>

namespace vm::engine {

template <class S>
std::vector<catalog::Op> ChangeQueue<S>::since(std::size_t mark) const {
    const std::span<const catalog::Op> queued = s_.pending_.since(mark);
    return {queued.begin(), queued.end()};
}

template <class S>
void ChangeQueue<S>::clear() const requires kChanges {
    s_.pending_.clear();
}

template <class S>
void ChangeQueue<S>::save_before(
    std::size_t mark, const std::function<void(const Expected<void>& saved)>& then) const requires kChanges {
    std::vector<catalog::Op> sidecars;
    // Copied before the save, because the changes may have left the queue by the time their
    // sidecars are written.
    if (s_.prefs_.xmp.auto_write && !s_.nesting_.sidecars_kept()) sidecars = since(mark);
    const std::size_t queued = size();
    const Expected<void> saved = s_.persist();
    then(saved);
    // A queue no shorter than before the save means no sidecars, even when persist reports
    // success.
    if (saved && size() < queued && !s_.interaction_ && !sidecars.empty()) s_.auto_write_sidecars(sidecars);
}

template <class S>
void ChangeQueue<S>::forget_steps() const requires kChanges {
    s_.history_.clear();
}

template class ChangeQueue<Session>;
template class ChangeQueue<const Session>;

}  // namespace vm::engine
