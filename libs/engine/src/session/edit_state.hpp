#pragma once
// What the session keeps in memory about editing photos, as the develop, mask and metadata commands
// change it: the mask and healing spot worked on, the pinned before sides, the photo active when the last
// outermost command ended, the clipboards and auto-sync. The session reads most of them
// (Session::active_mask(), ...); they change only here. Over a const session it only reads.

#include <catalog/ids.hpp>
#include <catalog/model.hpp>
#include <cstddef>
#include <cstdint>
#include <develop/presets.hpp>
#include <engine/session/session.hpp>
#include <json/value.hpp>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "session/view_of.hpp"

namespace vm::engine {

template <class S>
class EditState {
    static_assert(kIsSession<S>);
    static constexpr bool kChanges = !std::is_const_v<S>;

  public:
    explicit EditState(S& session) : s_(session) {}

    void set_active_mask(std::optional<std::uint32_t> mask) const requires kChanges {
        s_.edit_marks_.set_mask(mask);
    }
    void set_selected_spot(std::optional<std::uint32_t> spot) const requires kChanges {
        s_.edit_marks_.set_spot(spot);
    }
    // The healing spot at `index` was deleted (EditMarks::spot_deleted).
    void spot_deleted(std::size_t index) const requires kChanges { s_.edit_marks_.spot_deleted(index); }
    // No mask chosen and no spot selected, as when another photo becomes active.
    void clear_edit_marks() const requires kChanges { s_.edit_marks_.clear(); }

    // The pinned before sides by photo; a photo without one shows its import state.
    const std::unordered_map<catalog::PhotoId, catalog::SettingsHandle>& custom_before() const {
        return s_.custom_before_;
    }
    void pin_before(catalog::PhotoId id, catalog::SettingsHandle settings) const requires kChanges {
        s_.custom_before_[id] = std::move(settings);
    }
    void unpin_before(catalog::PhotoId id) const requires kChanges { s_.custom_before_.erase(id); }

    // The active photo as the last outermost command left it.
    std::optional<catalog::PhotoId> last_active() const { return s_.last_active_; }
    void set_last_active(std::optional<catalog::PhotoId> id) const requires kChanges { s_.last_active_ = id; }

    // Copies the groups of `settings` (Clipboards::copy_settings); `groups`, when given, become the
    // copy groups first.
    void copy_settings(const develop::DevelopSettings& settings,
                       std::optional<std::vector<develop::SettingsGroup>> groups) const requires kChanges {
        s_.clipboards_.copy_settings(settings, std::move(groups));
    }
    // The groups of `listed` that the settings clipboard holds, in the order listed.
    std::vector<develop::SettingsGroup> copied_of(const std::vector<develop::SettingsGroup>& listed) const {
        return s_.clipboards_.copied_of(listed);
    }
    void copy_metadata(json::Value fields) const requires kChanges {
        s_.clipboards_.copy_metadata(std::move(fields));
    }
    void set_auto_sync(bool on) const requires kChanges { s_.auto_sync_ = on; }

  private:
    S& s_;
};

}  // namespace vm::engine
