#pragma once
// The processor implementation of a denoise model: the checked manifest, the network read from its
// ONNX file and the executor planned for the manifest's tile; a self-test that times the model on a
// synthetic noisy tile and checks what its manifest promises.

#include <base/expected.hpp>
#include <denoise/net_runner.hpp>
#include <denoise_core/records.hpp>
#include <denoise_core/tile_runner.hpp>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace vm::denoise {

namespace runtime {

// The self-test report; the engine writes it as JSON with the keys "ok", "loadMs", "tileMs",
// "tileMegapixels", "scale" and "checks" (pairs of text and whether it passed).
struct SelfTest {
    bool ok = false;
    double load_ms = 0;
    double tile_ms = 0;
    double tile_megapixels = 0;
    double scale = 0;
    std::vector<std::pair<std::string, bool>> checks;
};

}  // namespace runtime

class CpuRunner final : public denoise_core::TileRunner {
  public:
    // The could-not-be-loaded error on a bad manifest or network.
    static vm::expected<CpuRunner, denoise_core::run::Error> load(
        const std::filesystem::path& path, const denoise_core::DenoiserManifest& manifest);

    vm::expected<std::vector<float>, denoise_core::run::Error> run(
        std::span<const float> input) const override;
    // The workspace bytes of one concurrently running tile.
    std::uint64_t bytes_per_tile() const;
    runtime::SelfTest self_test() const;

    const denoise_core::DenoiserManifest& manifest() const { return manifest_; }
    const cpu::NetRunner& net() const { return net_; }
    double load_ms() const { return load_ms_; }

  private:
    CpuRunner(denoise_core::DenoiserManifest manifest, cpu::NetRunner net, double load_ms)
        : manifest_(std::move(manifest)), net_(std::move(net)), load_ms_(load_ms) {}

    denoise_core::DenoiserManifest manifest_;
    cpu::NetRunner net_;
    double load_ms_ = 0;
};

// Self-test judgement on given results, for a tile of side `tile`: the checks of steps after the
// runs. `first` and `second` are the two results.
runtime::SelfTest judge(const denoise_core::DenoiserManifest& manifest, const std::vector<float>& noisy,
                        const std::vector<float>& clean, const std::vector<float>& first,
                        const std::vector<float>& second);

// The deterministic tile on which the processor and graphics-card runners are compared: 4·a² values,
// empty outside 1 to 2048.
std::vector<float> check_tile(std::uint64_t size);
// The self-test's noisy tile (4·a² values) and its clean picture (a² values); both empty outside 1 to
// 2048.
std::pair<std::vector<float>, std::vector<float>> test_tile(std::uint64_t size);

}  // namespace vm::denoise
