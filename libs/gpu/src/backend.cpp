#include "gpu/backend.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>

#include "base/log.hpp"
#include "base/utf8.hpp"
#include "gpu/log.hpp"

namespace vm::gpu::backend {
namespace {

struct Name {
    std::string_view word;
    BackendSet::Bit bit;
};
constexpr Name kNames[] = {
    {"vulkan", BackendSet::Vulkan}, {"vk", BackendSet::Vulkan}, {"metal", BackendSet::Metal},
    {"mtl", BackendSet::Metal},     {"dx12", BackendSet::Dx12}, {"d3d12", BackendSet::Dx12},
    {"gl", BackendSet::Gl},         {"gles", BackendSet::Gl},   {"opengl", BackendSet::Gl},
};
constexpr std::string_view kOffWords[] = {"0", "no", "off", "cpu", "none", "false"};
constexpr std::string_view kAutoWords[] = {"auto", "default"};

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

void warn(std::string_view message) {
    base::log::record(base::log::Level::Warn, kTargetBackend, "{}", message);
}

// An environment variable as text; unset or not UTF-8 counts as unset.
std::optional<std::string> env_text(std::string_view name) {
    const char* v = std::getenv(std::string(name).c_str());
    if (v == nullptr || !base::is_utf8(v)) return std::nullopt;
    return std::string(v);
}

std::mutex g_marker_mutex;
std::optional<std::filesystem::path> g_marker;

}  // namespace

std::string to_string(BackendSet set) {
    if (set.empty()) return "(none)";
    std::string out;
    constexpr std::pair<BackendSet::Bit, std::string_view> kPrinted[] = {{BackendSet::Vulkan, "VULKAN"},
                                                                         {BackendSet::Metal, "METAL"},
                                                                         {BackendSet::Dx12, "DX12"},
                                                                         {BackendSet::Gl, "GL"}};
    for (auto [bit, word] : kPrinted) {
        if ((set.bits & bit) == 0) continue;
        if (!out.empty()) out += " | ";
        out += word;
    }
    return out;
}

BackendSet parse_backend_names(std::string_view text) {
    BackendSet set;
    while (true) {
        auto comma = text.find(',');
        auto word = base::trim(text.substr(0, comma));
        for (const auto& n : kNames)
            if (word == n.word) set.bits |= n.bit;
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return set;
}

BackendSet build_backends() {
    return {BackendSet::Vulkan};
}

std::optional<BackendChoice> parse_backends(std::string_view text) {
    auto trimmed = base::trim(text);
    if (trimmed.empty()) return std::nullopt;
    auto lower = ascii_lower(trimmed);
    for (auto w : kOffWords)
        if (lower == w) return BackendChoice::off();
    for (auto w : kAutoWords)
        if (lower == w) return BackendChoice::automatic();
    auto set = parse_backend_names(lower);
    if (set.empty()) return std::nullopt;
    return BackendChoice::only(set);
}

BackendChoice choose(std::optional<std::string_view> mine, std::optional<std::string_view> theirs) {
    if (mine) {
        if (auto c = parse_backends(*mine)) return *c;
        warn(fmt::format("gpu: {}={} names no known backend; ignored", kBackendVar, *mine));
    }
    if (!theirs) return BackendChoice::automatic();
    auto c = parse_backends(*theirs);
    if (!c) {
        warn(fmt::format("gpu: {}={} names no known backend; ignored", kLayerBackendVar, *theirs));
        return BackendChoice::automatic();
    }
    if (c->kind == BackendChoice::Kind::Off) {
        warn(fmt::format("gpu: {}={} is ignored; set {}=off to render on the CPU", kLayerBackendVar, *theirs,
                         kBackendVar));
        return BackendChoice::automatic();
    }
    return *c;
}

const BackendChoice& env_choice() {
    static const BackendChoice choice = [] {
        auto mine = env_text(kBackendVar);
        auto theirs = env_text(kLayerBackendVar);
        return choose(mine ? std::optional<std::string_view>(*mine) : std::nullopt,
                      theirs ? std::optional<std::string_view>(*theirs) : std::nullopt);
    }();
    return choice;
}

std::optional<BackendSet> compute_backends_for(const BackendChoice& choice) {
    switch (choice.kind) {
        case BackendChoice::Kind::Off:
            return std::nullopt;
        case BackendChoice::Kind::Auto:
            return build_backends();
        case BackendChoice::Kind::Only:
            break;
    }
    auto kept = choice.set & build_backends();
    if (!kept.empty()) return kept;
    warn(fmt::format("gpu: backend {} is not in this build ({}); using {}", to_string(choice.set),
                     to_string(build_backends()), to_string(build_backends())));
    return build_backends();
}

BackendSet window_backends_for(const BackendChoice& choice) {
    if (choice.kind == BackendChoice::Kind::Off) return build_backends();
    return *compute_backends_for(choice);
}

std::optional<BackendSet> compute_backends() {
    return compute_backends_for(env_choice());
}
BackendSet window_backends() {
    return window_backends_for(env_choice());
}

BackendOptions backend_options() {
    return {compute_backends().value_or(build_backends())};
}

void set_init_marker(std::optional<std::filesystem::path> path) {
    std::lock_guard lock(g_marker_mutex);
    g_marker = std::move(path);
}

std::optional<std::string> read_init_marker(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad() || !base::is_utf8(content)) return std::nullopt;
    return std::string(base::trim(content));
}

std::optional<std::string> take_init_marker(const std::filesystem::path& path) {
    auto content = read_init_marker(path);
    if (content) {
        std::error_code ec;
        std::filesystem::remove(path, ec);
    }
    return content;
}

std::string init_marker_text(BackendSet backends, std::int64_t unix_seconds) {
    return fmt::format("GPU device creation started (backends {}, unix time {})\n", to_string(backends),
                       unix_seconds < 0 ? 0 : unix_seconds);
}

namespace detail {

std::optional<std::filesystem::path> write_init_marker(BackendSet backends) {
    std::optional<std::filesystem::path> path;
    {
        std::lock_guard lock(g_marker_mutex);
        path = g_marker;
    }
    if (!path) return std::nullopt;
    std::error_code ec;
    if (path->has_parent_path()) std::filesystem::create_directories(path->parent_path(), ec);
    auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    auto text = init_marker_text(backends, now);
    // The marker names nothing but itself: a link in its place is not followed.
    int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
        std::size_t done = 0;
        while (done < text.size()) {
            auto n = ::write(fd, text.data() + done, text.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::close(fd);
    }
    return path;
}

void remove_init_marker(const std::optional<std::filesystem::path>& path) {
    if (!path) return;
    std::error_code ec;
    std::filesystem::remove(*path, ec);
}

}  // namespace detail
}  // namespace vm::gpu::backend
