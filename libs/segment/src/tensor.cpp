/*
 * Builds tensors over shared read-only storage and reshapes them without touching the values. Both
 * factories accept a shape when the product of its sides equals the value count, and they put the
 * storage under a shared owner. Reshaping makes the same check against the current element count,
 * then swaps the shape on a copy.
 */
#include <fmt/format.h>

#include <segment/tensor.hpp>

namespace vm::segment {

std::string shape_text(std::span<const std::size_t> shape) {
    return fmt::format("[{}]", fmt::join(shape, ", "));
}

// An empty shape counts 1, and {2, 3, 4} counts 24. On overflow count keeps its old value, so
// callers test the result first.
bool element_count(std::span<const std::size_t> shape, std::size_t& count) noexcept {
    std::size_t n = 1;
    for (const std::size_t d : shape) {
        if (__builtin_mul_overflow(n, d, &n)) return false;
    }
    count = n;
    return true;
}

Result<Tensor> Tensor::from_values(Shape shape, std::vector<float> values) {
    std::size_t count = 0;
    if (!element_count(shape, count) || count != values.size()) {
        return fail(Error::tensor(
            fmt::format("{} values do not fill the shape {}", values.size(), shape_text(shape))));
    }
    auto owner = std::make_shared<const std::vector<float>>(std::move(values));
    Tensor t;
    t.shape_ = std::move(shape);
    t.data_ = owner->data();
    t.size_ = owner->size();
    t.owner_ = std::move(owner);
    return t;
}

Result<Tensor> Tensor::from_buffer(Shape shape, Buffer values) {
    std::size_t count = 0;
    if (!element_count(shape, count) || count != values.size()) {
        return fail(Error::tensor(
            fmt::format("{} values do not fill the shape {}", values.size(), shape_text(shape))));
    }
    Tensor t;
    t.shape_ = std::move(shape);
    // Pointer and size are read before the move below empties values_.
    t.data_ = values.values_.get();
    t.size_ = values.size_;
    t.owner_ = std::shared_ptr<const float[]>(std::move(values.values_));
    return t;
}

Result<Tensor> Tensor::reshaped(Shape shape) const {
    std::size_t count = 0;
    if (!element_count(shape, count) || count != elements()) {
        return fail(
            Error::tensor(fmt::format("cannot reshape {} into {}", shape_text(shape_), shape_text(shape))));
    }
    Tensor t = *this;
    t.shape_ = std::move(shape);
    return t;
}

}  // namespace vm::segment
