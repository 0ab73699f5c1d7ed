#pragma once
// Thread names. Linux keeps at most 15 bytes of a thread's name; the full name stays readable
// here for log lines and fault reports.

#include <optional>
#include <string_view>

namespace vm::base {

// Names the calling thread: the full name is kept for current_thread_name(), the kernel gets its
// first 15 bytes, cut so that no UTF-8 character is split.
void set_thread_name(std::string_view name);

// The calling thread's full name, or nullopt when set_thread_name was never called on it.
// The view stays valid until the thread is named again or ends.
std::optional<std::string_view> current_thread_name() noexcept;

// The part of a name that the kernel is given.
std::string_view kernel_thread_name(std::string_view name) noexcept;

// How many processors the calling thread may run on: its affinity mask's count (a process started
// under `taskset` or a container's CPU set sees fewer than the machine has), else the machine's count;
// at least 1.
unsigned usable_cores() noexcept;

// The same count, or nullopt when neither the mask nor the machine's count can be read.
std::optional<unsigned> counted_cores() noexcept;

}  // namespace vm::base
