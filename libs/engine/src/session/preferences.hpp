#pragma once
// The library's develop presets and profile lists ("presets.json"), as the preset commands change them; the
// session reads them (Session::presets(), ...) and writes the file after each command, or at once through
// Session::save_presets. The preferences ("prefs.json") change only through Session::edit_prefs, which
// writes them.

#include <develop/presets.hpp>
#include <engine/session/session.hpp>
#include <json/value.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "session/view_of.hpp"

namespace vm::engine {

template <class S>
class Preferences {
    static_assert(kIsSession<S> && !std::is_const_v<S>);

  public:
    explicit Preferences(S& session) : s_(session) {}

    // The preset operations of the session's PresetsState (engine/session/presets_state.hpp).
    void set_presets(std::vector<develop::Preset> presets) const {
        s_.presets_state_.set_presets(std::move(presets));
    }
    void add_preset(develop::Preset preset) const { s_.presets_state_.add_preset(std::move(preset)); }
    bool remove_preset(std::string_view id) const { return s_.presets_state_.remove_preset(id); }
    bool set_preset_favorite(std::string_view id, bool favorite) const {
        return s_.presets_state_.set_preset_favorite(id, favorite);
    }
    bool rename_preset(std::string_view id, std::string name) const {
        return s_.presets_state_.rename_preset(id, std::move(name));
    }
    bool set_preset_group(std::string_view id, std::string group) const {
        return s_.presets_state_.set_preset_group(id, std::move(group));
    }
    bool set_preset_settings(std::string_view id, json::Value settings) const {
        return s_.presets_state_.set_preset_settings(id, std::move(settings));
    }
    void set_profile_favorites(std::vector<std::string> ids) const {
        s_.presets_state_.set_profile_favorites(std::move(ids));
    }
    void set_profile_recent(std::vector<std::string> ids) const {
        s_.presets_state_.set_profile_recent(std::move(ids));
    }

  private:
    S& s_;
};

}  // namespace vm::engine
