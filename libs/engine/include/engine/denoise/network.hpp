#pragma once
// A loaded denoise model: the processor runner of the network and, once set up and checked, its
// graphics-card side. For every run it decides from the device choice and the measured speeds whether
// tiles go to the card or to the processor; every card tile is checked and a wrong one is computed
// again on the processor.

#include <atomic>
#include <base/expected.hpp>
#include <condition_variable>
#include <cstdint>
#include <denoise/cpu_runner.hpp>
#include <denoise_core/records.hpp>
#include <denoise_core/tile_runner.hpp>
#include <engine/denoise/gpu_setup.hpp>
#include <filesystem>
#include <functional>
#include <memory>
#include <models/denoise/settings.hpp>
#include <mutex>
#include <optional>
#include <string>

namespace vm::json {
class Value;
}

namespace vm::engine::denoise {

using models::denoise::RunOn;

// The runner of one denoise run and how many tiles it takes at a time.
struct RunWith {
    const vm::denoise_core::TileRunner& runner;
    std::uint32_t tiles_at_once = 1;
};

// A loaded denoise model, used through shared ownership.
class Model {
  public:
    virtual ~Model() = default;
    virtual RunWith runner(RunOn run_on, std::uint32_t threads) = 0;
    // The self-test report, or "the model failed its self-test: it does not …".
    virtual base::expected<json::Value, std::string> self_test(RunOn run_on) = 0;
    virtual std::uint64_t bytes_per_tile() const = 0;
    // "kind" ("pending", "gpu", "cpu"), "adapter", "reason", "retry", "cardMs", "cpuMs", "fellBack".
    virtual json::Value device(RunOn run_on) = 0;
};

// The thread count used when none is set: with c logical processors, 1 when 4c < 5, else the smaller
// of 4c/5 and 16.
std::uint32_t default_threads(unsigned processors);
// As above, for the processors the calling thread may run on.
std::uint32_t default_threads();

// Whether the card runs a job of `threads` threads: its check-tile time is finite and at most the
// processor's divided by (threads − 1) × 0.5 + 1.
bool card_wins(double card_ms, double cpu_ms, std::uint32_t threads);

class Network final : public Model, public vm::denoise_core::TileRunner {
  public:
    Network(vm::denoise::CpuRunner cpu_runner, std::filesystem::path model_file, std::uint32_t tile,
            CardBackend backend, std::chrono::milliseconds set_up_limit = kSetUpLimit);

    // The card side, or why it is not used; only `start` runs the set-up (and waits for one running).
    base::expected<const GpuSide*, std::string> card(bool start);
    // The card side when the card runs this job, else the reason.
    base::expected<const GpuSide*, std::string> choose(RunOn run_on, std::uint32_t threads, bool start);

    RunWith runner(RunOn run_on, std::uint32_t threads) override;
    base::expected<json::Value, std::string> self_test(RunOn run_on) override;
    std::uint64_t bytes_per_tile() const override { return cpu_runner_.bytes_per_tile(); }
    json::Value device(RunOn run_on) override;

    // One tile on the card, checked; on the processor when the card is out or got it wrong.
    vm::expected<std::vector<float>, vm::denoise_core::run::Error> run(
        std::span<const float> input) const override;

    std::uint32_t fell_back() const { return fell_back_.load(); }

  private:
    // The filled slot, or nullptr while empty.
    const base::expected<GpuSide, std::string>* slot() const;
    // The filled slot's card side unless it failed, the device broke or it got too many tiles wrong.
    base::expected<const GpuSide*, std::string> usable(
        const base::expected<GpuSide, std::string>& side) const;

    vm::denoise::CpuRunner cpu_runner_;
    std::filesystem::path model_file_;
    std::uint32_t tile_ = 0;
    CardBackend backend_;
    std::chrono::milliseconds set_up_limit_;

    mutable std::mutex mutex_;
    std::condition_variable filled_;
    bool setting_up_ = false;
    std::optional<base::expected<GpuSide, std::string>> gpu_side_;

    mutable std::atomic<std::uint32_t> fell_back_{0};
    std::atomic<std::uint32_t> last_threads_{0};
};

// Loads a model for the session: the processor runner of `model_file` and a Network with an empty card
// side; the error is the loader's text.
using Loader = std::function<base::expected<std::shared_ptr<Model>, std::string>(
    const std::filesystem::path& model_file, const vm::denoise_core::DenoiserManifest& manifest)>;
// The loader with the given card backend.
Loader loader_with(CardBackend backend);
// The loader with the card backend of this build.
Loader default_loader();

}  // namespace vm::engine::denoise
