#include "gpu/adapter_listing.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vulkan/vulkan.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <string>

#include "vk_devices.hpp"

extern char** environ;

namespace vm::gpu {
namespace {

constexpr std::string_view kSelf = "/proc/self/exe";
constexpr std::string_view kInstanceWord = "instance ";
constexpr std::string_view kDeviceWord = "device ";
constexpr std::string_view kEndLine = "end";
constexpr std::size_t kReadChunk = 4096;
// More than any listing of real devices: a longer answer is not a listing.
constexpr std::size_t kMaxAnswer = 1 << 20;

std::atomic<bool> g_apart{false};

void write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

// The listing process: "instance <error>" when no instance could be made, else one line
// "device <type> <name>" per Vulkan 1.3 device in the driver's order; then "end".
void list_here() {
    VkApplicationInfo app{};
    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    app.pApplicationName = "velmora";
    app.apiVersion = VK_API_VERSION_1_3;
    VkInstanceCreateInfo ii{};
    ii.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    ii.pApplicationInfo = &app;
    VkInstance instance = VK_NULL_HANDLE;
    std::string out;
    if (const VkResult r = vkCreateInstance(&ii, nullptr, &instance); r != VK_SUCCESS) {
        out += fmt::format("{}{}\n", kInstanceWord, static_cast<int>(r));
    } else {
        for (const auto& [device, props] : vulkan13_devices(instance)) {
            std::string name = props.deviceName;
            for (char& c : name)
                if (c == '\n' || c == '\r') c = ' ';
            out += fmt::format("{}{} {}\n", kDeviceWord, static_cast<int>(props.deviceType), name);
        }
        vkDestroyInstance(instance, nullptr);
    }
    out += fmt::format("{}\n", kEndLine);
    write_all(STDOUT_FILENO, out);
}

std::optional<int> parse_int(std::string_view text) {
    int v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

}  // namespace

namespace adapters {

void list_if_asked(int argc, char** argv) {
    if (argc == 2 && argv[1] != nullptr && std::string_view(argv[1]) == kListingArgument) {
        list_here();
        ::_exit(0);
    }
    g_apart.store(true);
}

Listing parse(std::string_view text) {
    Listing listing;
    bool ended = false;
    while (!text.empty() && !ended) {
        const auto nl = text.find('\n');
        if (nl == std::string_view::npos) break;  // a line cut short: the listing did not end
        const std::string_view line = text.substr(0, nl);
        text.remove_prefix(nl + 1);
        if (line == kEndLine) {
            ended = true;
        } else if (line.starts_with(kInstanceWord)) {
            listing.instance_error = parse_int(line.substr(kInstanceWord.size()));
            if (!listing.instance_error)
                listing.instance_error = static_cast<int>(VK_ERROR_INITIALIZATION_FAILED);
        } else if (line.starts_with(kDeviceWord)) {
            const std::string_view rest = line.substr(kDeviceWord.size());
            const auto space = rest.find(' ');
            const auto type = parse_int(rest.substr(0, space));
            if (!type || space == std::string_view::npos) continue;
            listing.adapters.push_back(Listed{std::string(rest.substr(space + 1)), *type});
        }
    }
    if (!ended) listing.failure = std::string("the adapter listing ended before it was complete");
    return listing;
}

std::optional<Listing> list_apart() {
    if (!g_apart.load()) return std::nullopt;
    std::array<int, 2> fds{};
    if (::pipe2(fds.data(), O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    std::string name(kSelf);
    std::string argument(adapters::kListingArgument);
    std::array<char*, 3> argv{name.data(), argument.data(), nullptr};
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, name.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        return std::nullopt;  // no process: the adapters are listed here
    }
    std::string answer;
    std::array<char, kReadChunk> chunk{};
    while (answer.size() < kMaxAnswer) {
        const ssize_t n = ::read(fds[0], chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        answer.append(chunk.data(), static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    Listing listing = parse(answer);
    if (listing.failure && WIFSIGNALED(status))
        listing.failure = fmt::format("the adapter listing ended with signal {}", WTERMSIG(status));
    return listing;
}

}  // namespace adapters
}  // namespace vm::gpu
