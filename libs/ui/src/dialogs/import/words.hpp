#pragma once
// The plural ending shared by the texts that the import and task code formats.

#include <cstdint>
#include <string_view>

namespace vm::ui::dialogs::import::words {

// "s" unless the count is exactly 1 (also for 0).
inline std::string_view plural(std::uint64_t n) noexcept {
    return n == 1 ? "" : "s";
}

}  // namespace vm::ui::dialogs::import::words
