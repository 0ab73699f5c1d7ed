/*
 * Sets up the denoise network on the graphics card and accepts it only if it agrees with the CPU
 * on a check tile. make_gpu starts a detached thread that builds and times the card's runner, runs
 * the same tile on the CPU meanwhile, and waits for the answer up to a limit. A marker file beside
 * the model and an in-process list record set-ups in progress, so that one which hung or ended
 * with the process is not simply started again.
 */
#include <fmt/format.h>

#include <algorithm>
#include <base/channel.hpp>
#include <base/spawn.hpp>
#include <cmath>
#include <ctime>
#include <denoise/cpu_runner.hpp>
#include <denoise/net.hpp>
#include <engine/denoise/gpu_setup.hpp>
#include <fstream>
#include <gpu/nn.hpp>
#include <limits>
#include <models/denoise/gpu_markers.hpp>
#include <mutex>
#include <vector>

namespace vm::engine::denoise {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kSetUpThread = "denoise-gpu-setup";
constexpr double kScaleFloor = 1e-12;
constexpr int kTimedRuns = 3;
constexpr auto kTimingBudget = std::chrono::seconds(2);

// The marker paths of the set-ups whose thread still runs.
struct SettingUp {
    std::mutex mutex;
    std::vector<fs::path> paths;
};

// Shared by make_gpu and the set-up threads, so `paths` may be touched only with the mutex held.
SettingUp& setting_up() {
    static SettingUp list;
    return list;
}

// Owned by the set-up thread: deletes the marker and leaves the list when dropped.
class SetUpEnded {
  public:
    explicit SetUpEnded(fs::path marker) : marker_(std::move(marker)) {}
    SetUpEnded(const SetUpEnded&) = delete;
    SetUpEnded& operator=(const SetUpEnded&) = delete;
    // The marker goes first, then the list entry. The other way round, a make_gpu call in between
    // would find a marker without an entry and take it for one left by an earlier process. It
    // locks the list's mutex, so it must not run while that is held.
    ~SetUpEnded() {
        std::error_code ignored;
        fs::remove(marker_, ignored);
        auto& list = setting_up();
        std::lock_guard lock(list.mutex);
        std::erase(list.paths, marker_);
    }

  private:
    fs::path marker_;
};

// What the set-up thread sends back: the runner itself, its output for the check tile, and its
// best time.
struct CardAnswer {
    std::shared_ptr<const CardRunner> runner;
    std::vector<float> output;
    double card_ms = 0;
};
using Message = base::expected<CardAnswer, std::string>;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// This file tests the marker's presence, not its text. A clock that fails and returns -1 is
// written as 0.
void write_marker(const fs::path& marker) {
    const auto now = std::time(nullptr);
    std::ofstream(marker, std::ios::binary)
        << fmt::format("setting up the graphics card for AI Denoise (unix time {})\n", now < 0 ? 0 : now);
}

Message set_up_card(const vm::denoise::net::Net& net, std::uint32_t tile, std::span<const float> check,
                    const CardBackend::Build& build) {
    auto built = build(net, tile);
    if (!built) return base::unexpected(std::move(built).error());
    std::shared_ptr<const CardRunner> runner = std::move(*built);
    auto output = runner->run(check);
    if (!output)
        return base::unexpected(
            fmt::format("the GPU could not run the check tile: {}", output.error().text()));
    const double ms = card_tile_ms(*runner, check);
    return CardAnswer{std::move(runner), std::move(*output), ms};
}

// The network on the denoise device of the graphics layer.
class DeviceRunner final : public CardRunner {
  public:
    explicit DeviceRunner(std::unique_ptr<gpu::nn::NetRunner> runner) : runner_(std::move(runner)) {}
    vm::expected<std::vector<float>, vm::denoise_core::run::Error> run(
        std::span<const float> input) const override {
        return runner_->run(input);
    }
    std::string adapter() const override { return runner_->adapter(); }

