#include <pthread.h>

#include <base/thread.hpp>
#include <base/utf8.hpp>
#include <string>

namespace vm::base {
namespace {
thread_local std::optional<std::string> t_name;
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

std::optional<std::string_view> current_thread_name() noexcept {
    if (!t_name) return std::nullopt;
    return std::string_view(*t_name);
}

}  // namespace vm::base
