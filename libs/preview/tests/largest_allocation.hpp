// The largest single request made of the global operator new since the last reset. Linking
// largest_allocation.cpp replaces operator new and delete for the whole executable.
#pragma once

#include <cstddef>

namespace vm::preview::test {

std::size_t largest_allocation();
void reset_largest_allocation();

}  // namespace vm::preview::test
