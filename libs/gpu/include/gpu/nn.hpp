#pragma once
// The denoise network on the card: a GPU device of its own (separate from the render context, with
// its own broken flag), and NetRunner, the TileRunner that runs one network at one tile size.
//
// The device is created once per process through the start-up marker, on the adapter named by
// VELMORA_GPU_ADAPTER or else the one of highest performance. A device error, a lost device, a wait
// that fails and an internal fault during a run mark the denoise device broken for the process; the
// render's GPU is not touched. Software adapters are refused unless VELMORA_GPU_ALLOW_SOFTWARE=1.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "denoise_core/tile_runner.hpp"
#include "gpu/backend.hpp"
#include "gpu/nn_plan.hpp"

namespace vm::gpu::nn {

inline constexpr std::string_view kAdapterVar = "VELMORA_GPU_ADAPTER";
// At most this many tiles of one runner are on the card at a time.
inline constexpr std::size_t kMaxWorkspaces = 2;

struct Vk;  // the Vulkan objects of the device (src/)

// The denoise device: the adapter's information and limits, and the device with its queue.
struct Dev {
    std::string name;
    std::string backend;
    std::string device_type;
    std::uint64_t max_storage_binding = 0;
    std::uint64_t max_buffer = 0;
    std::uint32_t uniform_alignment = 0;
    std::shared_ptr<Vk> vk;
};
using DevOutcome = base::expected<std::shared_ptr<const Dev>, std::string>;

// A device on the backends, chosen and checked as the denoise kernels need (not kept).
DevOutcome make_device(backend::BackendSet backends);
// The process's denoise device, created on first use; a creation error stays the outcome.
DevOutcome dev();

// Marks the denoise device broken; the first reason is kept.
void mark_broken(std::string reason);
bool broken();
// None while the device is not broken; else its reason ("device error" when none was stored).
std::optional<std::string> broken_reason();

class NetRunner;
// A runner of the network at tile size t, or the text of why none can be made.
base::expected<std::unique_ptr<NetRunner>, std::string> runner(const denoise::net::Net& net,
                                                               std::uint64_t tile);

struct Shared;
struct Workspace;

class NetRunner final : public denoise_core::TileRunner {
  public:
    ~NetRunner() override;
    NetRunner(const NetRunner&) = delete;
    NetRunner& operator=(const NetRunner&) = delete;

    // Input-channel planes of t × t values, plane after plane → 3 planes of 2t × 2t values.
    vm::expected<std::vector<float>, denoise_core::run::Error> run(
        std::span<const float> input) const override;
    // "<adapter name> (<backend>)".
    std::string adapter() const;
    const Plan& plan() const;
    // Workspaces in existence, and of those the idle ones.
    std::size_t workspaces() const;
    std::size_t idle() const;

  private:
    friend base::expected<std::unique_ptr<NetRunner>, std::string> runner(const denoise::net::Net&,
                                                                          std::uint64_t);
    NetRunner(std::shared_ptr<Shared> shared, std::unique_ptr<Workspace> first);

    // An idle workspace, a new one while fewer than two exist, else the next one given back.
    base::expected<std::unique_ptr<Workspace>, std::string> take() const;
    // Gives a workspace back after a run; a failed run's workspace is destroyed.
    void give_back(std::unique_ptr<Workspace> ws, bool ok) const;

    std::shared_ptr<Shared> shared_;
    mutable std::mutex mutex_;
    mutable std::condition_variable returned_;
    mutable std::vector<std::unique_ptr<Workspace>> idle_;
    mutable std::size_t count_ = 0;
};

}  // namespace vm::gpu::nn
