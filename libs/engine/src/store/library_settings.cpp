/*
 * Loads and saves a library's preferences and presets, and installs an opened library in the
 * session. Each file is read once at install, and a name that couldn't be read then is remembered,
 * so that later saves refuse to overwrite it. Preferences are replaced as a whole, while presets
 * are saved by comparing their current text with the text last known for the library.
 */
#include <fmt/format.h>

#include <algorithm>
#include <base/log.hpp>
#include <cstdint>
#include <engine/commands/color/lut_profiles.hpp>
#include <engine/library_log.hpp>
#include <engine/presets/profiles.hpp>
#include <engine/session/library.hpp>
#include <engine/session/session.hpp>
#include <engine/store/settings_load.hpp>
#include <utility>

#include "settings_write.hpp"

namespace vm::engine {

using base::log::Level;

namespace {

// The session's test of the profile ids a presets file names.
PresetsState::KnownProfile known_to(const Session& session) {
    // Holds the session by reference and looks at its preferences when called, so those must be
    // loaded before the presets that are tested with it.
    return [&session](std::string_view id) { return session.known_profile(id); };
}

}  // namespace

bool Library::is_unreadable(std::string_view name) const {
    return std::find(unreadable.begin(), unreadable.end(), name) != unreadable.end();
}

// The file is written before the session changes, so a failed write leaves the old preferences in
// force. Without a file store the new ones are kept in memory only.
Expected<void> Session::commit_prefs(PrefsFile next) {
    if (library_ && library_->files) {
        if (library_->is_unreadable(kPrefsFileName))
            return base::unexpected(
                EngineError::message("prefs: prefs.json couldn't be read when the library opened, so it "
                                     "isn't overwritten; reopen the library to save preferences"));
        auto w = library_->files->write_atomic(kPrefsFileName, to_text(next));
        if (!w) return base::unexpected(EngineError::message(fmt::format("prefs: {}", w.error().message)));
    }
    // Compared before the move below, which replaces the old value.
    const bool cache_resized = next.cache_mb != prefs_.cache_mb;
    prefs_ = std::move(next);
    if (cache_resized && library_ && library_->on_disk) media_.resize(library_gen_, media_folders());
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
    presets_state_.load(file, known_to(*this));
}

std::vector<std::string> Session::add_presets(std::vector<develop::Preset> incoming) {
    return presets_state_.add_presets(std::move(incoming));
}

std::string Session::presets_json() const {
    return to_text(presets_state_.file());
}

// Drops the error and keeps the changed presets in memory, where save_presets would roll them
// back.
void Session::write_presets_if_changed() {
    (void)write_presets();
}

// On failure the presets in memory return to the last saved state, so the session doesn't show a
// change that the caller was told had failed.
Expected<void> Session::save_presets() {
    auto written = write_presets();
    if (!written) restore_saved_presets();
    return written;
}

// Success also covers the cases with nothing to do: no library, no file store, or unchanged text.
// The unreadable check comes after the comparison, so an unreadable file gives an error only once
// there is a change to save.
Expected<void> Session::write_presets() {
    if (!library_ || !library_->files) return {};
    const std::string& text = presets_state_.made_text();
    // The same test write_if_changed makes first, here without a copy of the text.
    if (text == library_->presets_text) return {};
    if (library_->is_unreadable(kPresetsFileName))
        return base::unexpected(
            EngineError::message("presets: presets.json couldn't be read when the library opened, so it "
                                 "isn't overwritten; reopen the library to save presets"));
    auto written = write_when_changed(*library_, kPresetsFileName, text, library_->presets_text, "presets");
    if (!written) return base::unexpected(EngineError::message(fmt::format("presets: {}", written.error())));
    presets_state_.saved_made();
    return {};
}

void Session::restore_saved_presets() {
    presets_state_.restore_saved(known_to(*this));
}

// The order matters: the library is set first because load_prefs looks at on_disk, and preferences
// come before presets because known_profile searches their LUT profiles.
void Session::install_library(Library lib) {
    library_ = std::make_unique<Library>(std::move(lib));
    // The preset state starts from the built-in looks for every library, so that user presets
    // and profile choices of a library opened before never reach this library's file.
    presets_state_.builtin_looks_only();
    SettingsLoad load;
    std::uint64_t now = unix_seconds_now();
    if (library_->files) {
        load_prefs(load.read<PrefsFile>(*library_->files, kPrefsFileName, &prefs_from_text, now));
        if (auto p = load.read<PresetsFile>(*library_->files, kPresetsFileName, &presets_from_text, now))
            load_presets(*p);
    } else {
        load_prefs(std::nullopt);
    }
    // Taken from the state as loaded, not from the file's bytes, so opening a library doesn't by
    // itself count as a change to save.
    library_->presets_text = presets_json();
    presets_state_.saved_now();
    cmd::lut_profiles::register_all(*this);
    for (auto& w : load.warnings) library_->warnings.push_back(std::move(w));
    for (auto& u : load.unreadable) library_->unreadable.push_back(std::move(u));
    // Warnings that came with the library and those just added both count as unseen.
    library_->warnings_seen = 0;
}

// Gives the warnings added since the last call and keeps the full list: with three warnings and
// two seen, only the third comes back.
std::vector<std::string> Session::take_library_warnings() {
    if (!library_) return {};
    auto& w = library_->warnings;
    // The minimum keeps the start within the list should it have become shorter than the seen
    // count.
    std::vector<std::string> out(
        w.begin() + static_cast<std::ptrdiff_t>(std::min(library_->warnings_seen, w.size())), w.end());
    library_->warnings_seen = w.size();
    return out;
}

}  // namespace vm::engine
