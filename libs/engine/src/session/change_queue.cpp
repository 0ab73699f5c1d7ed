#include "session/change_queue.hpp"

#include <algorithm>
#include <iterator>

namespace vm::engine {

template <class S>
std::vector<catalog::Op> ChangeQueue<S>::since(std::size_t mark) const {
    const auto& queued = s_.pending_;
    return {queued.begin() + static_cast<std::ptrdiff_t>(std::min(mark, queued.size())), queued.end()};
}

template <class S>
void ChangeQueue<S>::clear() const requires kChanges {
    s_.pending_.clear();
    s_.background_ops_ = 0;
}

template <class S>
void ChangeQueue<S>::save_before(
    std::size_t mark, const std::function<void(const Expected<void>& saved)>& then) const requires kChanges {
    std::vector<catalog::Op> sidecars;
    if (s_.prefs_.xmp.auto_write && !s_.nesting_.sidecars_kept()) sidecars = since(mark);
    const std::size_t queued = size();
    const Expected<void> saved = s_.persist();
    then(saved);
    if (saved && size() < queued && !s_.interaction_ && !sidecars.empty()) s_.auto_write_sidecars(sidecars);
}

template <class S>
void ChangeQueue<S>::forget_steps() const requires kChanges {
    s_.history_.clear();
}

template class ChangeQueue<Session>;
template class ChangeQueue<const Session>;

}  // namespace vm::engine
