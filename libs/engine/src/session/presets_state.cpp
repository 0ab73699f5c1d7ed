/*
 * Holds the develop presets, builtin and user made, with the profile favourites and recents, and
 * converts them to and from the presets file. `load` merges a file into the list and `file`
 * extracts one: user presets go in whole, builtin ones only as the ids of favourites. `made_`
 * caches the last text with the content it was made from, and `saved_` remembers the content last
 * marked as saved, which `restore_saved` goes back to.
 */
#include <fmt/format.h>

#include <algorithm>
#include <base/utf8.hpp>
#include <bit>
#include <cstdint>
#include <develop/builtin_looks.hpp>
#include <engine/session/presets_state.hpp>
#include <utility>

namespace vm::engine {
namespace {

// Equal values that the writer writes alike: numbers by their bits (0.0 and -0.0 differ) and object
// members in their stored order, where json::Value's equality takes them as numbers and by key.
bool same_text_value(const json::Value& a, const json::Value& b) {
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
        case json::Kind::F64:
            // Comparing bits also makes a NaN equal to itself, which `==` would not.
            return std::bit_cast<std::uint64_t>(a.as_f64()) == std::bit_cast<std::uint64_t>(b.as_f64());
        case json::Kind::Array:
            return std::ranges::equal(a.as_array(), b.as_array(), same_text_value);
        case json::Kind::Object:
            return std::ranges::equal(a.as_object().members(), b.as_object().members(),
                                      [](const json::Object::Member& x, const json::Object::Member& y) {
                                          return x.first == y.first && same_text_value(x.second, y.second);
                                      });
        default:
            return a == b;
    }
}

bool same_text_preset(const develop::Preset& a, const develop::Preset& b) {
    return a.id == b.id && a.name == b.name && a.group == b.group && a.favorite == b.favorite &&
           a.builtin == b.builtin && same_text_value(a.settings, b.settings);
}

constexpr std::string_view kBuiltinIdPrefix = "vm.";
constexpr std::string_view kUserIdPrefix = "user.";
bool id_taken(const std::vector<develop::Preset>& list, std::string_view id) {
    return std::any_of(list.begin(), list.end(), [&](const develop::Preset& p) { return p.id == id; });
}

// The id is left out on purpose: the same look under another id still counts as present.
bool listed(const std::vector<develop::Preset>& list, const develop::Preset& preset) {
    return std::any_of(list.begin(), list.end(), [&](const develop::Preset& p) {
        return p.name == preset.name && p.group == preset.group && p.settings == preset.settings;
    });
}

std::string fresh_id(const std::vector<develop::Preset>& list, const develop::Preset& preset) {
    const std::string base = fmt::format(
        "{}{}", kUserIdPrefix, develop::presets::slug(fmt::format("{}-{}", preset.group, preset.name)));
    return free_preset_id(list, base);
}

}  // namespace

PresetsState::PresetsState() : presets_(develop::presets::builtin()) {}

// Shared by the setters below; the member pointer picks the field. Answers false, with nothing
// changed, when no preset has the id.
template <class T>
bool PresetsState::set_field(std::string_view id, T develop::Preset::*field, T value) {
    const auto it = find(id);
    if (it == presets_.end()) return false;
    (*it).*field = std::move(value);
    return true;
}

std::vector<develop::Preset>::iterator PresetsState::find(std::string_view id) {
    return std::find_if(presets_.begin(), presets_.end(),
                        [&](const develop::Preset& p) { return p.id == id; });
}

void PresetsState::set_presets(std::vector<develop::Preset> presets) {
    presets_ = std::move(presets);
}

void PresetsState::add_preset(develop::Preset preset) {
    presets_.push_back(std::move(preset));
}

bool PresetsState::remove_preset(std::string_view id) {
    const auto it = find(id);
    if (it == presets_.end()) return false;
    presets_.erase(it);
    return true;
}

bool PresetsState::set_preset_favorite(std::string_view id, bool favorite) {
    return set_field(id, &develop::Preset::favorite, favorite);
}

bool PresetsState::rename_preset(std::string_view id, std::string name) {
    return set_field(id, &develop::Preset::name, std::move(name));
}

bool PresetsState::set_preset_group(std::string_view id, std::string group) {
    return set_field(id, &develop::Preset::group, std::move(group));
}

bool PresetsState::set_preset_settings(std::string_view id, json::Value settings) {
    return set_field(id, &develop::Preset::settings, std::move(settings));
}

std::vector<std::string> PresetsState::add_presets(std::vector<develop::Preset> incoming) {
    std::vector<std::string> added;
    for (auto& preset : incoming) {
        // Each accepted preset joins `presets_` at once, so a repeat within `incoming` is skipped
        // too.
        if (listed(presets_, preset)) continue;
        // An incoming id is kept unless it is blank, starts with the builtin prefix or is already
        // in use; otherwise a new one is made from group and name.
        const bool keeps_id = !base::trim(preset.id).empty() && !preset.id.starts_with(kBuiltinIdPrefix) &&
                              !id_taken(presets_, preset.id);
        if (!keeps_id) preset.id = fresh_id(presets_, preset);
        // Whatever the incoming flag says, the preset counts as the user's, so `file` writes it
        // whole.
        preset.builtin = false;
        // The id is copied before the preset is moved from. The answer lists final ids, which may
        // differ from the incoming ones, and leaves out skipped presets.
        added.push_back(preset.id);
        presets_.push_back(std::move(preset));
    }
    return added;
}

