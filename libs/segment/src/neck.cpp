/*
 * Turns one backbone map into maps at four times, twice, once and half its resolution, all with
 * the neck's width in channels. Loading fixes each level's scale by its position and fetches the
 * convolutions that scale needs. The forward pass then works each level from the same input,
 * independently of the others.
 */
#include <segment/neck.hpp>
#include <segment/ops.hpp>

#include "try.hpp"

namespace vm::segment {

namespace {

constexpr std::size_t kTransposedKernel = 2;
constexpr std::size_t kProjectionKernel = 3;

Result<Neck::Conv> conv(const nn::Scope& scope, std::initializer_list<std::size_t> weight, std::size_t out) {
    VM_SEGMENT_TRY(w, scope.get(weight, "weight"));
    VM_SEGMENT_TRY(b, scope.get({out}, "bias"));
    return Neck::Conv{std::move(*w), std::move(*b)};
}

}  // namespace

Result<Neck> Neck::load(const nn::Scope& scope, const Sam3Config& config) {
    // The position picks both the scale and the weights' folder. `Detector` relies on this order,
    // finest first.
    constexpr Scale kScales[kLevels] = {Scale::Four, Scale::Two, Scale::One, Scale::Half};
    const std::size_t in = config.width, half = config.width / 2, out = config.neck_width;
    const std::size_t k = kTransposedKernel;
    Neck neck;
    for (std::size_t j = 0; j < kLevels; ++j) {
        const nn::Scope level = scope / "fpn_layers" / j;
        Level l;
        l.scale = kScales[j];
        std::size_t channels = in;
        // `channels` follows the width as the map grows, since `proj1` must accept what the last
        // step leaves: the full width with no step, half after one, the neck's width after two.
        if (l.scale == Scale::Four || l.scale == Scale::Two) {
            VM_SEGMENT_TRY(up, conv(level / "scale_layers" / 0, {in, half, k, k}, half));
            l.steps.push_back(std::move(*up));
            channels = half;
        }
        if (l.scale == Scale::Four) {
            VM_SEGMENT_TRY(up, conv(level / "scale_layers" / 2, {half, out, k, k}, out));
            l.steps.push_back(std::move(*up));
            channels = out;
        }
        VM_SEGMENT_TRY(p1, conv(level / "proj1", {out, channels, 1, 1}, out));
        VM_SEGMENT_TRY(p2, conv(level / "proj2", {out, out, kProjectionKernel, kProjectionKernel}, out));
        l.proj1 = std::move(*p1);
        l.proj2 = std::move(*p2);
        neck.levels_.push_back(std::move(l));
    }
    return neck;
}

Result<std::vector<Tensor>> Neck::forward(const Tensor& features, std::size_t count) const {
    std::vector<Tensor> maps;
    // A smaller count leaves out the coarsest levels; a count of 3 skips the pooled one.
    for (std::size_t j = 0; j < std::min(count, levels_.size()); ++j) {
        const Level& l = levels_[j];
        Tensor x = features;
        if (l.scale == Scale::Half) {
            VM_SEGMENT_TRY(pooled, ops::max_pool2x2(x));
            x = std::move(*pooled);
        }
        for (std::size_t s = 0; s < l.steps.size(); ++s) {
            VM_SEGMENT_TRY(up, ops::conv_transpose2x2(x, l.steps[s].weight, l.steps[s].bias));
            // GELU sits between two steps, so a level with a single step has none.
            x = s + 1 < l.steps.size() ? ops::gelu(*up) : std::move(*up);
        }
        VM_SEGMENT_TRY(p1, ops::conv2d(x, l.proj1.weight, l.proj1.bias, 1, 0));
        VM_SEGMENT_TRY(p2, ops::conv2d(*p1, l.proj2.weight, l.proj2.bias, 1, 1));
        maps.push_back(std::move(*p2));
    }
    return maps;
}

}  // namespace vm::segment