  private:
    std::unique_ptr<gpu::nn::NetRunner> runner_;
};

// 30,000 ms reads "30" and 1,500 ms reads "1.5".
std::string seconds_text(std::chrono::milliseconds limit) {
    return fmt::format("{}", std::chrono::duration<double>(limit).count());
}

}  // namespace

CardBackend default_card_backend() {
    return {[](const vm::denoise::net::Net& net,
               std::uint32_t tile) -> base::expected<std::shared_ptr<const CardRunner>, std::string> {
                auto built = gpu::nn::runner(net, tile);
                if (!built) return base::unexpected(std::move(built).error());
                return std::make_shared<const DeviceRunner>(std::move(*built));
            },
            [] { return gpu::nn::broken_reason(); }};
}

// The first run is not timed, so one-off start-up work stays out of the figure; the result is the
// best of up to three timed runs. Infinity means that the tile did not run, and so loses any
// comparison of times.
double card_tile_ms(const vm::denoise_core::TileRunner& runner, std::span<const float> tile) {
    constexpr double kNever = std::numeric_limits<double>::infinity();
    if (!runner.run(tile)) return kNever;
    double best = kNever;
    const auto first = Clock::now();
    for (int i = 0; i < kTimedRuns; ++i) {
        const auto start = Clock::now();
        // A failure in a later run keeps the best time measured before it.
        if (!runner.run(tile)) return i == 0 ? kNever : best;
        best = std::min(best, ms_since(start));
        // At 1.2 s a run, 1.2 s have passed after the first and 2.4 s after the second, so the
        // third is left out.
        if (i + 1 < kTimedRuns && Clock::now() - first > kTimingBudget) break;
    }
    return best;
}

// Returns the largest difference as a share of the CPU's largest value: {2, -4} against {2, -3.9}
// gives 0.1 / 4 = 0.025. NaN and surplus elements are passed over, so the caller has to test
// length and finiteness itself.
float check_error(std::span<const float> cpu, std::span<const float> card) {
    float scale = 0;
    for (float v : cpu) {
        if (!std::isnan(v)) scale = std::max(scale, std::fabs(v));
    }
    // Keeps the division below defined when the CPU's output is all zeros.
    scale = std::max(scale, static_cast<float>(kScaleFloor));
    float diff = 0;
    const std::size_t common = std::min(cpu.size(), card.size());
    for (std::size_t i = 0; i < common; ++i) {
        const float d = std::fabs(cpu[i] - card[i]);
        if (!std::isnan(d)) diff = std::max(diff, d);
    }
    return diff / scale;
}

std::string error_text(double value) {
    // Infinity and NaN have no exponent to split off, and std::stoi would throw on them.
    if (std::isinf(value)) return "inf";
    if (std::isnan(value)) return "NaN";
    const std::string text = fmt::format("{:.1e}", value);
    const auto e = text.find('e');
    // Drops the padding of the exponent: 0.00123 formats as "1.2e-03" and comes out as "1.2e-3".
    return fmt::format("{}e{}", text.substr(0, e), std::stoi(text.substr(e + 1)));
}

base::expected<GpuSide, std::string> make_gpu(const vm::denoise::CpuRunner& cpu, const fs::path& model_file,
                                              std::uint32_t tile, const CardBackend::Build& build,
                                              std::chrono::milliseconds limit) {
    return make_gpu(cpu, cpu.net().plan().net, model_file, tile, build, limit);
}