void PresetsState::set_profile_favorites(std::vector<std::string> ids) {
    profile_favorites_ = std::move(ids);
}

void PresetsState::set_profile_recent(std::vector<std::string> ids) {
    profile_recent_ = std::move(ids);
}

void PresetsState::note_profile_used(std::string_view id) {
    // Removing the id first keeps it from appearing twice: a, b, c after using b is b, a, c. `id`
    // must not view a string of this list, since erasing moves them.
    std::erase(profile_recent_, id);
    profile_recent_.insert(profile_recent_.begin(), std::string(id));
    if (profile_recent_.size() > kProfileRecentMax) profile_recent_.resize(kProfileRecentMax);
}

void PresetsState::builtin_looks_only() {
    std::erase_if(presets_, [](const develop::Preset& p) { return !p.builtin; });
    for (auto& p : presets_) p.favorite = false;
    profile_favorites_.clear();
    profile_recent_.clear();
}

void PresetsState::load(const PresetsFile& file, const KnownProfile& known) {
    // Sets the flag both ways, so a builtin preset the file does not list loses its mark. User
    // presets carry theirs in their own record.
    for (auto& p : presets_)
        if (p.builtin)
            p.favorite =
                std::find(file.favorites.begin(), file.favorites.end(), p.id) != file.favorites.end();
    // On an equal id the preset already in the list wins, builtin ones included.
    for (const auto& p : file.user)
        if (!id_taken(presets_, p.id)) presets_.push_back(p);
    auto known_of = [&](const std::vector<std::string>& ids, std::size_t max) {
        std::vector<std::string> out;
        for (const auto& id : ids) {
            // The cap counts kept ids only: with a cap of 2, the ids x, a, b, c with x unknown
            // give a, b.
            if (out.size() == max) break;
            if (known(id)) out.push_back(id);
        }
        return out;
    };
    // The list's own length as cap means no limit for favourites.
    profile_favorites_ = known_of(file.profile_favorites, file.profile_favorites.size());
    profile_recent_ = known_of(file.profile_recent, kProfileRecentMax);
}

PresetsFile PresetsState::file() const {
    PresetsFile f;
    for (const auto& p : presets_) {
        if (!p.builtin)
            f.user.push_back(p);
        else if (p.favorite)
            f.favorites.push_back(p.id);
    }
    f.profile_favorites = profile_favorites_;
    f.profile_recent = profile_recent_;
    return f;
}

// Answers whether `file()` would give this content without building it. One pass over the presets
// walks both lists of the file with a counter each, in the order `file` writes them.
bool PresetsState::file_is(const PresetsFile& file) const {
    std::size_t user = 0, favorites = 0;
    for (const auto& p : presets_) {
        if (!p.builtin) {
            if (user == file.user.size() || !same_text_preset(file.user[user], p)) return false;
            ++user;
        } else if (p.favorite) {
            if (favorites == file.favorites.size() || file.favorites[favorites] != p.id) return false;
            ++favorites;
        }
    }
    // The counts catch a longer file: if it has two user presets and the list just the first,
    // `user` ends at 1 and the answer is false.
    return user == file.user.size() && favorites == file.favorites.size() &&
           profile_favorites_ == file.profile_favorites && profile_recent_ == file.profile_recent;
}

const std::string& PresetsState::made_text() {
    // The text is made again only when the content differs from what it was made from. The
    // reference holds until the text is next replaced or `restore_saved` drops it.
    if (!made_ || !file_is(made_->file)) {
        PresetsFile made = file();
        std::string text = to_text(made);
        made_ = Made{std::move(made), std::move(text)};
    }
    return made_->text;
}

void PresetsState::saved_made() {
    // Takes the content the text was made from, not the present state, so a change made since then
    // does not count as saved.
    if (made_) saved_ = made_->file;
}

void PresetsState::saved_now() {
    saved_ = file();
}

void PresetsState::restore_saved(const KnownProfile& known) {
    // User presets must go before loading: `load` keeps a preset whose id is taken, so an edited
    // one would otherwise survive in place of its saved form.
    builtin_looks_only();
    load(saved_, known);
    // With no text made, `saved_made` does nothing until `made_text` runs again.
    made_.reset();
}

// The first repeat of an id gets this number appended, the next one more.
constexpr std::size_t kFirstRepeatOfId = 2;

std::string free_preset_id(const std::vector<develop::Preset>& list, std::string base) {
    std::string id = base;
    // If `user.x` and `user.x-2` are taken, the answer is `user.x-3`; a free base comes back
    // unchanged.
    for (std::size_t n = kFirstRepeatOfId; id_taken(list, id); ++n) id = fmt::format("{}-{}", base, n);
    return id;
}

}  // namespace vm::engine
