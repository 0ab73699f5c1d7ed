#pragma once
// The number of allocations made through operator new in the test process so far.

#include <cstdint>

namespace vm::test_support {
std::uint64_t allocations() noexcept;
}
