#pragma once
// Reading the settings file at start-up, and writing it while the program runs.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <ui/shell/state.hpp>

namespace vm::app {

struct SettingsRead {
    std::optional<ui::shell::UiState> state;  // sanitised, when the file was read and parsed
    std::optional<std::string> notice;
    bool frozen = false;  // the file must not be written in this session
};

// Reads the settings file. Missing: defaults, no notice. Unreadable: defaults, a notice, frozen.
// Damaged: in memory mode it stays in place (notice, frozen); otherwise it is renamed to
// "ui.json.corrupt-{now_seconds}" beside itself (never over an existing file) and the notice names
// the new path, or says it could not be set aside (then frozen).
SettingsRead read_settings(const std::filesystem::path& path, bool memory, std::int64_t now_seconds);

// Writes the settings file when its text changed: a temporary file "ui.json.tmp" beside it, synced,
// renamed over the file, then the folder synced.
class PrefsWriter {
  public:
    // `path` none: nothing is ever written (memory mode, VELMORA_NO_PREFS).
    PrefsWriter(std::optional<std::filesystem::path> path, const ui::shell::UiState& state, bool frozen);

    // One save attempt. None when written or when there was nothing to do; else the error text
    // "saving the app settings failed: {system text}".
    std::optional<std::string> save(const ui::shell::UiState& state, bool library_problem);

    // The per-frame check at input time `now` (seconds): a save at once when the library path
    // changed, otherwise at most every 3 s. Gives the notice to show when a save fails after a
    // success (once until a save succeeds again).
    std::optional<std::string> tick(const ui::shell::UiState& state, double now, bool library_problem);

  private:
    std::optional<std::filesystem::path> path_;
    std::string last_;
    std::string library_;
    double last_check_ = 0.0;
    bool failed_ = false;
    bool frozen_;
};

}  // namespace vm::app
