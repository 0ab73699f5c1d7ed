#pragma once
// The library's develop presets and profile lists ("presets.json"), as the preset commands change them; the
// session reads them (Session::presets(), ...) and writes the file after each command, or at once through
// Session::save_presets. The preferences ("prefs.json") change only through Session::edit_prefs, which
// writes them.

#include <algorithm>
#include <develop/presets.hpp>
#include <engine/session/session.hpp>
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
    // Runs `edit` on the first preset of that id; false when none has it.
    template <class Edit>
    bool edit_preset(std::string_view id, Edit&& edit) const {
        const auto it = find(id);
        if (it == s_.presets_.end()) return false;
        std::forward<Edit>(edit)(*it);
        return true;
    }
    void set_profile_favorites(std::vector<std::string> ids) const { s_.profile_favorites_ = std::move(ids); }
    // The latest first.
    void set_profile_recent(std::vector<std::string> ids) const { s_.profile_recent_ = std::move(ids); }

  private:
    std::vector<develop::Preset>::iterator find(std::string_view id) const {
        return std::find_if(s_.presets_.begin(), s_.presets_.end(),
                            [&](const develop::Preset& p) { return p.id == id; });
    }

    S& s_;
};

}  // namespace vm::engine
