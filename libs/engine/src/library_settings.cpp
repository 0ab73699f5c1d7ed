/*
 * Moves preferences and preset state between a session and the settings files of the library it
 * has open. install_library drops what the previous library left behind, then reads preferences
 * first and presets second, because profile ids are checked against the LUT profiles held in the
 * preferences. Later saves go back through the library's file store, and without one they do
 * nothing. Names of files that failed to load stay on the library, which is how save_prefs knows
 * not to overwrite them.
 */
#include <fmt/format.h>

#include <algorithm>
#include <base/log.hpp>
#include <engine/commands/lut_profiles.hpp>
#include <engine/library_log.hpp>
#include <engine/profiles.hpp>
#include <engine/session.hpp>
#include <engine/settings_load.hpp>
#include <preview/media_cache.hpp>

#include "settings_write.hpp"
#include "thumb_disk_size.hpp"

namespace vm::engine {

using base::log::Level;

namespace {
// Built-in creative profile ids live in this namespace.
}  // namespace

bool Library::is_unreadable(std::string_view name) const {
    return std::find(unreadable.begin(), unreadable.end(), name) != unreadable.end();
}

Expected<void> Session::save_prefs() {
    std::string text = to_text(prefs);
    // Having no library or no file store counts as success: the preferences then live in memory
    // only.
    if (!library || !library->files) return {};
    if (library->is_unreadable(kPrefsFileName))
        return base::unexpected(
            EngineError::message("prefs: prefs.json couldn't be read when the library opened, so it isn't "
                                 "overwritten; reopen the library to save preferences"));
    auto w = library->files->write_atomic(kPrefsFileName, text);
    if (!w) return base::unexpected(EngineError::message(fmt::format("prefs: {}", w.error().message)));
    return {};
}

Expected<void> Session::set_cache_mb(std::uint32_t mb) {
    prefs.cache_mb = mb;
    // Only a media cache that serves this library is resized here; one that does not exist or serves
    // another library takes the size from the preferences when it attaches this library's disk tier.
    if (library && library->on_disk && media_ && media_library_gen_ == library_gen)
        media_->set_disk_cache_bytes(library->dir / "thumbs", thumb_disk_bytes(mb));
    return save_prefs();
}

void Session::load_prefs(const std::optional<PrefsFile>& file) {
    // An absent file gives default preferences, so nothing carries over from the library opened
    // before.
    prefs = file.value_or(PrefsFile{});
    // Fills in the default only when the field is missing; a stored value, even 0, is kept.
    prefs.forget_local_days = prefs.forget_local_days.value_or(kForgetLocalDaysDefault);
    // A chosen smart-previews folder belongs to a library on disk only.
    if (!library || !library->on_disk) prefs.smart_previews_dir.reset();
}

// Accepts built-in profile ids and those listed in prefs.lut_profiles, so the answer depends on
// which preferences are loaded.
bool Session::known_profile(std::string_view id) const {
    if (presets::profile(id)) return true;
    return std::any_of(prefs.lut_profiles.begin(), prefs.lut_profiles.end(),
                       [&](const LutProfile& p) { return p.id == id; });
}

void Session::load_presets(const PresetsFile& file) {
    for (auto& p : presets)
        if (p.builtin)
            p.favorite =
                std::find(file.favorites.begin(), file.favorites.end(), p.id) != file.favorites.end();
    for (const auto& p : file.user) {
        // The check also sees presets added earlier in this loop, so a built-in wins over a user
        // preset with the same id, and the first of two duplicates in the file wins.
        bool taken = std::any_of(presets.begin(), presets.end(),
                                 [&](const develop::Preset& q) { return q.id == p.id; });
        if (!taken) presets.push_back(p);
    }
    auto known = [&](const std::vector<std::string>& ids, std::size_t max) {
        std::vector<std::string> out;
        for (const auto& id : ids) {
            // The limit counts accepted ids only. With a max of 2, the list a, unknown, b, c gives
            // a, b.
            if (out.size() == max) break;
            if (known_profile(id)) out.push_back(id);
        }
        return out;
    };
    // Passing the list's own size as the limit means favorites are filtered but never cut short.
    profile_favorites = known(file.profile_favorites, file.profile_favorites.size());
    profile_recent = known(file.profile_recent, kProfileRecentMax);
}

std::string Session::presets_json() const {
    PresetsFile f;
    for (const auto& p : presets) {
        // User presets are stored whole, while a built-in leaves only its id, and only when it is
        // a favorite.
        if (!p.builtin)
            f.user.push_back(p);
        else if (p.favorite)
            f.favorites.push_back(p.id);
    }
    f.profile_favorites = profile_favorites;
    f.profile_recent = profile_recent;
    return to_text(f);
}

void Session::write_presets_if_changed() {
    if (!library || !library->files) return;
    write_if_changed(*library, kPresetsFileName, presets_json(), library->presets_text, "presets");
}

void Session::install_library(Library lib) {
    library = std::move(lib);
    // The preset state starts from the built-in looks for every library, so that user presets
    // and profile choices of a library opened before never reach this library's file.
    std::erase_if(presets, [](const develop::Preset& p) { return !p.builtin; });
    for (auto& p : presets) p.favorite = false;
    profile_favorites.clear();
    profile_recent.clear();
    SettingsLoad load;
    std::uint64_t now = unix_seconds_now();
    if (library->files) {
        load_prefs(load.read<PrefsFile>(*library->files, kPrefsFileName, &prefs_from_text, now));
        if (auto p = load.read<PresetsFile>(*library->files, kPresetsFileName, &presets_from_text, now))
            load_presets(*p);
    } else {
        load_prefs(std::nullopt);
    }
    // The baseline for write_presets_if_changed is the state after loading, not the raw file text,
    // so ids dropped while loading are already absent from it.
    library->presets_text = presets_json();
    cmd::lut_profiles::register_all(*this);
    for (auto& w : load.warnings) library->warnings.push_back(std::move(w));
    for (auto& u : load.unreadable) library->unreadable.push_back(std::move(u));
    library->warnings_seen = 0;
}

std::vector<std::string> Session::take_library_warnings() {
    if (!library) return {};
    // Returns only warnings not handed out before: with 5 stored and 2 seen, the last 3 come back,
    // and the next call returns none. The min keeps the start iterator within the vector if it has
    // become shorter than the seen count.
    auto& w = library->warnings;
    std::vector<std::string> out(
        w.begin() + static_cast<std::ptrdiff_t>(std::min(library->warnings_seen, w.size())), w.end());
    library->warnings_seen = w.size();
    return out;
}

}  // namespace vm::engine
