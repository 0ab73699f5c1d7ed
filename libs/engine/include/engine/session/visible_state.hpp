#pragma once
// What the session keeps of its view between calls (view::VisibleCache: the shown list, the kept query
// answers, the list being made off the frame thread, the source's count): made on first use and dropped
// when a library opens.

#include <cstdint>
#include <memory>

namespace vm::engine {
namespace view {
struct VisibleCache;
}  // namespace view

class VisibleState {
  public:
    // The kept view, made on first use.
    view::VisibleCache& get();
    // The kept view once made, else null.
    view::VisibleCache* made() { return cache_.get(); }
    const view::VisibleCache* made() const { return cache_.get(); }
    // Drops the kept view: another library's photos are shown.
    void drop() { cache_.reset(); }

    // The bytes of the lists set aside for later: the view's unfiltered list while a filter is on and the
    // spare storage the filter's clear kept.
    std::uint64_t set_aside_bytes() const;
    // The bytes of the lists in use: the room of the kept query answer and the shown list.
    std::uint64_t list_bytes() const;

  private:
    std::shared_ptr<view::VisibleCache> cache_;
};

}  // namespace vm::engine
