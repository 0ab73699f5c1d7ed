#pragma once
// Setting a denoise model up on the graphics card: the card runner is built and run on a check tile on
// a thread of its own, under a time limit, while the processor computes the same tile; the card is
// taken only when both answers agree. A marker file beside the model says that a set-up is under
// way, and a process-wide list keeps a model from starting a second set-up while one given up after
// the time limit still runs.

#include <base/expected.hpp>
#include <chrono>
#include <cstdint>
#include <denoise_core/tile_runner.hpp>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace vm::denoise {
class CpuRunner;
namespace net {
class Net;
}
}  // namespace vm::denoise

namespace vm::engine::denoise {

// A denoise network built for the graphics card; up to four tiles may run on it at once.
class CardRunner : public vm::denoise_core::TileRunner {
  public:
    // The adapter's name, a blank and the backend's name in round brackets.
    virtual std::string adapter() const = 0;
};

// What the card side is made from: a builder of card runners (from the network as the processor
// runner loaded it and the tile size; a failure is the reason the card is not used) and the reason
// the graphics device stopped working, if it did.
struct CardBackend {
    using Build = std::function<base::expected<std::shared_ptr<const CardRunner>, std::string>(
        const vm::denoise::net::Net& net, std::uint32_t tile)>;
    Build build;
    std::function<std::optional<std::string>()> broken_reason;
};

// The backend of this build: the network on the graphics layer's denoise device, which may refuse it
// (no suitable adapter, a network it cannot run); the processor then runs the model.
CardBackend default_card_backend();

// The card side of a model after a successful set-up.
struct GpuSide {
    std::string adapter;
    std::shared_ptr<const CardRunner> card_runner;
    double card_ms = 0;  // best time of the check tile on the card; infinite when the timing failed
    double cpu_ms = 0;   // time of the check tile on the processor
};

inline constexpr std::chrono::milliseconds kSetUpLimit{30'000};
inline constexpr std::size_t kSetUpStackBytes = 16'777'216;
inline constexpr double kCheckTolerance = 1e-3;

// Sets the card up for the model at `model_file` (its marker is "gpu-setup.marker" beside it); blocks
// for the set-up, at most `limit` for the card.
base::expected<GpuSide, std::string> make_gpu(const vm::denoise::CpuRunner& cpu,
                                              const std::filesystem::path& model_file, std::uint32_t tile,
                                              const CardBackend::Build& build,
                                              std::chrono::milliseconds limit = kSetUpLimit);
// As make_gpu, the processor side given as any tile runner and the network to copy for the card.
base::expected<GpuSide, std::string> make_gpu(const vm::denoise_core::TileRunner& cpu,
                                              const vm::denoise::net::Net& net,
                                              const std::filesystem::path& model_file, std::uint32_t tile,
                                              const CardBackend::Build& build,
                                              std::chrono::milliseconds limit = kSetUpLimit);

// The best of up to three timed runs of `tile` after one warm-up, in milliseconds; infinity when the
// warm-up or the first timed run fails. Stops after the first or second timed run once 2 s have passed.
double card_tile_ms(const vm::denoise_core::TileRunner& runner, std::span<const float> tile);

// How far the card's answer is from the processor's: the largest difference over the common values
// divided by the processor's largest magnitude (at least 1e-12), in 32-bit floats; NaN values are
// skipped.
float check_error(std::span<const float> cpu, std::span<const float> card);
// An error in the form 1.1e-3 (one digit after the point, no plus sign, no leading zeros); "inf".
std::string error_text(double value);

}  // namespace vm::engine::denoise
