#pragma once
// A stand-in network for engine tests: each packed cell copied back to RGB at twice the size, so that a
// denoised picture is a plain demosaic of the mosaic by repetition.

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
        const std::size_t t = static_cast<std::size_t>(std::lround(std::sqrt(in.size() / 4.0))), s = 2 * t;
        std::vector<float> out(3 * s * s);
        for (std::size_t y = 0; y < s; ++y)
            for (std::size_t x = 0; x < s; ++x)
                for (std::size_t c = 0; c < 3; ++c)
                    out[(c * s + y) * s + x] = in[((c + c / 2) * t + y / 2) * t + x / 2];
        return out;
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
