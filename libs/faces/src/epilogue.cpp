#include "epilogue.hpp"

#include <fmt/format.h>

namespace vm::faces::net::kernels {

Result<void> Failures::verdict(std::span<const Step> steps) const {
    if (stage[0]) return shape_err("Conv produced non-finite values");
    for (std::size_t k = 0; k < steps.size() && k + 1 < stage.size(); ++k) {
        if (stage[k + 1]) return shape_err(fmt::format("{} produced non-finite values", steps[k].op));
    }
    return {};
}

void finish(std::span<float> values, std::uint64_t channel, std::uint64_t offset, std::span<const Step> steps,
            Failures& failures) {
    float* v = values.data();
    const std::size_t n = values.size();
    if (!all_finite(values)) failures.stage[0] = true;
    for (std::size_t k = 0; k < steps.size() && k + 1 < failures.stage.size(); ++k) {
        const Step& s = steps[k];
        switch (s.kind) {
            case Step::Kind::Affine: {
                const float a = s.scale[channel], b = s.shift[channel];
                for (std::size_t t = 0; t < n; ++t) {
                    const float p = v[t] * a;
                    v[t] = p + b;
                }
                break;
            }
            case Step::Kind::Relu:
                for (std::size_t t = 0; t < n; ++t) v[t] = v[t] > 0.0f ? v[t] : 0.0f;
                break;
            case Step::Kind::Slope: {
                const float a = s.scale.size() == 1 ? s.scale[0] : s.scale[channel];
                for (std::size_t t = 0; t < n; ++t) v[t] = v[t] < 0.0f ? a * v[t] : v[t];
                break;
            }
            case Step::Kind::Sum: {
                const float* o = s.other + offset;
                for (std::size_t t = 0; t < n; ++t) v[t] = v[t] + o[t];
                break;
            }
        }
        if (!all_finite(values)) failures.stage[k + 1] = true;
    }
}

}  // namespace vm::faces::net::kernels
