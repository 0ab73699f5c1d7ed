#pragma once
// The session's selection with a count of its changes: every change goes through here and raises the
// count, so that what readers keep about the selected photos (keyed on the count) is found again once
// the selection moved, whoever moved it.

#include <catalog/ids.hpp>
#include <cstdint>
#include <engine/view/view.hpp>
#include <unordered_set>
#include <utility>

namespace vm::engine {

class CountedSelection {
  public:
    const Selection& get() const { return selection_; }
    // Raised by every change below (also by one that leaves the selection as it was).
    std::uint64_t changes() const { return changes_; }

    void set(Selection chosen) {
        selection_ = std::move(chosen);
        ++changes_;
    }
    // Makes `id`, one of the selected photos, the active one.
    void make_active(catalog::PhotoId id) {
        selection_.active = id;
        ++changes_;
    }
    // Takes the photos of `removed` out of the selected ones (the active photo stays as it is); true
    // when one was selected.
    bool drop(const std::unordered_set<catalog::PhotoId>& removed) {
        const std::size_t before = selection_.ids.size();
        std::erase_if(selection_.ids, [&](catalog::PhotoId id) { return removed.contains(id); });
        if (selection_.ids.size() == before) return false;
        ++changes_;
        return true;
    }

  private:
    Selection selection_;
    std::uint64_t changes_ = 0;
};

}  // namespace vm::engine
