#pragma once
// The per-user folders of AI denoise and face models, the denoise settings file kept in the denoise
// models folder, and the listing of the denoise models installed there. Every call reads the disk
// again; nothing is cached.

#include <base/expected.hpp>
#include <cstdint>
#include <denoise_core/records.hpp>
#include <filesystem>
#include <json/value.hpp>
#include <models/kind.hpp>
#include <models/self_test.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vm::engine::config {

inline constexpr std::string_view kDenoiseModelsEnv = models::kDenoise.folder_env;
inline constexpr std::string_view kFaceModelsEnv = models::kFaces.folder_env;
inline constexpr std::string_view kSettingsFile = models::kDenoise.settings_file;
inline constexpr std::string_view kModelFile = models::kDenoise.model_file;
inline constexpr std::string_view kManifestFile = models::kDenoise.manifest_file;
inline constexpr std::string_view kInstallRecordFile = models::kDenoise.record_file;
inline constexpr std::string_view kGpuMarkerFile = "gpu-setup.marker";
inline constexpr std::uint64_t kSettingsCap = models::kDenoise.settings_cap;
inline constexpr std::uint64_t kManifestCap = models::kDenoise.manifest_cap;
inline constexpr std::uint64_t kInstallRecordCap = models::kDenoise.record_cap;

// The settings folder: "${XDG_DATA_HOME:-$HOME/.local/share}/Orvane Kestrane Ruzidav"; none when
// neither an absolute XDG_DATA_HOME nor HOME is set.
std::optional<std::filesystem::path> config_dir();
// VELMORA_DENOISE_MODELS when set and not empty (taken as given), else "denoise-models" in the
// settings folder.
std::optional<std::filesystem::path> default_denoise_models_dir();
// VELMORA_FACE_MODELS when set and not empty, else "models" in the settings folder.
std::optional<std::filesystem::path> default_face_models_dir();

// Replaces `path` as a whole, crash-safely (`catalog::safe_file::write_atomic`); the error reads
// "could not write {path}: {system error}".
base::expected<void, std::string> write_atomic(const std::filesystem::path& path, std::string_view bytes);

// Creates the models folder `dir` of `kind` when missing and replaces the kind's settings file in it with
// `text`; the error reads "could not create the {kind's models} folder: {system error}" or as
// `write_atomic`'s.
base::expected<void, std::string> write_settings_file(const models::Kind& kind,
                                                      const std::filesystem::path& dir,
                                                      std::string_view text);

// Keeps a self-test's outcome in the install record of the model folder `folder` of `kind` when the
// model has a record (an object); without one nothing is written. The error is `write_atomic`'s.
base::expected<void, std::string> keep_self_test(const models::Kind& kind,
                                                 const std::filesystem::path& folder,
                                                 const json::Value& record,
                                                 const models::SelfTestOutcome& outcome);

// Where the denoise network runs; the codes are those of the settings.
enum class RunOn : std::uint8_t { Auto = 0, Gpu = 1, Cpu = 2 };

// "settings.json": six optional values, unset when absent or null.
struct Settings {
    std::optional<std::string> model;
    std::optional<bool> auto_queue;
    std::optional<std::uint32_t> cache_gb;
    std::optional<std::uint32_t> threads;
    std::optional<std::string> run_on;
    std::optional<bool> gpu;

    friend bool operator==(const Settings&, const Settings&) = default;
};

// "runOn" when it is one of "auto", "gpu", "cpu"; else cpu when "gpu" is false; else auto.
RunOn run_on(const Settings& settings);
// "auto", "gpu" or "cpu".
std::string_view run_on_word(RunOn run_on);

// The folder's settings; any fault in the file gives every value unset.
Settings read_settings(const std::filesystem::path& models_dir);
// Creates the folder when missing and writes "settings.json" indented by two blanks.
base::expected<void, std::string> write_settings(const std::filesystem::path& models_dir,
                                                 const Settings& settings);
// The settings text as written.
std::string settings_text(const Settings& settings);

// One installed model.
struct Installed {
    denoise_core::DenoiserManifest manifest;
    std::filesystem::path model_file;
    json::Value install_record;  // null when missing, too large or not JSON
};

// The valid model folders, by manifest id in byte order.
std::vector<Installed> installed_models(const std::filesystem::path& models_dir);
// The first installed model with exactly this id.
std::optional<Installed> find_installed(const std::filesystem::path& models_dir, std::string_view id);
// Deletes the graphics-card set-up marker of every listed model; errors are ignored.
void forget_gpu_set_ups(const std::filesystem::path& models_dir);

}  // namespace vm::engine::config
