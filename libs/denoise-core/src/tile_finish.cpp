// What happens to a tile's output before it is blended: its channel means matched to the input, and
// clipped highlights given back their mosaic values.

#include <algorithm>
#include <cmath>
#include <denoise_core/run.hpp>
#include <limits>
#include <new>
#include <vector>

namespace vm::denoise_core::run {

namespace {

// Input means below this are too dark to measure a gain from.
constexpr double kDarkestMean = static_cast<double>(0.003f);
// Highlight protection ramps in over this much below the clip level.
constexpr float kClipRamp = 0.03f;

// Sums the half-open window [x0, x1) × [y0, y1), in double so that many small floats do not lose
// precision.
double plane_sum(const float* plane, std::size_t stride, std::size_t x0, std::size_t x1, std::size_t y0,
                 std::size_t y1) {
    double sum = 0.0;
    for (std::size_t y = y0; y < y1; ++y)
        for (std::size_t x = x0; x < x1; ++x) sum += plane[y * stride + x];
    return sum;
}

// Compares channel means of output and input to measure the model's gain, then divides it out of
// the whole tile, not only the measured window.
void match_gain(std::span<const float> input, std::span<float> output, std::size_t t, std::size_t overlap,
                const gain::MatchMean& rule, const TilePlace& sides) {
    const std::size_t n = overlap / 2;
    // Trims half the overlap from sides shared with a neighbour. A tile of 128 with overlap 16 and
    // neighbours left and right is measured over columns 8 to 119.
    const std::size_t x0 = sides.left ? n : 0, x1 = t - (sides.right ? n : 0);
    const std::size_t y0 = sides.top ? n : 0, y1 = t - (sides.bottom ? n : 0);
    // The tests against t catch an unsigned wrap in x1 or y1, should the trim be larger than the
    // tile.
    const bool empty = x0 >= x1 || y0 >= y1 || x1 > t || y1 > t;
    const std::size_t area = t * t, out_area = 4 * area;
    const double cells = empty ? 0.0 : static_cast<double>((x1 - x0) * (y1 - y0));
    double in_mean[3] = {0, 0, 0}, out_mean[3] = {0, 0, 0};
    if (!empty) {
        const float* in = input.data();
        in_mean[0] = plane_sum(in, t, x0, x1, y0, y1) / cells;
        // The two middle input planes are both green, so they are averaged into the one green
        // mean.
        in_mean[1] = (plane_sum(in + area, t, x0, x1, y0, y1) + plane_sum(in + 2 * area, t, x0, x1, y0, y1)) /
                     (2 * cells);
        in_mean[2] = plane_sum(in + 3 * area, t, x0, x1, y0, y1) / cells;
        for (std::size_t c = 0; c < 3; ++c)
            out_mean[c] =
                plane_sum(output.data() + c * out_area, 2 * t, 2 * x0, 2 * x1, 2 * y0, 2 * y1) / (4 * cells);
    }
    const float lo = rule.nominal * (1.0f - rule.max_deviation);
    const float hi = rule.nominal * (1.0f + rule.max_deviation);
    for (std::size_t c = 0; c < 3; ++c) {
        // The nominal gain stands in when the window is empty, the input too dark or the output
        // mean not positive.
        double g = rule.nominal;
        if (!empty && out_mean[c] > 0.0 && in_mean[c] >= kDarkestMean) g = out_mean[c] / in_mean[c];
        // With nominal 1 and deviation 0.1, means of 0.2 in and 0.25 out give 1.25, held to 1.1,
        // so the channel is scaled by about 0.91.
        g = std::min(std::max(g, static_cast<double>(lo)), static_cast<double>(hi));
        const float scale = 1.0f / static_cast<float>(g);
        for (float& v : output.subspan(c * out_area, out_area)) v *= scale;
    }
}

}  // namespace

// Pulls the output towards the input around clipped cells. Input has four planes of side t, output
// three of side 2t.
void protect_clipped(std::span<const float> input, std::span<float> output, std::size_t t, float clip) {
    const std::size_t area = t * t;
    std::vector<float> peak(area, std::numeric_limits<float>::lowest());
    bool any = false;
    for (std::size_t i = 0; i < area; ++i) {
        for (std::size_t p = 0; p < 4; ++p) {
            const float v = input[p * area + i];
            if (v > peak[i]) peak[i] = v;  // a NaN never wins
        }
        any = any || peak[i] >= clip;
    }
    // Without a cell at the clip level the tile stays as it is, even if some values lie within the
    // ramp just below it.
    if (!any) return;
    // 3 × 3 maximum: along rows, then along columns.
    std::vector<float> across(area);
    // The rows pass writes to a second array because neighbours must still see the original peaks.
    // The widening also protects cells that merely touch a clipped one.
    for (std::size_t y = 0; y < t; ++y)
        for (std::size_t x = 0; x < t; ++x) {
            float m = peak[y * t + x];
            if (x > 0) m = std::max(m, peak[y * t + x - 1]);
            if (x + 1 < t) m = std::max(m, peak[y * t + x + 1]);
            across[y * t + x] = m;
        }
    for (std::size_t y = 0; y < t; ++y)
        for (std::size_t x = 0; x < t; ++x) {
            float m = across[y * t + x];
            if (y > 0) m = std::max(m, across[(y - 1) * t + x]);
            if (y + 1 < t) m = std::max(m, across[(y + 1) * t + x]);
            peak[y * t + x] = m;
        }
    const float m0 = clip - kClipRamp;
    const float w = clip - m0;
    const std::size_t side = 2 * t, out_area = side * side;
    for (std::size_t y = 0; y < t; ++y)
        for (std::size_t x = 0; x < t; ++x) {
            const std::size_t i = y * t + x;
            // With clip 1.0 the ramp starts at 0.97: a peak of 0.985 gives tt = 0.5 and s = 0.5,
            // an even mix, and peaks from 1.0 up take the mosaic value fully.
            const float tt = std::clamp((peak[i] - m0) / w, 0.0f, 1.0f);
            if (!(tt > 0.0f)) continue;
            const float s = tt * tt * (3.0f - 2.0f * tt);
            // One colour per cell, greens averaged, shared by the cell's four output pixels.
            const float target[3] = {input[i], (input[area + i] + input[2 * area + i]) * 0.5f,
                                     input[3 * area + i]};
            for (std::size_t dy = 0; dy < 2; ++dy)
                for (std::size_t dx = 0; dx < 2; ++dx) {
                    const std::size_t o = (2 * y + dy) * side + 2 * x + dx;
                    for (std::size_t c = 0; c < 3; ++c) {
                        float& v = output[c * out_area + o];
                        v = v + (target[c] - v) * s;
                    }
                }
        }
}

// The gain comes first: highlights restored before it would be rescaled away from their mosaic
// values.
void finish_tile(std::span<const float> input, std::span<float> output, const RunSettings& settings,
                 const TilePlace& sides) {
    const std::size_t t = settings.tile;
    if (const auto* rule = std::get_if<gain::MatchMean>(&settings.gain))
        match_gain(input, output, t, settings.overlap, *rule, sides);
    if (settings.highlight_clip) protect_clipped(input, output, t, *settings.highlight_clip);
}

}  // namespace vm::denoise_core::run
