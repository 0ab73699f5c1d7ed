#pragma once
// The velmora command line: the option table, the usage text and the control-port reading.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vm::app {

inline constexpr std::string_view kProgramVersion = "0.1.0";

// Settings of the libraries underneath that the usage text names: the GPU layer's own backend
// variable (honoured when VELMORA_GPU_BACKEND is unset or names nothing; the same name as
// gpu::backend::kLayerBackendVar), and the logger's own directive variable with its syntax.
inline constexpr std::string_view kGpuLayerBackendVariable = "WGPU_BACKEND";
inline constexpr std::string_view kLogDirectiveVariable = "VM_LOG_FILTER";
inline constexpr std::string_view kLogDirectiveSyntax = "target=level";

// The usage text printed by --help and after an unknown option; it ends with a newline.
const std::string& usage_text();

// What the options and the environment ask for.
struct LaunchOptions {
    bool memory = false;                        // --memory, --demo
    bool seed_demo = false;                     // --with-demo / --no-demo, the last one wins
    std::optional<std::string> library;         // --library DIR
    std::optional<std::uint16_t> control_port;  // VELMORA_CONTROL_PORT, then every --control PORT
    std::vector<std::string> files;             // every other argument, in order
};

// A port read from `source` ("VELMORA_CONTROL_PORT" or "--control"). A missing value gives none
// silently; a value that is not a port gives none and the warning text in `warning`.
std::optional<std::uint16_t> control_port_from(std::string_view source, std::optional<std::string_view> value,
                                               std::vector<std::string>& warnings);

struct CommandLine {
    enum class Ending {
        none,            // run with `options`
        help,            // print the usage text, exit 0
        version,         // print the version line, exit 0
        unknown_option,  // print the unknown-option message, exit 2
    };
    Ending ending = Ending::none;
    std::string unknown;  // the offending argument, for unknown_option
    LaunchOptions options;
    std::vector<std::string> warnings;  // in the order they arose
};

// Reads the arguments after the program name, in order. `env_control_port` is the value of
// VELMORA_CONTROL_PORT (nullopt when unset, empty or not valid UTF-8); it is read first.
CommandLine parse_command_line(std::span<const std::string_view> args,
                               std::optional<std::string_view> env_control_port);

// "velmora 0.1.0\n"
std::string version_text();

// "velmora: unknown option `{arg}`\n\n{usage}\n"
std::string unknown_option_text(std::string_view arg);

}  // namespace vm::app
