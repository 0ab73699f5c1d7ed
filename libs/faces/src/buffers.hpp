#pragma once
// Value buffers reused across the nodes and runs of one thread: a freed intermediate tensor's memory
// serves the next tensor of its size or smaller, so that steady runs touch no fresh pages (a fresh
// page costs a fault of several microseconds, which would dominate the large early layers).

#include <cstddef>
#include <faces/net.hpp>
#include <vector>

namespace vm::faces::net::buffers {

// A list of n values whose contents are unspecified; throws std::bad_alloc when memory is refused.
std::vector<float> take(std::size_t n);
// Keeps the list's memory for a later take on this thread (or lets it go when the keep is full).
void give(std::vector<float>&& values);

// Tensor::zeros without the zeros: the same limits and sentences, contents unspecified, for kernels
// that write every value of their output.
Result<Tensor> blank(Sizes shape);

}  // namespace vm::faces::net::buffers
