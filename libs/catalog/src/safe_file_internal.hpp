// What tests of the crash-safe writer need to see of it.
#pragma once

#include <cstdint>

namespace vm::catalog::safe_file {
// The number the next temporary file name of this process will carry.
std::uint64_t next_temp_number() noexcept;
}  // namespace vm::catalog::safe_file
