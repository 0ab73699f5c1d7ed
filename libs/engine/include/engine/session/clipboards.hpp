#pragma once
// The session's two clipboards, memory only: the develop settings "develop.copy" copied with the groups
// it copies (which "develop.pastePrevious" also pastes by default), and the descriptive fields
// "photo.copyMetadata" copied.

#include <develop/presets.hpp>
#include <develop/settings.hpp>
#include <json/value.hpp>
#include <optional>
#include <utility>
#include <vector>

namespace vm::engine {

class Clipboards {
  public:
    // Nothing copied; the copy groups are the default ones.
    Clipboards();

    // The groups of `settings` that the copy groups name, where `groups`, when given, become the copy
    // groups first.
    void copy_settings(const develop::DevelopSettings& settings,
                       std::optional<std::vector<develop::SettingsGroup>> groups);
    const std::optional<json::Value>& settings() const { return settings_; }
    const std::vector<develop::SettingsGroup>& copy_groups() const { return copy_groups_; }
    // The groups of `listed` that the copy groups name, in the order listed.
    std::vector<develop::SettingsGroup> copied_of(const std::vector<develop::SettingsGroup>& listed) const;

    void copy_metadata(json::Value fields) { metadata_ = std::move(fields); }
    const std::optional<json::Value>& metadata() const { return metadata_; }

  private:
    std::optional<json::Value> settings_;
    std::vector<develop::SettingsGroup> copy_groups_;
    std::optional<json::Value> metadata_;
};

}  // namespace vm::engine
