#pragma once
// What the session keeps in memory about editing photos, as the develop, mask and metadata commands
// change it: the mask and healing spot worked on, the pinned before sides, the photo active when the last
// outermost command ended, the clipboards and auto-sync. Over a const session it only reads.

#include <catalog/ids.hpp>
#include <catalog/model.hpp>
#include <cstdint>
#include <develop/presets.hpp>
#include <engine/session/session.hpp>
#include <json/value.hpp>
#include <optional>
#include <unordered_map>
#include <vector>

#include "session/held_by.hpp"

namespace vm::engine {

template <class S>
class EditState {
    static_assert(kIsSession<S>);

  public:
    explicit EditState(S& session) : s_(session) {}

    HeldBy<S, std::optional<std::uint32_t>>& active_mask() const { return s_.active_mask_; }
    HeldBy<S, std::optional<std::uint32_t>>& selected_spot() const { return s_.selected_spot_; }
    HeldBy<S, std::unordered_map<catalog::PhotoId, catalog::SettingsHandle>>& custom_before() const {
        return s_.custom_before_;
    }
    HeldBy<S, std::optional<catalog::PhotoId>>& last_active() const { return s_.last_active_; }
    HeldBy<S, std::optional<json::Value>>& settings_clipboard() const { return s_.settings_clipboard_; }
    HeldBy<S, std::vector<develop::SettingsGroup>>& copy_groups() const { return s_.copy_groups_; }
    HeldBy<S, std::optional<json::Value>>& meta_clipboard() const { return s_.meta_clipboard_; }
    HeldBy<S, bool>& auto_sync() const { return s_.auto_sync_; }

  private:
    S& s_;
};

}  // namespace vm::engine
