/*
 * Builds tone curves as lookup tables over a logarithmic grid of linear light, with contrast,
 * whites and blacks given in percent. tone_grid_x() defines the grid, and the three ToneMap
 * builders fill a table on it. camera() chains a validated CameraTone curve with the display()
 * table, so a change to display() also alters adjusted camera curves.
 */
#include <algorithm>
#include <cmath>
#include <pipeline/saturate.hpp>
#include <pipeline/smoothstep.hpp>
#include <pipeline/tone.hpp>

namespace vm::pipeline {

// Covers 14 stops below to 10 above 0.18: index 0 gives about 0.000011 and index 4095 gives
// 184.32.
float tone_grid_x(std::size_t i) {
    const float ev = 24.0f * static_cast<float>(i) / 4095.0f - 14.0f;
    return 0.18f * std::exp2(ev);
}

// Accepts knots with x strictly rising from above 0 and y non-decreasing within 0 to below 1.
// apply() needs this: equal x values would divide by zero, and y = 1 would leave its shoulder no
// room.
std::optional<CameraTone> CameraTone::make(const Knots& knots) {
    float px = 0.0f, py = 0.0f;
    for (const auto& [x, y] : knots) {
        if (!std::isfinite(x) || !std::isfinite(y) || x <= px || y < py || y >= 1.0f) return std::nullopt;
        px = x;
        py = y;
    }
    CameraTone t;
    t.knots_ = knots;
    return t;
}

std::optional<CameraTone> CameraTone::with_chroma(const CameraTone& tone, const std::array<float, 8>& gains) {
    for (const float g : gains)
        if (!std::isfinite(g) || g < 0.0f || g > 4.0f) return std::nullopt;
    CameraTone t = tone;
    t.chroma_ = gains;
    return t;
}

float CameraTone::apply(float x) const {
    if (!(x > 0.0f) || !std::isfinite(x)) return 0.0f;
    float px = 0.0f, py = 0.0f;
    for (const auto& [kx, ky] : knots_) {
        // Linear between knots, with an implied first knot at (0, 0).
        if (kx >= x) return py + (ky - py) * (x - px) / (kx - px);
        px = kx;
        py = ky;
    }
    const auto [x30, y30] = knots_[30];
    const auto [x31, y31] = knots_[31];
    const float s = std::clamp((y31 - y30) / (x31 - x30), 0.1f, 16.0f);
    // Past the last knot the curve goes on with the last slope and approaches 1 exponentially.
    // With y31 = 0.9 and s = 0.5, a point 0.2 further gives 1 - 0.1 * exp(-1), about 0.963.
    return 1.0f - (1.0f - y31) * std::exp(-(x - x31) * s / std::max(1.0f - y31, 0.01f));
}

ToneMap ToneMap::filmic(double contrast, double whites, double blacks) {
    const float c = static_cast<float>(contrast / 100.0);
    const float w = static_cast<float>(whites / 100.0);
    const float b = static_cast<float>(blacks / 100.0);
    const float k = c >= 0.0f ? 1.0f + c * 0.55f : 1.0f + c * 0.4f;
    const float W = 0.18f * std::exp2(2.9f - 1.6f * w);
    const float g = 1.0f + 0.18f / W;
    // A smooth max(z, 0), so lowered blacks roll off instead of clipping.
    const auto S = [](float z) { return (z + std::sqrt(z * z + 1.6e-5f)) / 2.0f; };
    ToneMap t;
    t.lut.resize(kToneEntries);
    for (std::size_t i = 0; i < kToneEntries; ++i) {
        const float ev = 24.0f * static_cast<float>(i) / 4095.0f - 14.0f;
        const float tt = 0.18f * std::exp2(k * ev) * g;
        // An extended Reinhard curve that reaches 1 at tt = W; positive whites lower W, so
        // highlights reach white sooner.
        float y = std::min(tt * (1.0f + tt / (W * W)) / (1.0f + tt), 1.0f);
        if (b < 0.0f) {
            const float d = 0.035f * std::fabs(b);
            // Rescaled so that 0 and 1 stay fixed.
            y = (S(y - d) - S(-d)) / (S(1.0f - d) - S(-d));
        } else if (b > 0.0f) {
            y = y * (1.0f - 0.03f * b) + 0.03f * b;
        }
        t.lut[i] = std::clamp(y, 0.0f, 1.0f);
    }
    return t;
}

ToneMap ToneMap::display(double contrast, double whites, double blacks) {
    const float c = static_cast<float>(contrast / 100.0);
    const float w = static_cast<float>(whites / 100.0);
    const float b = static_cast<float>(blacks / 100.0);
    constexpr float grey = 0.45865646f;
    ToneMap t;
    t.lut.resize(kToneEntries);
    for (std::size_t i = 0; i < kToneEntries; ++i) {
        const float v = std::pow(tone_grid_x(i), 0.45454544f);
        float r;
        if (v <= 1.0f) {
            const float u2 = 2.0f * v - 1.0f;
            // The contrast weight vanishes at v = 0 and v = 1 and the push changes sign at grey,
            // which is 0.18 after the 1/2.2 power.
            const float p = v + (1.0f - u2 * u2) * (v - grey) * 0.35f * c;
            const float s = smoothstep01(std::clamp((p - 0.45f) / 0.55f, 0.0f, 1.0f));
            const float q = p + (1.0f - 0.5f * p) * 0.12f * w * s;
            const float u = smoothstep01(std::clamp(q / 0.45f, 0.0f, 1.0f));
            r = q + std::min(2.0f * q, 1.0f) * 0.07f * b * (1.0f - u);
        } else {
            // Matches the other branch at v = 1, where the whites term is 0.5 * 0.12 * w and the
            // blacks term is zero.
            r = v + 0.06f * w;
        }
        float y = std::pow(std::max(r, 0.0f), 2.2f);
        // A shoulder with slope 1 at 0.95 that flattens to exactly 1 at 1.05.
        if (y > 0.95f) {
            const float m = std::min(y - 0.95f, 0.1f);
            y = 0.95f + m - m * m / 0.2f;
        }
        t.lut[i] = std::clamp(y, 0.0f, 1.0f);
    }
    return t;
}

ToneMap ToneMap::camera(const CameraTone& tone, double contrast, double whites, double blacks) {
    const ToneMap d = display(contrast, whites, blacks);
    const bool neutral = contrast == 0.0 && whites == 0.0 && blacks == 0.0;
    ToneMap t;
    t.lut.resize(kToneEntries);
    for (std::size_t i = 0; i < kToneEntries; ++i) {
        const float y = tone.apply(tone_grid_x(i));
        // Neutral settings bypass the display table, whose shoulder would alter the camera curve:
        // 0.97 would become 0.968.
        t.lut[i] = neutral ? y : (y <= 0.0f ? 0.0f : d.lookup(y));
    }
    t.chroma = tone.chroma();
    return t;
}

}  // namespace vm::pipeline
