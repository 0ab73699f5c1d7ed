/*
 * Holds the table of built-in profiles and builds the profile menu from it together with the
 * imported LUT profiles in the preferences. Compile-time checks keep the table's order and ids
 * sound, and the lookups and the menu rely on them. Session methods ask the built-in table first
 * and the imported list second, then mark entries as favorites from the session's own lists.
 */
#include <algorithm>
#include <array>
#include <engine/presets/profiles.hpp>
#include <engine/session/session.hpp>
#include <engine/store/presets_file.hpp>
#include <string>
#include <vector>

namespace vm::engine {
namespace presets {
namespace {

// Rows appear in the menu in this order within their group. The size must match the rows: one row
// too many does not compile, and a missing one leaves a blank row that the group check rejects.
constexpr std::array<ProfileInfo, 22> kProfiles = {{
    {"vm.color", "Color", "Basic"},
    {"vm.neutral", "Neutral", "Basic"},
    {"vm.vivid", "Vivid", "Basic"},
    {"vm.landscape", "Landscape", "Basic"},
    {"vm.portrait", "Portrait", "Basic"},
    {"vm.mono", "Monochrome", "Basic"},
    {"vm.film.warm-print", "Warm Print", "Film"},
    {"vm.film.cool-fade", "Cool Fade", "Film"},
    {"vm.film.golden-hour", "Golden Hour", "Film"},
    {"vm.film.faded-slide", "Faded Slide", "Film"},
    {"vm.cine.teal-amber", "Teal & Amber", "Cinematic"},
    {"vm.cine.night-blue", "Night Blue", "Cinematic"},
    {"vm.cine.desert-heat", "Desert Heat", "Cinematic"},
    {"vm.cine.neon-dusk", "Neon Dusk", "Cinematic"},
    {"vm.muted.matte-soft", "Matte Soft", "Muted"},
    {"vm.muted.bleached", "Bleached", "Muted"},
    {"vm.muted.pastel-haze", "Pastel Haze", "Muted"},
    {"vm.muted.quiet-green", "Quiet Green", "Muted"},
    {"vm.bw.mono-rich", "Mono Rich", "B&W"},
    {"vm.bw.red-filter", "Mono Red Filter", "B&W"},
    {"vm.bw.soft", "Mono Soft", "B&W"},
    {"vm.bw.sepia", "Sepia Tone", "B&W"},
}};

// The groups in first-appearance order of the table.
constexpr std::array<std::string_view, 5> kGroups = {"Basic", "Film", "Cinematic", "Muted", "B&W"};

// next counts the groups entered so far. A row either belongs to the group entered last or must
// open the next one. Basic, Film, Basic would fail at the third row, where next is 2 and
// kGroups[2] is Cinematic. The final test catches a group in kGroups that has no rows.
consteval bool groups_follow_the_table() {
    std::size_t next = 0;
    for (const ProfileInfo& p : kProfiles) {
        if (next > 0 && p.group == kGroups[next - 1]) continue;
        if (next == kGroups.size() || p.group != kGroups[next]) return false;
        ++next;
    }
    return next == kGroups.size();
}
static_assert(groups_follow_the_table(), "each group's profiles stand together, groups in kGroups order");

// profile() returns the first match, so a second row with the same id could never be found.
consteval bool ids_unique() {
    for (std::size_t i = 0; i < kProfiles.size(); ++i)
        for (std::size_t j = i + 1; j < kProfiles.size(); ++j)
            if (kProfiles[i].id == kProfiles[j].id) return false;
    return true;
}
static_assert(ids_unique());

}  // namespace

std::span<const ProfileInfo> profile_table() {
    return kProfiles;
}

std::optional<ProfileInfo> profile(std::string_view id) {
    for (const ProfileInfo& p : kProfiles)
        if (p.id == id) return p;
    return std::nullopt;
}

std::span<const std::string_view> profile_groups() {
    return kGroups;
}

}  // namespace presets

namespace {

bool listed(const std::vector<std::string>& list, std::string_view id) {
    return std::find(list.begin(), list.end(), id) != list.end();
}

json::Value builtin_entry(const ProfileInfo& p, const std::vector<std::string>& favorites) {
    json::Value v = json::Value::object();
    v.set("favorite", listed(favorites, p.id));
    v.set("group", p.group);
    v.set("id", p.id);
    v.set("name", p.name);
    return v;
}

// Unlike a built-in entry, this one carries an "imported" flag; its absence marks a built-in.
json::Value lut_entry(const LutProfile& p, const std::vector<std::string>& favorites) {
    json::Value v = json::Value::object();
    v.set("favorite", listed(favorites, p.id));
    v.set("group", p.group);
    v.set("id", p.id);
    v.set("imported", true);
    v.set("name", p.name);
    return v;
}

}  // namespace

// A built-in hides an imported profile of the same id. For an imported profile the views refer to
// text held in prefs_.lut_profiles, so they must not be kept across a change to that list.
std::optional<std::pair<std::string_view, std::string_view>> Session::profile_info(
    std::string_view id) const {
    if (auto p = presets::profile(id)) return std::pair{p->name, p->group};
    for (const LutProfile& p : prefs_.lut_profiles)
        if (p.id == id) return std::pair<std::string_view, std::string_view>{p.name, p.group};
    return std::nullopt;
}

json::Value Session::profile_menu() const {
    // Keeps the order of ids and leaves out an id that neither list knows, such as that of an
    // imported profile since removed. The stored list itself is not altered.
    const auto entries = [&](const std::vector<std::string>& ids) {
        json::Array out;
        for (const std::string& id : ids) {
            if (auto p = presets::profile(id)) {
                out.push_back(builtin_entry(*p, profile_favorites()));
                continue;
            }
            const auto lut = std::find_if(prefs_.lut_profiles.begin(), prefs_.lut_profiles.end(),
                                          [&](const LutProfile& p) { return p.id == id; });
            if (lut != prefs_.lut_profiles.end()) out.push_back(lut_entry(*lut, profile_favorites()));
        }
        return out;
    };

    json::Array groups;
    // Built-in groups come first, in table order. Imported groups follow and are not merged with
    // them, so an imported group called "Film" appears as a second entry of that name.
    for (std::string_view g : presets::profile_groups()) {
        json::Array profiles;
        for (const ProfileInfo& p : presets::profile_table())
            if (p.group == g) profiles.push_back(builtin_entry(p, profile_favorites()));
        json::Value group = json::Value::object();
        group.set("name", g);
        group.set("profiles", std::move(profiles));
        groups.push_back(std::move(group));
    }
    std::vector<std::string_view> lut_groups;
    for (const LutProfile& p : prefs_.lut_profiles) lut_groups.push_back(p.group);
    // std::unique drops only neighbouring repeats, so the names are sorted first: B, A, B becomes
    // A, B, B and then A, B.
    std::sort(lut_groups.begin(), lut_groups.end());
    lut_groups.erase(std::unique(lut_groups.begin(), lut_groups.end()), lut_groups.end());
    for (std::string_view g : lut_groups) {
        json::Array profiles;
        for (const LutProfile& p : prefs_.lut_profiles)
            if (p.group == g) profiles.push_back(lut_entry(p, profile_favorites()));
        json::Value group = json::Value::object();
        group.set("imported", true);
        group.set("name", g);
        group.set("profiles", std::move(profiles));
        groups.push_back(std::move(group));
    }

    json::Value menu = json::Value::object();
    menu.set("favorites", entries(profile_favorites()));
    menu.set("groups", std::move(groups));
    menu.set("recent", entries(profile_recent()));
    return menu;
}

// The use is noted in memory before saving, so a failed save returns its error while the noted use
// remains.
Expected<void> Session::note_profile_used(std::string_view id) {
    presets_state_.note_profile_used(id);
    return save_presets();
}

}  // namespace vm::engine
