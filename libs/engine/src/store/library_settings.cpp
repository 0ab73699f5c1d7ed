#include <fmt/format.h>

#include <algorithm>
#include <base/log.hpp>
#include <bit>
#include <cstdint>
#include <engine/commands/color/lut_profiles.hpp>
#include <engine/library_log.hpp>
#include <engine/presets/profiles.hpp>
#include <engine/session/library.hpp>
#include <engine/session/session.hpp>
#include <engine/store/settings_load.hpp>
#include <preview/media_cache.hpp>
#include <utility>

#include "settings_write.hpp"
#include "thumb_disk_size.hpp"

namespace vm::engine {

using base::log::Level;

namespace {
// Built-in creative profile ids live in this namespace.

// Equal values that the writer writes alike: numbers by their bits (0.0 and -0.0 differ) and object
// members in their stored order, where json::Value's equality takes them as numbers and by key.
bool same_text_value(const json::Value& a, const json::Value& b) {
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
        case json::Kind::F64:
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
// Leaves the built-in looks alone, none of them a favourite, and no profile choices: the preset state a
// library starts from, and goes back to before its saved presets are read again.
void builtin_looks_only(std::vector<develop::Preset>& presets, std::vector<std::string>& profile_favorites,
                        std::vector<std::string>& profile_recent) {
    std::erase_if(presets, [](const develop::Preset& p) { return !p.builtin; });
    for (auto& p : presets) p.favorite = false;
    profile_favorites.clear();
    profile_recent.clear();
}

}  // namespace

bool Library::is_unreadable(std::string_view name) const {
    return std::find(unreadable.begin(), unreadable.end(), name) != unreadable.end();
}

Expected<void> Session::commit_prefs(PrefsFile next) {
    if (library_ && library_->files) {
        if (library_->is_unreadable(kPrefsFileName))
            return base::unexpected(
                EngineError::message("prefs: prefs.json couldn't be read when the library opened, so it "
                                     "isn't overwritten; reopen the library to save preferences"));
        auto w = library_->files->write_atomic(kPrefsFileName, to_text(next));
        if (!w) return base::unexpected(EngineError::message(fmt::format("prefs: {}", w.error().message)));
    }
    const bool cache_resized = next.cache_mb != prefs_.cache_mb;
    prefs_ = std::move(next);
    // Only a media cache that serves this library is resized here; one that does not exist or serves
    // another library takes the size from the preferences when it attaches this library's disk tier.
    if (cache_resized && library_ && library_->on_disk && media_ && media_library_gen_ == library_gen_)
        media_->set_disk_cache_bytes(library_->dir / "thumbs", thumb_disk_bytes(prefs_.cache_mb),
                                     library_hold());
    return {};
}

void Session::load_prefs(const std::optional<PrefsFile>& file) {
    prefs_ = file.value_or(PrefsFile{});
    prefs_.forget_local_days = prefs_.forget_local_days.value_or(kForgetLocalDaysDefault);
    // A chosen smart-previews folder belongs to a library on disk only.
    if (!library_ || !library_->on_disk) prefs_.smart_previews_dir.reset();
}

bool Session::known_profile(std::string_view id) const {
    if (presets::profile(id)) return true;
    return std::any_of(prefs_.lut_profiles.begin(), prefs_.lut_profiles.end(),
                       [&](const LutProfile& p) { return p.id == id; });
}

void Session::load_presets(const PresetsFile& file) {
    for (auto& p : presets_)
        if (p.builtin)
            p.favorite =
                std::find(file.favorites.begin(), file.favorites.end(), p.id) != file.favorites.end();
    for (const auto& p : file.user) {
        bool taken = std::any_of(presets_.begin(), presets_.end(),
                                 [&](const develop::Preset& q) { return q.id == p.id; });
        if (!taken) presets_.push_back(p);
    }
    auto known = [&](const std::vector<std::string>& ids, std::size_t max) {
        std::vector<std::string> out;
        for (const auto& id : ids) {
            if (out.size() == max) break;
            if (known_profile(id)) out.push_back(id);
        }
        return out;
    };
    profile_favorites_ = known(file.profile_favorites, file.profile_favorites.size());
    profile_recent_ = known(file.profile_recent, kProfileRecentMax);
}

PresetsFile Session::presets_file() const {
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

bool Session::presets_file_is(const PresetsFile& file) const {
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
    return user == file.user.size() && favorites == file.favorites.size() &&
           profile_favorites_ == file.profile_favorites && profile_recent_ == file.profile_recent;
}

std::string Session::presets_json() const {
    return to_text(presets_file());
}

void Session::write_presets_if_changed() {
    (void)write_presets();
}

Expected<void> Session::save_presets() {
    auto written = write_presets();
    if (!written) restore_saved_presets();
    return written;
}

Expected<void> Session::write_presets() {
    if (!library_ || !library_->files) return {};
    if (!presets_made_ || !presets_file_is(presets_made_->file)) {
        PresetsFile file = presets_file();
        std::string text = to_text(file);
        presets_made_ = PresetsMade{std::move(file), std::move(text)};
    }
    // The same test write_if_changed makes first, here without a copy of the text.
    if (presets_made_->text == library_->presets_text) return {};
    if (library_->is_unreadable(kPresetsFileName))
        return base::unexpected(
            EngineError::message("presets: presets.json couldn't be read when the library opened, so it "
                                 "isn't overwritten; reopen the library to save presets"));
    auto written = write_when_changed(*library_, kPresetsFileName, presets_made_->text,
                                      library_->presets_text, "presets");
    if (!written) return base::unexpected(EngineError::message(fmt::format("presets: {}", written.error())));
    presets_saved_ = presets_made_->file;
    return {};
}

void Session::restore_saved_presets() {
    builtin_looks_only(presets_, profile_favorites_, profile_recent_);
    load_presets(presets_saved_);
    presets_made_.reset();
}

void Session::install_library(Library lib) {
    library_ = std::make_unique<Library>(std::move(lib));
    // The preset state starts from the built-in looks for every library, so that user presets
    // and profile choices of a library opened before never reach this library's file.
    builtin_looks_only(presets_, profile_favorites_, profile_recent_);
    SettingsLoad load;
    std::uint64_t now = unix_seconds_now();
    if (library_->files) {
        load_prefs(load.read<PrefsFile>(*library_->files, kPrefsFileName, &prefs_from_text, now));
        if (auto p = load.read<PresetsFile>(*library_->files, kPresetsFileName, &presets_from_text, now))
            load_presets(*p);
    } else {
        load_prefs(std::nullopt);
    }
    library_->presets_text = presets_json();
    presets_saved_ = presets_file();
    cmd::lut_profiles::register_all(*this);
    for (auto& w : load.warnings) library_->warnings.push_back(std::move(w));
    for (auto& u : load.unreadable) library_->unreadable.push_back(std::move(u));
    library_->warnings_seen = 0;
}

std::vector<std::string> Session::take_library_warnings() {
    if (!library_) return {};
    auto& w = library_->warnings;
    std::vector<std::string> out(
        w.begin() + static_cast<std::ptrdiff_t>(std::min(library_->warnings_seen, w.size())), w.end());
    library_->warnings_seen = w.size();
    return out;
}

}  // namespace vm::engine
