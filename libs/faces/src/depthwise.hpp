#pragma once
// The direct convolution of one input plane into one output plane (one input channel per group), row by
// row: each output value starts from the bias and receives its kernel's products in the kernel's order
// (row, then column), skipping zero weights and taps outside the input, which is the order of additions
// of the direct convolution. Pixels whose every tap lies inside the input are done 32 at a time in
// registers; the others one by one.

#include <cstdint>
#include <span>

namespace vm::faces::net::kernels {

// The first output index whose input index o·s + k − pad is at least 0.
inline std::uint64_t first_inside(std::uint64_t k, std::uint64_t pad, std::uint64_t s) {
    return pad > k ? (pad - k + s - 1) / s : 0;
}

// The first output index whose input index o·s + k − pad reaches `size`.
inline std::uint64_t first_beyond(std::uint64_t k, std::uint64_t pad, std::uint64_t s, std::uint64_t size) {
    return size + pad > k ? (size + pad - k + s - 1) / s : 0;
}

struct PlaneConv {
    std::span<const float> input;  // h × w
    std::uint64_t h = 0, w = 0;
    std::span<const float> kernel;  // kh × kw
    std::uint64_t kh = 0, kw = 0;
    float bias = 0.0f;
    std::uint64_t sh = 1, sw = 1;     // strides
    std::uint64_t top = 0, left = 0;  // paddings
    std::uint64_t oh = 0, ow = 0;     // output sizes
};

// Whether plane_rows handles a column stride.
bool plane_rows_fit(std::uint64_t sw);
// The values of working space plane_rows needs (the kernel's input rows of one output row split into
// even and odd columns, for a column stride of 2).
std::uint64_t plane_rows_space(const PlaneConv& c);

// Output rows first … last − 1 into out (ow values a row), with `rows` of at least plane_rows_space
// values. The caller has checked the sizes: input, kernel and output hold what the sizes say.
void plane_rows(const PlaneConv& c, std::uint64_t first, std::uint64_t last, float* out,
                std::span<float> rows);

}  // namespace vm::faces::net::kernels
