#pragma once
// A tensor of 32-bit floats on the processor: its shape, outermost first, over shared contiguous storage.
// Copies share the storage; the values are never changed after the tensor is made.

#include <cstddef>
#include <memory>
#include <segment/error.hpp>
#include <span>
#include <string>
#include <vector>

namespace vm::segment {

using Shape = std::vector<std::size_t>;

// The shape as "[256, 1024]" (an empty shape is "[]").
std::string shape_text(std::span<const std::size_t> shape);

// The number of values of a shape; false when the product does not fit a size.
bool element_count(std::span<const std::size_t> shape, std::size_t& count) noexcept;

class Tensor {
  public:
    Tensor() = default;
    // Fails when the values do not fill the shape exactly.
    static Result<Tensor> from_values(Shape shape, std::vector<float> values);

    // The same values under another shape of the same size; the storage is shared.
    Result<Tensor> reshaped(Shape shape) const;

    const Shape& shape() const noexcept { return shape_; }
    // The size of a dimension counted from the end when negative.
    std::size_t dim(int d) const noexcept {
        return shape_[d < 0 ? shape_.size() - static_cast<std::size_t>(-d) : static_cast<std::size_t>(d)];
    }
    // A tensor made by the default constructor (an absent bias, say).
    bool empty() const noexcept { return !storage_; }
    std::size_t rank() const noexcept { return shape_.size(); }
    std::size_t elements() const noexcept { return storage_ ? storage_->size() : 0; }
    std::span<const float> values() const noexcept {
        return storage_ ? std::span<const float>(*storage_) : std::span<const float>();
    }
    std::vector<float> to_vec() const { return {values().begin(), values().end()}; }

  private:
    Shape shape_;
    std::shared_ptr<const std::vector<float>> storage_;
};

}  // namespace vm::segment
