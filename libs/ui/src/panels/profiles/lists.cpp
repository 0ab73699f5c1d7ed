/*
 * Turns the session's and the preset table's profiles into display lists with translated names.
 * listed() resolves given ids one by one, and sections() builds on it for the favourites, then
 * groups the built-in and imported profiles itself.
 */
#include "lists.hpp"

#include <algorithm>
#include <engine/presets/profiles.hpp>
#include <engine/session/session.hpp>
#include <string>
#include <ui/kit/i18n.hpp>
#include <ui/kit/labels.hpp>

namespace vm::ui::panels::profiles {

std::vector<Listed> listed(const engine::Session& s, const std::vector<std::string>& ids) {
    std::vector<Listed> out;
    for (const std::string& id : ids) {
        const auto info = s.profile_info(id);
        if (!info) continue;
        // Group names of built-in profiles are translated; those of imported ones are shown as
        // they are stored.
        const bool builtin = engine::presets::profile(id).has_value();
        out.push_back(Listed{id, std::string(kit::i18n::profile_label(id, info->first)),
                             std::string(builtin ? kit::i18n::tr(info->second) : info->second)});
    }
    return out;
}

std::vector<Section> sections(const engine::Session& s) {
    std::vector<Section> out;
    // Favourites whose ids are all unknown leave the list empty, and then no section is added.
    if (auto favs = listed(s, s.profile_favorites()); !favs.empty())
        out.push_back(
            Section{"Favorites", std::string(kit::i18n::tr("Favorites")), true, false, std::move(favs)});
    // A built-in group gets its section even if no profile matches it.
    for (const std::string_view group : engine::presets::profile_groups()) {
        Section g{std::string(group), std::string(kit::i18n::tr(group)), false, false, {}};
        for (const engine::ProfileInfo& p : engine::presets::profile_table())
            if (p.group == group)
                g.cells.push_back(Listed{std::string(p.id), std::string(kit::i18n::tr(p.name)), g.shown});
        out.push_back(std::move(g));
    }
    std::vector<std::string> lut_groups;
    for (const auto& p : s.prefs().lut_profiles) lut_groups.push_back(p.group);
    std::sort(lut_groups.begin(), lut_groups.end());
    // unique() drops only neighbouring duplicates, so the sort must come first: B, a, B becomes B,
    // B, a and then B, a.
    lut_groups.erase(std::unique(lut_groups.begin(), lut_groups.end()), lut_groups.end());
    for (const std::string& group : lut_groups) {
        Section g{group, group, false, true, {}};
        // Profiles inside a group keep their order from the preferences.
        for (const auto& p : s.prefs().lut_profiles)
            if (p.group == group) g.cells.push_back(Listed{p.id, p.name, p.group});
        out.push_back(std::move(g));
    }
    return out;
}

}  // namespace vm::ui::panels::profiles