base::expected<GpuSide, std::string> make_gpu(const vm::denoise_core::TileRunner& cpu,
                                              const vm::denoise::net::Net& net, const fs::path& model_file,
                                              std::uint32_t tile, const CardBackend::Build& build,
                                              std::chrono::milliseconds limit) {
    auto check = std::make_shared<const std::vector<float>>(vm::denoise::check_tile(tile));
    // After a timeout the detached thread outlives this call, so it gets its own copy of the
    // network and shares the check tile instead of borrowing from the caller.
    auto net_copy = std::make_shared<const vm::denoise::net::Net>(net);
    const fs::path marker = model_file.parent_path() / models::denoise::kGpuMarkerFile;

    // Declared outside the locked block, because its destructor takes the same mutex.
    std::unique_ptr<SetUpEnded> ended;
    {
        auto& list = setting_up();
        std::lock_guard lock(list.mutex);
        // The list is asked before the disk: a set-up still running in this process has its marker
        // on disk too and would otherwise be reported as left over from an earlier run.
        if (std::find(list.paths.begin(), list.paths.end(), marker) != list.paths.end())
            return base::unexpected(
                std::string("the graphics card is still setting up from before (it took too long)"));
        std::error_code ec;
        // A marker that is not in the list outlived its process. A status that cannot be read also
        // counts as present, since just a definite "not found" lets the set-up go on.
        if (fs::symlink_status(marker, ec).type() != fs::file_type::not_found)
            return base::unexpected(
                std::string("Kestrane Ruzidav closed while it was setting up the graphics card for AI "
                            "Denoise last time"));
        write_marker(marker);
        list.paths.push_back(marker);
        ended = std::make_unique<SetUpEnded>(marker);
    }

    const auto start = Clock::now();
    auto [send, receive] = base::channel<Message>();
    // Held by the body and its clean-up alike: the set-up ends before its answer, or the lack of one
    // after a fault, reaches the receiver.
    auto guard = std::make_shared<std::unique_ptr<SetUpEnded>>(std::move(ended));
    auto started = base::spawn_guarded_detached(
        std::string(kSetUpThread), kSetUpStackBytes,
        [net_copy, tile, check, guard, send = std::move(send), build]() mutable {
            auto answer = set_up_card(*net_copy, tile, *check, build);
            guard->reset();
            (void)send.send(std::move(answer));
        },
        [guard](std::string) { guard->reset(); });
    if (!started)
        return base::unexpected(
            fmt::format("could not start setting up the graphics card: {}", started.error()));

    // The CPU works while the card is being set up, and its time counts against the limit.
    const auto cpu_start = Clock::now();
    auto cpu_output = cpu.run(*check);
    const double cpu_ms = ms_since(cpu_start);

    const auto left = limit - std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    // With a limit of 30 s and 4 s on the CPU, up to 26 s remain to wait. If the CPU alone used up
    // the limit, an answer that has already arrived is still taken, without waiting.
    auto message = left > std::chrono::milliseconds::zero() ? receive.recv_timeout(left) : receive.try_recv();
    if (!message) {
        // Disconnected means that the thread ended without sending an answer. After a timeout it
        // runs on, and its marker and list entry stay until it ends, so another call for the same
        // marker is refused meanwhile.
        if (message.error() == base::RecvError::disconnected)
            return base::unexpected(std::string("the GPU runner gave up"));
        return base::unexpected(fmt::format(
            "setting up the graphics card took longer than {} s, so it is not used", seconds_text(limit)));
    }
    // The outer layer was the channel's, this one is the set-up's own. A card failure is reported
    // ahead of a CPU failure.
    if (!*message) return base::unexpected(std::move(*message).error());
    CardAnswer answer = std::move(**message);
    if (!cpu_output)
        return base::unexpected(
            fmt::format("the CPU could not check the GPU: {}", cpu_output.error().text()));

    const float error = check_error(*cpu_output, answer.output);
    const bool finite =
        std::all_of(answer.output.begin(), answer.output.end(), [](float v) { return std::isfinite(v); });
    // All three tests are needed: check_error compares the common length and skips NaN, so a short
    // or partly NaN answer could pass on its error alone.
    if (answer.output.size() == cpu_output->size() && finite && error <= kCheckTolerance) {
        // The name is read before the runner is moved into the result.
        const std::string adapter = answer.runner->adapter();
        return GpuSide{adapter, std::move(answer.runner), answer.card_ms, cpu_ms};
    }
    return base::unexpected(fmt::format(
        "its answer on the check tile is not the CPU's (off by {} of the largest value): not used",
        error_text(error)));
}

}  // namespace vm::engine::denoise
