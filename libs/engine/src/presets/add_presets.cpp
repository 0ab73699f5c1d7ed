// Presets from outside entering the session's preset list: the duplicate test and the id of each.

#include <fmt/format.h>

#include <algorithm>
#include <base/utf8.hpp>
#include <develop/builtin_looks.hpp>
#include <engine/session/session.hpp>

namespace vm::engine {
namespace {

constexpr std::string_view kBuiltinIdPrefix = "vm.";
constexpr std::string_view kUserIdPrefix = "user.";
// The first repeat of an id gets this number appended, the next one more.
constexpr std::size_t kFirstRepeat = 2;

bool id_taken(const std::vector<develop::Preset>& list, std::string_view id) {
    return std::any_of(list.begin(), list.end(), [&](const develop::Preset& p) { return p.id == id; });
}

// The id plays no part here, so a preset that returns under another id still counts as a duplicate
// when name, group and settings agree.
bool listed(const std::vector<develop::Preset>& list, const develop::Preset& preset) {
    return std::any_of(list.begin(), list.end(), [&](const develop::Preset& p) {
        return p.name == preset.name && p.group == preset.group && p.settings == preset.settings;
    });
}

std::string fresh_id(const std::vector<develop::Preset>& list, const develop::Preset& preset) {
    const std::string base = fmt::format(
        "{}{}", kUserIdPrefix, develop::presets::slug(fmt::format("{}-{}", preset.group, preset.name)));
    std::string id = base;
    // With "user.a-b" and "user.a-b-2" both taken, the loop stops at "user.a-b-3".
    for (std::size_t n = kFirstRepeat; id_taken(list, id); ++n) id = fmt::format("{}-{}", base, n);
    return id;
}

}  // namespace

std::vector<std::string> Session::add_presets(std::vector<develop::Preset> incoming) {
    std::vector<std::string> added;
    const std::vector<develop::Preset>& list = presets_state_.presets();
    for (auto& preset : incoming) {
        if (listed(list, preset)) continue;
        // An incoming id survives only when it is not blank, does not start with the built-in
        // prefix and is still free in the list. Otherwise a new one is made from group and name.
        const bool keeps_id = !base::trim(preset.id).empty() && !preset.id.starts_with(kBuiltinIdPrefix) &&
                              !id_taken(list, preset.id);
        if (!keeps_id) preset.id = fresh_id(list, preset);
        preset.builtin = false;
        // The id is copied out first because the move on the next line leaves preset without
        // dependable contents.
        added.push_back(preset.id);
        presets_state_.add_preset(std::move(preset));
    }
    return added;
}

}  // namespace vm::engine
