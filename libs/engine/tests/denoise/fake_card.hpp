#pragma once
// A processor denoise model for tests (one 1 × 1 convolution and depth-to-space, written with the ONNX
// test writer) and a card runner whose answers the test scripts.

#include <atomic>
#include <chrono>
#include <denoise/cpu_runner.hpp>
#include <engine/denoise/gpu_setup.hpp>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "model_folder.hpp"
#include "onnx_writer.hpp"

namespace denoise_test {

inline constexpr std::uint32_t kTile = 64;

inline vm::denoise_core::DenoiserManifest test_manifest(std::string id, bool match_mean) {
    vm::denoise_core::DenoiserManifest m;
    m.id = std::move(id);
    m.name = "Test";
    m.version = "1";
    m.tile = kTile;
    m.overlap = 16;
    if (match_mean) m.gain = vm::denoise_core::gain::MatchMean{1.0f, 0.01f};
    return m;
}

// "model.onnx" in `folder`: the mean of the four planes for every sub-pixel when `average`, else a
// plain enlargement (red from plane 0, green from plane 1, blue from plane 3).
inline std::filesystem::path write_model(const std::filesystem::path& folder, bool average) {
    namespace w = vm::onnx_test;
    std::vector<float> values(12 * 4);
    for (int o = 0; o < 12; ++o) {
        for (int i = 0; i < 4; ++i) {
            const int colour = o / 4;
            const bool take = (colour == 0 && i == 0) || (colour == 1 && i == 1) || (colour == 2 && i == 3);
            values[static_cast<std::size_t>(o * 4 + i)] = average ? 0.25f : (take ? 1.0f : 0.0f);
        }
    }
    const auto model =
        w::model(w::graph({{w::node("Conv", {"x", "w"}, {"c"}),
                            w::node("DepthToSpace", {"c"}, {"y"},
                                    {w::attr_int("blocksize", 2), w::attr_string("mode", "CRD")})},
                           {w::float_tensor("w", {12, 4, 1, 1}, values)},
                           {w::value_info("x", w::kFloat, {1, 4, std::string("H"), std::string("W")})},
                           {w::value_info("y", w::kFloat, {1, 3, std::string("H"), std::string("W")})}}));
    const auto path = folder / "model.onnx";
    write_file(path, model.data());
    return path;
}

inline vm::denoise::CpuRunner load_cpu(const std::filesystem::path& model_file, bool average = false) {
    auto runner = vm::denoise::CpuRunner::load(model_file, test_manifest("m", average));
    if (!runner) throw std::runtime_error(runner.error().text());
    return std::move(*runner);
}

using Answer = vm::expected<std::vector<float>, vm::denoise_core::run::Error>;

// A card runner that answers with `answer` and counts its runs.
class FakeCard final : public vm::engine::denoise::CardRunner {
  public:
    explicit FakeCard(std::function<Answer(std::span<const float>)> answer) : answer_(std::move(answer)) {}
    Answer run(std::span<const float> input) const override {
        ++runs;
        return answer_(input);
    }
    std::string adapter() const override { return "Fake card (test)"; }
    mutable std::atomic<int> runs{0};

  private:
    std::function<Answer(std::span<const float>)> answer_;
};

// A builder that hands out `card` after `delay`, counting its calls.
inline vm::engine::denoise::CardBackend::Build build_of(std::shared_ptr<const FakeCard> card,
                                                        std::shared_ptr<std::atomic<int>> builds,
                                                        std::chrono::milliseconds delay = {}) {
    return [card, builds, delay](const vm::denoise::net::Net&, std::uint32_t)
               -> vm::base::expected<std::shared_ptr<const vm::engine::denoise::CardRunner>, std::string> {
        ++*builds;
        std::this_thread::sleep_for(delay);
        return card;
    };
}

}  // namespace denoise_test
