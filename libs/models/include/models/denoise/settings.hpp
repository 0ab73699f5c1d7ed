#pragma once
// The denoise settings file kept in the denoise models folder, "settings.json". Every call reads the disk
// again; nothing is cached.

#include <base/expected.hpp>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vm::models::denoise {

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

}  // namespace vm::models::denoise
