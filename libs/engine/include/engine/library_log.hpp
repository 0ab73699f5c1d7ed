#pragma once
#include <string_view>

namespace vm::engine {

// The log target of library-level records.
inline constexpr std::string_view kLibraryLogTarget = "velmora_engine::library";

}  // namespace vm::engine
