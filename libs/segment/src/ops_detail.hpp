#pragma once
// Helpers shared by the tensor operations (internal to the library).

#include <fmt/format.h>

#include <segment/tensor.hpp>
#include <utility>
#include <vector>

namespace vm::segment::ops::detail {

// A tensor of values computed for a shape they fill by construction.
inline Tensor make(Shape shape, std::vector<float> values) {
    return std::move(*Tensor::from_values(std::move(shape), std::move(values)));
}

template <class... Args>
base::unexpected<Error> shape_error(fmt::format_string<Args...> f, Args&&... args) {
    return fail(Error::tensor(fmt::format(f, std::forward<Args>(args)...)));
}

inline std::size_t product(const Shape& s, std::size_t from, std::size_t to) {
    std::size_t n = 1;
    for (std::size_t i = from; i < to; ++i) n *= s[i];
    return n;
}

}  // namespace vm::segment::ops::detail
