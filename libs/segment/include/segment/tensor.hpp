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

// Room for `size` floats whose values are left unset, for an operation that writes every one of them
// before it makes a tensor of them (a large result then costs no pass of zeros before its real values).
class Buffer {
  public:
    explicit Buffer(std::size_t size) : values_(new float[size]), size_(size) {}
    float* data() noexcept { return values_.get(); }
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    float& operator[](std::size_t i) noexcept { return values_[i]; }

  private:
    friend class Tensor;
    std::unique_ptr<float[]> values_;
    std::size_t size_ = 0;
};

class Tensor {
  public:
    Tensor() = default;
    // Fails when the values do not fill the shape exactly.
    static Result<Tensor> from_values(Shape shape, std::vector<float> values);
    static Result<Tensor> from_buffer(Shape shape, Buffer values);

    // The same values under another shape of the same size; the storage is shared.
    Result<Tensor> reshaped(Shape shape) const;

    const Shape& shape() const noexcept { return shape_; }
    // The size of a dimension counted from the end when negative.
    std::size_t dim(int d) const noexcept {
        return shape_[d < 0 ? shape_.size() - static_cast<std::size_t>(-d) : static_cast<std::size_t>(d)];
    }
    // A tensor made by the default constructor (an absent bias, say).
    bool empty() const noexcept { return !owner_; }
    std::size_t rank() const noexcept { return shape_.size(); }
    std::size_t elements() const noexcept { return size_; }
    std::span<const float> values() const noexcept { return {data_, size_}; }
    std::vector<float> to_vec() const { return {values().begin(), values().end()}; }

  private:
    Shape shape_;
    std::shared_ptr<const void> owner_;  // keeps the values alive
    const float* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace vm::segment
