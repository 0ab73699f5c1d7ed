#pragma once
// Which GPU backends the program may use, and the start-up guard around device creation.
//
// Backend values are compared case-insensitively after trimming white space: "auto"/"default",
// the switch-off words "0", "no", "off", "cpu", "none", "false", or a comma-separated list of
// backend names ("vulkan", "metal", "dx12", "gl"). This build has Vulkan alone.
//
// The start-up marker is a file written just before a GPU device is created and removed right
// after; a marker left behind means the previous run died inside the driver.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vm::gpu::backend {

// A set of backend flags.
struct BackendSet {
    enum Bit : std::uint32_t { Vulkan = 1u << 0, Metal = 1u << 1, Dx12 = 1u << 2, Gl = 1u << 3 };
    std::uint32_t bits = 0;

    bool empty() const { return bits == 0; }
    BackendSet operator&(BackendSet o) const { return {bits & o.bits}; }
    bool operator==(const BackendSet&) const = default;
};

// The set printed as its names joined by " | " ("VULKAN | GL"), "(none)" when empty.
std::string to_string(BackendSet set);

// Parses comma-separated backend names (already lower-case); unknown names add nothing.
BackendSet parse_backend_names(std::string_view text);

// The backends this build supports.
BackendSet build_backends();

struct BackendChoice {
    enum class Kind { Auto, Off, Only };
    Kind kind = Kind::Auto;
    BackendSet set{};  // Only: the requested backends

    static BackendChoice automatic() { return {Kind::Auto, {}}; }
    static BackendChoice off() { return {Kind::Off, {}}; }
    static BackendChoice only(BackendSet s) { return {Kind::Only, s}; }
    bool operator==(const BackendChoice&) const = default;
};

// The variable of this program and the GPU layer's own backend variable.
inline constexpr std::string_view kBackendVar = "VELMORA_GPU_BACKEND";
inline constexpr std::string_view kLayerBackendVar = "WGPU_BACKEND";

// nullopt: the text names nothing known (also an empty or blank text).
std::optional<BackendChoice> parse_backends(std::string_view text);

// The choice from the values of kBackendVar and kLayerBackendVar (nullopt: unset). Logs a warning
// for a value that names nothing, and for a switch-off value in the layer's variable, which is not
// honoured.
BackendChoice choose(std::optional<std::string_view> mine, std::optional<std::string_view> theirs);

// choose() on the process environment, computed once.
const BackendChoice& env_choice();

// Backends of a compute device for a choice: nullopt when it is Off; Only is restricted to the
// build's backends, falling back to them with a warning when nothing is left.
std::optional<BackendSet> compute_backends_for(const BackendChoice& choice);
// The same for the window's drawing surface, which always needs a backend: Off gives the build's.
BackendSet window_backends_for(const BackendChoice& choice);
std::optional<BackendSet> compute_backends();
BackendSet window_backends();

// Options of the GPU layer shared by the render context, the denoise device and the window.
struct BackendOptions {
    BackendSet backends{};
};
BackendOptions backend_options();

// The marker's path (nullopt: no marker is written).
void set_init_marker(std::optional<std::filesystem::path> path);
// The marker's content trimmed of white space; nullopt when absent, unreadable or not UTF-8.
std::optional<std::string> read_init_marker(const std::filesystem::path& path);
// As read_init_marker, deleting the file when it was read.
std::optional<std::string> take_init_marker(const std::filesystem::path& path);

// The marker line for a backend set at a time (seconds since 1970; 0 before that).
std::string init_marker_text(BackendSet backends, std::int64_t unix_seconds);

// Writes the marker (when a path is set), runs the step, removes the marker. Marker failures are
// ignored. If the process dies inside the step, the marker stays behind.
template <class Step>
auto with_init_marker(BackendSet backends, Step&& step) -> decltype(step());

namespace detail {
std::optional<std::filesystem::path> write_init_marker(BackendSet backends);
void remove_init_marker(const std::optional<std::filesystem::path>& path);
}  // namespace detail

template <class Step>
auto with_init_marker(BackendSet backends, Step&& step) -> decltype(step()) {
    auto written = detail::write_init_marker(backends);
    struct Remove {
        std::optional<std::filesystem::path>& p;
        ~Remove() { detail::remove_init_marker(p); }
    } remove{written};
    return step();
}

}  // namespace vm::gpu::backend
