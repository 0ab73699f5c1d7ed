#pragma once
// The language switch and plural ending shared by the texts that the import and task code formats.

#include <cstdint>
#include <string_view>
#include <ui/kit/locale.hpp>

namespace vm::ui::import::words {

inline bool french() noexcept {
    return i18n::language() == Locale::Fr;
}

// "s" unless the count is exactly 1 (also for 0).
inline std::string_view plural(std::uint64_t n) noexcept {
    return n == 1 ? "" : "s";
}

}  // namespace vm::ui::import::words
