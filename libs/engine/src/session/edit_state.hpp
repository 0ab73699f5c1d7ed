#pragma once
// What the session keeps in memory about editing photos, as the develop, mask and metadata commands
// change it: the mask and healing spot worked on, the pinned before sides, the photo active when the last
// outermost command ended, the clipboards and auto-sync. Over a const session it only reads.

#include <catalog/ids.hpp>
#include <catalog/model.hpp>
#include <cstdint>
#include <develop/presets.hpp>
#include <engine/session.hpp>
#include <json/value.hpp>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace vm::engine {

template <class S>
class EditState {
    static_assert(std::is_same_v<std::remove_const_t<S>, Session>);

  public:
    explicit EditState(S& session) : s_(session) {}

    auto& active_mask() const { return s_.active_mask_; }
    auto& selected_spot() const { return s_.selected_spot_; }
    auto& custom_before() const { return s_.custom_before_; }
    auto& last_active() const { return s_.last_active_; }
    auto& settings_clipboard() const { return s_.settings_clipboard_; }
    auto& copy_groups() const { return s_.copy_groups_; }
    auto& meta_clipboard() const { return s_.meta_clipboard_; }
    auto& auto_sync() const { return s_.auto_sync_; }

  private:
    S& s_;
};

}  // namespace vm::engine
