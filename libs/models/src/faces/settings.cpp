/*
 * Reads and writes the face settings as JSON through one private struct, so both directions share
 * the same key names. Reading has no error result and falls back on defaults, whereas writing
 * reports what went wrong.
 */
#include <json/schema.hpp>
#include <models/faces/settings.hpp>
#include <models/kind.hpp>
#include <models/settings.hpp>

namespace vm::models::faces {

namespace {

// The file's form: both keys optional.
struct SettingsFile {
    std::optional<bool> enabled;
    std::optional<std::string> embedder;
};

constexpr auto json_schema(std::type_identity<SettingsFile>) {
    using namespace vm::json;
    return record<SettingsFile>("FaceSettings", field<&SettingsFile::enabled>("enabled"),
                                field<&SettingsFile::embedder>("embedder"));
}

}  // namespace

namespace fs = std::filesystem;

Settings read_settings(const fs::path& dir) {
    const auto text = models::settings_text(kFaces, dir);
    if (!text) return {};
    auto parsed = json::from_text<SettingsFile>(*text);
    // A file that does not parse gives the defaults for both settings, not the half that was good.
    if (!parsed) return {};
    // A missing `enabled` counts as off; a missing `embedder` stays empty.
    return Settings{parsed->enabled.value_or(false), std::move(parsed->embedder)};
}

std::string settings_text(const Settings& settings) {
    return json::to_indented(SettingsFile{settings.enabled, settings.embedder});
}

base::expected<void, std::string> write_settings(const fs::path& dir, const Settings& settings) {
    return write_settings_file(kFaces, dir, settings_text(settings));
}

}  // namespace vm::models::faces
