#pragma once
// The library's develop presets and profile lists ("presets.json"), as the preset commands change them; the
// session reads them (Session::presets(), ...) and writes the file after each command, or at once through
// Session::save_presets. The preferences ("prefs.json") change only through Session::edit_prefs, which
// writes them.

#include <algorithm>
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

    // Built-in looks first, then the user's presets.
    void set_presets(std::vector<develop::Preset> presets) const { s_.presets_ = std::move(presets); }
    // Lists `preset` last.
    void add_preset(develop::Preset preset) const { s_.presets_.push_back(std::move(preset)); }
    // Removes the first preset of that id; false when none has it.
    bool remove_preset(std::string_view id) const {
        const auto it = find(id);
        if (it == s_.presets_.end()) return false;
        s_.presets_.erase(it);
        return true;
    }
    // Each sets one field of the first preset of that id; false when none has it.
    bool set_preset_favorite(std::string_view id, bool favorite) const {
        return set_field(id, &develop::Preset::favorite, favorite);
    }
    bool rename_preset(std::string_view id, std::string name) const {
        return set_field(id, &develop::Preset::name, std::move(name));
    }
    bool set_preset_group(std::string_view id, std::string group) const {
        return set_field(id, &develop::Preset::group, std::move(group));
    }
    bool set_preset_settings(std::string_view id, json::Value settings) const {
        return set_field(id, &develop::Preset::settings, std::move(settings));
    }
    void set_profile_favorites(std::vector<std::string> ids) const { s_.profile_favorites_ = std::move(ids); }
    // The latest first.
    void set_profile_recent(std::vector<std::string> ids) const { s_.profile_recent_ = std::move(ids); }

  private:
    template <class T>
    bool set_field(std::string_view id, T develop::Preset::*field, T value) const {
        const auto it = find(id);
        if (it == s_.presets_.end()) return false;
        (*it).*field = std::move(value);
        return true;
    }
    std::vector<develop::Preset>::iterator find(std::string_view id) const {
        return std::find_if(s_.presets_.begin(), s_.presets_.end(),
                            [&](const develop::Preset& p) { return p.id == id; });
    }

    S& s_;
};

}  // namespace vm::engine
