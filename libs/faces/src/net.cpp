/*
 * Makes and checks tensors for the built-in model runtime, reads node attributes and carries out
 * Transpose. Problems come back as a `NetError` of one of two kinds: unsupported features, or
 * shapes and values that do not fit. `Tensor::make` checks values it is given, while the blank
 * makers hand out storage whose contents must be treated as unspecified, so the caller has to
 * write each element before reading it.
 */
#include <fmt/format.h>

#include <bit>
#include <faces/graph.hpp>
#include <faces/net.hpp>
#include <limits>
#include <new>

#include "buffers.hpp"
#include "try.hpp"

namespace vm::faces::net {

namespace {

// A float with these bits all set is an infinity or a NaN.
constexpr std::uint32_t kExponentBits = 0x7f80'0000;
constexpr std::size_t kPadCount = 4;

// The product of the sizes, or nothing on overflow.
std::optional<std::uint64_t> product(std::span<const std::uint64_t> sizes) {
    // Starting at 1 makes an empty shape a single value. The test divides before multiplying: for
    // 2^32 times 2^32 the limit is 2^32 - 1, so it is refused before it can wrap. A zero size
    // skips the division.
    std::uint64_t n = 1;
    for (const auto s : sizes) {
        if (s != 0 && n > std::numeric_limits<std::uint64_t>::max() / s) return std::nullopt;
        n *= s;
    }
    return n;
}

}  // namespace

std::string NetError::message() const {
    return (kind == Kind::Unsupported ? "this model uses something the built-in runtime does not support: "
                                      : "the model does not fit together: ") +
           sentence;
}

vm::unexpected<NetError> unsupported(std::string sentence) {
    return vm::unexpected(NetError{NetError::Kind::Unsupported, std::move(sentence)});
}

vm::unexpected<NetError> shape_err(std::string sentence) {
    return vm::unexpected(NetError{NetError::Kind::Shape, std::move(sentence)});
}

std::string sizes_text(std::span<const std::uint64_t> sizes) {
    return fmt::format("[{}]", fmt::join(sizes, ", "));
}

// Works on the bits, so the answer holds even if the compiler is told to assume that NaN does not
// occur.
bool finite(float v) {
    return (std::bit_cast<std::uint32_t>(v) & kExponentBits) != kExponentBits;
}

// Counts through to the end instead of stopping early, which keeps the loop free of branches. An
// empty span counts as finite.
bool all_finite(std::span<const float> values) {
    std::uint32_t bad = 0;
    for (const float v : values) bad += (std::bit_cast<std::uint32_t>(v) & kExponentBits) == kExponentBits;
    return bad == 0;
}

// Takes ownership of both arguments once the rank, the sizes, the element limit, the value count
// and the values themselves pass. `n` is tested before it is read, since an overflowing product
// leaves it empty. Shape [2, 3] needs exactly 6 values.
Result<Tensor> Tensor::make(Sizes shape, std::vector<float> values) {
    bool ok = shape.size() <= kMaxRank;
    for (const auto s : shape) ok = ok && s != 0;
    const auto n = product(shape);
    ok = ok && n && *n <= kMaxElements && *n == values.size();
    ok = ok && all_finite(values);
    if (!ok)
        return shape_err(fmt::format("{} values do not fill the shape {}", values.size(), sizes_text(shape)));
    return Tensor{std::move(shape), std::move(values)};
}

Result<Tensor> Tensor::zeros(Sizes shape) {
    // `t` is still the result object here, hence the arrow. The fill is needed because `blank`
    // does not promise zeros.
    VM_FACES_TRY(t, buffers::blank(std::move(shape)));
    std::fill(t->data.begin(), t->data.end(), 0.0f);
    return t;
}

namespace buffers {

// Checks the limits before asking for memory, and turns a failed allocation into a `NetError` so
// that it does not leave as an exception. A zero size shows up as a zero product.
Result<Tensor> blank(Sizes shape) {
    const auto n = product(shape);
    if (shape.size() > kMaxRank || !n || *n == 0 || *n > kMaxElements)
        return shape_err("a tensor would be too large");
    Tensor t;
    try {
        t.data = take(static_cast<std::size_t>(*n));
    } catch (const std::bad_alloc&) {
        return shape_err("not enough memory for a model tensor");
    }
    t.shape = std::move(shape);
    return t;
}

}  // namespace buffers

// A missing attribute means default pads. Negative values must be refused before the casts, where
// -1 would become 2^64 - 1.
Result<Pads> pads(const graph::Node& node) {
    const auto* p = node.ints("pads");
    if (!p) return Pads{};
    if (p->size() != kPadCount) return unsupported("pads that are not [top, left, bottom, right]");
    for (const auto v : *p) {
        if (v < 0) return shape_err("a negative pad");
    }
    return Pads{static_cast<std::uint64_t>((*p)[0]), static_cast<std::uint64_t>((*p)[1]),
                static_cast<std::uint64_t>((*p)[2]), static_cast<std::uint64_t>((*p)[3])};
}

// Reads a two-number attribute. When it is missing, `fallback` serves for both numbers, so 1 gives
// {1, 1}. Zero is refused as well as negative values.
Result<std::pair<std::uint64_t, std::uint64_t>> pair(const graph::Node& node, std::string_view name,
                                                     std::uint64_t fallback) {
    const auto* p = node.ints(name);
    if (!p) return std::pair{fallback, fallback};
    if (p->size() != 2) return unsupported(fmt::format("`{}` that is not two numbers", name));
    if ((*p)[0] < 1 || (*p)[1] < 1) return shape_err(fmt::format("`{}` must be positive", name));
    return std::pair{static_cast<std::uint64_t>((*p)[0]), static_cast<std::uint64_t>((*p)[1])};
}

// The shape comes from an existing tensor, so its size is not checked again.
Tensor blank_like(const Tensor& x) {
    return Tensor{x.shape, buffers::take(x.data.size())};
}

// Reorders the axes by "perm", where output axis i is input axis `perm[i]`. It walks the output in
// order and keeps a running source position, which avoids working out a full index per element.
Result<Tensor> transpose(const Tensor& x, const graph::Node& node) {
    const std::size_t rank = x.shape.size();
    std::vector<std::size_t> perm(rank);
    if (const auto* p = node.ints("perm")) {
        for (const auto v : *p) {
            if (v < 0) return shape_err("a negative permutation");
        }
        // The list must name each axis exactly once. For rank 2, [1, 0] passes, while [0, 0] fails
        // as a repeat and [0, 2] as out of range.
        std::vector<bool> used(rank, false);
        bool ok = p->size() == rank;
        for (std::size_t i = 0; ok && i < rank; ++i) {
            const auto a = static_cast<std::uint64_t>((*p)[i]);
            ok = a < rank && !used[a];
            if (ok) {
                used[a] = true;
                perm[i] = static_cast<std::size_t>(a);
            }
        }
        if (!ok) return shape_err("the Transpose permutation does not match the tensor");
    } else {
        // Without a list the axes are reversed, so [2, 3, 4] becomes [4, 3, 2].
        for (std::size_t i = 0; i < rank; ++i) perm[i] = rank - 1 - i;
    }
    // Must come before the stride loop, where `rank - 1` would wrap around for rank 0.
    if (rank == 0) return x;
    std::vector<std::uint64_t> in_stride(rank, 1);
    // Row-major strides, built from the last axis: shape [2, 3, 4] gives [12, 4, 1].
    for (std::size_t d = rank - 1; d > 0; --d) in_stride[d - 1] = in_stride[d] * x.shape[d];
    Tensor y;
    y.shape.resize(rank);
    std::vector<std::uint64_t> step(rank);
    for (std::size_t i = 0; i < rank; ++i) {
        y.shape[i] = x.shape[perm[i]];
        // How far the source moves when output axis i advances by one.
        step[i] = in_stride[perm[i]];
    }
    y.data.resize(x.data.size());
    std::vector<std::uint64_t> at(rank, 0);
    std::uint64_t src = 0;
    for (std::size_t i = 0; i < y.data.size(); ++i) {
        y.data[i] = x.data[static_cast<std::size_t>(src)];
        // Counts like an odometer, last axis first. For shape [2, 3] and perm [1, 0] the steps are
        // [1, 3] and the source runs 0, 3, 1, 4, 2, 5.
        for (std::size_t d = rank; d-- > 0;) {
            if (++at[d] < y.shape[d]) {
                src += step[d];
                break;
            }
            at[d] = 0;
            // Takes back the moves made along this axis before the carry goes to the next one on
            // the left. After the last element the source is back at 0.
            src -= step[d] * (y.shape[d] - 1);
        }
    }
    return y;
}

}  // namespace vm::faces::net
