/*
 * Keeps copied develop settings, cut down to the chosen groups. Groups passed to a copy are
 * remembered for later copies that name none, and the defaults serve until then.
 */
#include <algorithm>
#include <engine/session/clipboards.hpp>
#include <utility>

namespace vm::engine {

Clipboards::Clipboards()
    : copy_groups_(develop::default_copy_groups().begin(), develop::default_copy_groups().end()) {}

void Clipboards::copy_settings(const develop::DevelopSettings& settings,
                               std::optional<std::vector<develop::SettingsGroup>> groups) {
    if (groups) copy_groups_ = std::move(*groups);
    settings_ = develop::presets::extract_groups(settings, copy_groups_);
}

std::vector<develop::SettingsGroup> Clipboards::copied_of(
    const std::vector<develop::SettingsGroup>& listed) const {
    std::vector<develop::SettingsGroup> kept;
    // A group listed twice is returned twice; one not among the copy groups is skipped.
    for (auto g : listed)
        if (std::find(copy_groups_.begin(), copy_groups_.end(), g) != copy_groups_.end()) kept.push_back(g);
    return kept;
}

}  // namespace vm::engine
