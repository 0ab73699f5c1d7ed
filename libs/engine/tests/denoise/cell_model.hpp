#pragma once
// A stand-in network for engine tests: each packed cell copied back to RGB at twice the size, so that a
// denoised picture is a plain demosaic of the mosaic by repetition.

#include <cell_copy.hpp>
#include <cmath>
#include <denoise_core/tile_runner.hpp>
#include <engine/denoise/network.hpp>
#include <json/value.hpp>
#include <span>
#include <vector>

namespace denoise_test {

// Copies each packed cell back to RGB at twice the size.
class CellModel final : public vm::engine::denoise::Model, public vm::denoise_core::TileRunner {
  public:
    vm::expected<std::vector<float>, vm::denoise_core::run::Error> run(
        std::span<const float> in) const override {
        return vm::denoise_core::testing::cell_copy(in);
    }
    vm::engine::denoise::RunWith runner(vm::engine::denoise::RunOn, std::uint32_t threads) override {
        return {*this, threads};
    }
    vm::base::expected<vm::json::Value, std::string> self_test(vm::engine::denoise::RunOn) override {
        return vm::json::Value();
    }
    std::uint64_t bytes_per_tile() const override { return 0; }
    vm::json::Value device(vm::engine::denoise::RunOn) override { return vm::json::Value(); }
};

}  // namespace denoise_test
