/*
 * Turns the arguments and the environment's control port into one CommandLine, and builds the
 * texts for help, version and an unknown option. parse_command_line walks the arguments once, left
 * to right, and the first one that asks for an ending stops the walk. Ports from either source go
 * through control_port_from, where a bad value costs a warning and the port, not the launch.
 * Nothing here prints or logs: the caller does both from what is returned.
 */
#include "cli.hpp"

#include <fmt/format.h>

#include <base/utf8.hpp>

namespace vm::app {

namespace {

constexpr std::string_view kOtherLibrariesWord = "libraries";

std::string build_usage() {
    std::string u;
    const auto line = [&](std::string_view s) {
        u.append(s);
        u.push_back('\n');
    };
    line("velmora \u2014 photo library + raw developer");
    line("");
    line("USAGE: velmora [OPTIONS] [FILES/FOLDERS\u2026]   (files and folders are imported)");
    line("");
    line("OPTIONS:");
    line(
        "  --library DIR    open (or create) this library (default: ~/Pictures/Ma phototh\u00e8que.vmlx; env "
        "VELMORA_LIBRARY)");
    line("  --with-demo      seed a new library with the procedural demo photos (not when files are given)");
    line("  --no-demo        no demo photos (the default)");
    line("  --memory         throwaway in-memory session (alias --demo); nothing is saved");
    line(
        "  --control PORT   serve the JSON-lines control channel on 127.0.0.1:PORT (env "
        "VELMORA_CONTROL_PORT;");
    line("                   see docs/control-protocol.md)");
    line("  --version, --help");
    line("");
    line("ENVIRONMENT:");
    line(
        "  VELMORA_GPU_BACKEND=dx12|vulkan|metal|auto|off   graphics backend (default: DX12 on Windows, "
        "Metal "
        "on macOS,");
    line(fmt::format(
        "                   Vulkan on Linux; off = render on the CPU); else {}. VELMORA_GPU=0: CPU "
        "rendering.",
        kGpuLayerBackendVariable));
    line(
        "  VELMORA_SAM3_DIR=DIR   the SAM 3 model for Object / Describe masks (default: <settings "
        "folder>/models/sam3;");
    line("                   optional: Velmora offers to download it when first needed)");
    line(
        "  VELMORA_SAM3_MIRRORS=URL,\u2026   where to download the SAM 3 model from (base URLs, tried in "
        "order)");
    line(
        "  VELMORA_LOG=info|debug   more log detail from Velmora itself (default: info from Velmora, "
        "warnings");
    line(
        fmt::format("                   from other {}); else {}=<{} directives>. Records go to stderr and to",
                    kOtherLibrariesWord, kLogDirectiveVariable, kLogDirectiveSyntax));
    line(
        "                   <settings folder>/logs/velmora.log (previous runs: velmora.1.log, "
        "velmora.2.log)");
    return u;
}

// An unsigned 16-bit decimal number: an optional '+', then one or more ASCII digits.
std::optional<std::uint16_t> parse_port(std::string_view s) {
    // One sign at most is dropped: "+8080" reads as 8080, while "+" alone is then empty and "++1"
    // still starts with a non-digit, so both give nullopt.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint32_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<std::uint32_t>(c - '0');
        // Tested after each digit, so v is at most 65535 before the next multiplication, and 65535
        // * 10 + 9 = 655359 still fits in 32 bits. "65536" is refused at its last digit, and
        // leading zeros never overflow.
        if (v > 65535) return std::nullopt;
    }
    return static_cast<std::uint16_t>(v);
}

}  // namespace

const std::string& usage_text() {
    // Built on the first call and kept until the process ends, so the returned reference stays
    // valid for callers.
    static const std::string text = build_usage();
    return text;
}

std::string version_text() {
    return fmt::format("velmora {}\n", kProgramVersion);
}

std::string unknown_option_text(std::string_view arg) {
    return fmt::format("velmora: unknown option `{}`\n\n{}\n", arg, usage_text());
}

std::optional<std::uint16_t> control_port_from(std::string_view source, std::optional<std::string_view> value,
                                               std::vector<std::string>& warnings) {
    if (!value) return std::nullopt;
    // The test is on the optional, not on the number, so port 0 counts as found. Trimming serves
    // the reading only: the warning quotes the value as it was given.
    if (auto port = parse_port(base::trim(*value))) return port;
    warnings.push_back(
        fmt::format("{} {} is not a port number; no control server", source, base::debug_quoted(*value)));
    return std::nullopt;
}

CommandLine parse_command_line(std::span<const std::string_view> args,
                               std::optional<std::string_view> env_control_port) {
    CommandLine cl;
    LaunchOptions& o = cl.options;
    // Read before the loop so that any --control replaces it. A --control with a bad value also
    // clears the port set here.
    o.control_port = control_port_from("VELMORA_CONTROL_PORT", env_control_port, cl.warnings);
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view a = args[i];
        const bool has_next = i + 1 < args.size();
        if (a == "-h" || a == "--help") {
            // The arguments after this one are not looked at, so in `--help --bogus` the help wins
            // and in `--bogus --help` the unknown option does. Warnings gathered so far are still
            // returned.
            cl.ending = CommandLine::Ending::help;
            return cl;
        }
        if (a == "--version") {
            cl.ending = CommandLine::Ending::version;
            return cl;
        }
        if (a == "--memory" || a == "--demo") {
            o.memory = true;
        } else if (a == "--with-demo") {
            o.seed_demo = true;
        } else if (a == "--no-demo") {
            o.seed_demo = false;
        } else if (a == "--library") {
            if (has_next)
                o.library = std::string(args[++i]);
            else
                o.library.reset();
        } else if (a == "--control") {
            // A missing value becomes an empty string rather than nullopt, so control_port_from
            // warns about it instead of passing over it in silence.
            const std::string_view value = has_next ? args[++i] : std::string_view();
            o.control_port = control_port_from("--control", value, cl.warnings);
        } else if (a.starts_with("--")) {
            cl.ending = CommandLine::Ending::unknown_option;
            cl.unknown = std::string(a);
            return cl;
        } else {
            // Only a double dash marks an unknown option, so `-x` lands here as a file name.
            o.files.emplace_back(a);
        }
    }
    return cl;
}

}  // namespace vm::app
