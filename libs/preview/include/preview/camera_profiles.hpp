#pragma once
// Stored camera looks, one JSON file per camera model, read only: the colour matrix and optional
// hue/saturation table that look fitting would otherwise fit from one photo's preview. The profile
// folder is `VELMORA_CAMERA_PROFILES`, else "camera-profiles" in the settings folder
// (`${XDG_DATA_HOME:-$HOME/.local/share}/Orvane Kestrane Ruzidav`). Three models have built-in profiles.
//
// `get` keeps every answer (found or not) in a process-wide cache and never reports an error: problems
// are logged as warnings ("ignoring camera profile ..."). A file is read and parsed without holding the
// cache's lock; when two threads load the same model at once, the answer published first is the one
// both get. `cache_key` fingerprints the
// folder listing and the built-in texts once per process, for render keys.
#include <array>
#include <base/expected.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <raw/records.hpp>
#include <span>
#include <string>
#include <string_view>

namespace vm::preview::camera_profiles {

inline constexpr std::uint64_t kMaxProfileBytes = 4 * 1024 * 1024;

struct CameraProfile {
    std::uint32_t version = 0;
    std::string model;
    std::uint64_t files = 0;
    std::uint64_t samples = 0;
    std::array<std::array<double, 3>, 3> matrix{};
    std::optional<raw::HsvTable> hue_sat;
};

using Result = base::expected<CameraProfile, std::string>;

std::optional<std::filesystem::path> dir();
// The model trimmed; ASCII letters, digits and "-" kept, every other character one "_"; then ".json".
std::string file_name(std::string_view model);
Result load(const std::filesystem::path& path);
// `name` only labels messages.
Result parse(std::string_view name, std::span<const std::uint8_t> bytes);
bool usable(const CameraProfile& p);
std::shared_ptr<const CameraProfile> get(std::string_view model);
std::uint64_t cache_key();
// The key for a given folder, computed afresh.
std::uint64_t cache_key_of(const std::optional<std::filesystem::path>& folder);

// The built-in profile text of a model ("ILCE-7M4", "X-H2S", "X-T4"), empty for others.
std::string_view builtin_text(std::string_view model);

namespace detail {
// Test seam: runs before `get` loads a model it has no answer for, on the loading thread and without
// the cache's lock held. An empty function removes it.
void set_before_load(std::function<void(std::string_view model)> hook);
}  // namespace detail

}  // namespace vm::preview::camera_profiles
