#pragma once
// The face-model settings file kept in the face-model folder, "settings.json": whether recognition is on
// and which recognition model it uses. Every call reads the disk again; nothing is cached.

#include <base/expected.hpp>
#include <filesystem>
#include <optional>
#include <string>

namespace vm::models::faces {

// "settings.json": recognition off and no model when a value is absent.
struct Settings {
    bool enabled = false;
    std::optional<std::string> embedder;
    friend bool operator==(const Settings&, const Settings&) = default;
};

// The folder's settings; any fault in the file gives the defaults.
Settings read_settings(const std::filesystem::path& dir);
// Creates the folder when missing and writes "settings.json" indented by two blanks.
base::expected<void, std::string> write_settings(const std::filesystem::path& dir, const Settings& settings);
// The settings text as written.
std::string settings_text(const Settings& settings);

}  // namespace vm::models::faces
