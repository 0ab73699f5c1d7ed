#pragma once
// The processor executor of a denoise network: a plan of shared float buffers made once per network
// and tile size, and runs of that plan on one packed tile each, from many threads at once.

#include <base/expected.hpp>
#include <cstdint>
#include <denoise/net.hpp>
#include <denoise_core/tile_runner.hpp>
#include <memory>
#include <optional>
#include <vector>

namespace vm::denoise::cpu {

// The largest count of a tensor, and of the working memory of one run, in floats.
inline constexpr std::uint64_t kMaxFloats = std::uint64_t{1} << 27;
inline constexpr std::uint64_t kMaxTile = 2048;
// Pixels per column matrix and product of a convolution or transposed convolution.
inline constexpr std::uint64_t kChunkPixels = 256;

// How a convolution lays out the column matrices of its chunks, chosen from its kernel, in-channels
// and input side (see kernels.cpp):
// - `Unfolded`: one row per (in-channel, kernel row, kernel column), one product per channel block;
// - `ByKernelColumn` (3 × 3, every chunk inside one tensor row): a zero-padded copy of the three
//   source rows of each in-channel; one product per kernel column reads it shifted by that column;
// - `ByKernelRow` (3 × 3, sides up to the chunk length): three copies of each in-channel shifted by
//   one kernel column each, over the chunk and one tensor row either side; one product per kernel row
//   reads them shifted by that row;
// - `Planes` (1 × 1): the products read the input planes in place.
enum class Columns { Unfolded, ByKernelColumn, ByKernelRow, Planes };
Columns columns_of(const net::Conv& op, std::size_t size);

// A square planar tensor: element (c, y, x) at (c·size + y)·size + x of its buffer.
struct Tensor {
    std::size_t buffer = 0;
    std::size_t size = 0;
    std::size_t channels = 0;

    friend bool operator==(const Tensor&, const Tensor&) = default;
};

struct Plan {
    net::Net net;
    std::vector<Tensor> tensors;  // value 0 is the input, value i + 1 the output of operation i
    std::vector<std::size_t> buffers;
    // Per operation: the transposed weights of a transposed convolution, 4·out rows by in columns.
    std::vector<std::optional<std::vector<float>>> up_weights;
    // Per operation: the weights of a convolution laid out `ByKernelColumn` or `ByKernelRow`, regrouped
    // as three matrices of out rows by 3·in columns, one per kernel column (or row), column 3·ci + j
    // holding kernel row (or column) j of in-channel ci.
    std::vector<std::optional<std::vector<float>>> conv_weights;
    std::size_t columns_len = 0;
    std::size_t products_len = 0;
};

struct Workspace {
    std::vector<std::vector<float>> buffers;
    std::vector<float> columns;
    std::vector<float> products;
};

// size²·channels, or "a tensor has no size or is too large" outside 1 to 2^27.
vm::expected<std::size_t, NetError> count(std::uint64_t channels, std::uint64_t size);
// n zeros, or "not enough memory for a denoise tile".
vm::expected<std::vector<float>, NetError> zeros(std::size_t n);
// The invalid-network error with `message`.
NetError bad(std::string message);

class NetRunner final : public denoise_core::TileRunner {
  public:
    static vm::expected<NetRunner, NetError> create(const net::Net& net, std::uint64_t tile);

    // One packed tile (4·tile² values) → 3 planes of 2·tile × 2·tile.
    vm::expected<std::vector<float>, denoise_core::run::Error> run(
        std::span<const float> values) const override;

    const Plan& plan() const { return *plan_; }
    // A zero-filled workspace for the plan.
    vm::expected<std::unique_ptr<Workspace>, NetError> workspace() const;
    // Runs operation `index` on `ws`, writing tensor index + 1.
    vm::expected<void, NetError> execute(std::size_t index, Workspace& ws) const;
    // What the kernel of an operation learnt of its output's values while writing them.
    enum class Output { Finite, NonFinite, FiniteIfInputsAre };
    // `execute`, telling what its kernel learnt of the output.
    vm::expected<Output, NetError> step(std::size_t index, Workspace& ws) const;
    // Workspaces waiting in the pool (at most one after any run returns).
    std::size_t idle_workspaces() const;

  private:
    struct Pool;
    NetRunner(std::shared_ptr<const Plan> plan, std::shared_ptr<Pool> pool)
        : plan_(std::move(plan)), pool_(std::move(pool)) {}

    vm::expected<std::vector<float>, NetError> run_on(std::span<const float> values, Workspace& ws) const;

    std::shared_ptr<const Plan> plan_;
    std::shared_ptr<Pool> pool_;
};

}  // namespace vm::denoise::cpu
