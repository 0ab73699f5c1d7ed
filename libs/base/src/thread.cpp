/*
 * Keeps a full name per thread while giving the kernel a shortened one, and counts the processors
 * this thread may run on.
 */
#include <pthread.h>
#include <sched.h>

#include <base/thread.hpp>
#include <base/utf8.hpp>
#include <string>
#include <thread>

namespace vm::base {
namespace {
thread_local std::optional<std::string> t_name;
// Linux allows 16 bytes including the terminating NUL and refuses longer names, hence the cut.
constexpr std::size_t kKernelNameMax = 15;
}  // namespace

std::string_view kernel_thread_name(std::string_view name) noexcept {
    // The kernel takes a C string: stop at an embedded NUL.
    name = name.substr(0, name.find('\0'));
    if (name.size() <= kKernelNameMax) return name;
    return name.substr(0, floor_char_boundary(name, kKernelNameMax));
}

void set_thread_name(std::string_view name) {
    t_name = std::string(name);
    const std::string kernel(kernel_thread_name(name));
    pthread_setname_np(pthread_self(), kernel.c_str());  // best effort: the full name is kept above
}

std::optional<unsigned> counted_cores() noexcept {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<unsigned>(count);
    }
    // Reached when the affinity call fails, for instance because the machine has more processors
    // than cpu_set_t can hold. Zero here means unknown.
    const unsigned machine = std::thread::hardware_concurrency();
    return machine > 0 ? std::optional(machine) : std::nullopt;
}

unsigned usable_cores() noexcept {
    return counted_cores().value_or(1U);
}

// The view points into this thread's own string, so it ends with the next set_thread_name or with
// the thread.
std::optional<std::string_view> current_thread_name() noexcept {
    if (!t_name) return std::nullopt;
    return std::string_view(*t_name);
}

}  // namespace vm::base
