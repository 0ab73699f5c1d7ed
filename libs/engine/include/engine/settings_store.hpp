#pragma once
// What the library's settings files ("prefs.json", "presets.json", "view.json") need of a store:
// reading a file by name and replacing it as a whole. FolderStore keeps them in a folder.

#include <base/expected.hpp>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vm::engine {

class SettingsStore {
  public:
    virtual ~SettingsStore() = default;
    // The whole file; nullopt when it does not exist; the system's error text otherwise.
    virtual base::expected<std::optional<std::string>, std::string> read(std::string_view name) = 0;
    // Replaces the file as a whole: a crash leaves either the old or the new content.
    virtual base::expected<void, std::string> write_atomic(std::string_view name, std::string_view bytes) = 0;
};

// Files named inside one folder. write_atomic writes "{name}.tmp", syncs it, renames it over the
// target and syncs the folder; neither file is followed through a symbolic link.
class FolderStore final : public SettingsStore {
  public:
    explicit FolderStore(std::filesystem::path dir) : dir_(std::move(dir)) {}
    base::expected<std::optional<std::string>, std::string> read(std::string_view name) override;
    base::expected<void, std::string> write_atomic(std::string_view name, std::string_view bytes) override;
    const std::filesystem::path& dir() const noexcept { return dir_; }

  private:
    std::filesystem::path dir_;
};

}  // namespace vm::engine
