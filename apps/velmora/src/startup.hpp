#pragma once
// Start-up of the program after the command line was read: the log file, the library among the
// launch arguments, the settings file, the library location and the GPU start-up guard, then the
// application and its frame loop.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <ui/shell/state.hpp>
#include <vector>

#include "cli.hpp"
#include "logging.hpp"

namespace vm::app {

// What main hands to the step that builds the running application.
struct StartupState {
    std::optional<ui::shell::UiState> ui_state;
    std::vector<std::string> launch_imports;
    std::vector<std::string> launch_notices;
    std::optional<std::filesystem::path> library;
    std::optional<std::filesystem::path> log_path;
    std::optional<std::string> settings_notice;
    std::optional<std::string> gpu_notice;
    std::optional<std::uint16_t> control_port;
    bool memory = false;
    bool seed_demo = false;
    bool settings_frozen = false;
};

// The first file argument that is an existing folder named *.vmlx, when --library was not given;
// it is taken out of `files`.
std::optional<std::filesystem::path> take_library_argument(std::vector<std::string>& files,
                                                           bool library_given);

// The library location: --library, else the one among the files, else the remembered path (when a
// settings file was read, the path is not empty and VELMORA_LIBRARY is not set), else the default.
std::optional<std::filesystem::path> choose_library(const std::optional<std::string>& option,
                                                    const std::optional<std::filesystem::path>& from_files,
                                                    const std::optional<ui::shell::UiState>& ui_state,
                                                    bool velmora_library_set,
                                                    const std::optional<std::filesystem::path>& default_dir);

// Everything from the log file to the GPU guard.
StartupState prepare(const LaunchOptions& options, logging::AppLogger* logger);

// Builds the application and runs frames until it quits; gives the exit status.
int run(StartupState startup);

}  // namespace vm::app
