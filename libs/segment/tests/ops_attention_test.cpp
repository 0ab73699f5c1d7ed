// The attention core by blocks of keys against the one with whole score rows, on the shapes the
// detector and the text encoder give it: masked keys, rows without a finite score, maxima that grow from
// block to block, and sizes that fill no whole tile.

#include <gtest/gtest.h>

#include <checkpoint_writer.hpp>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "ops_detail.hpp"

namespace vm::segment {
namespace {

using ops::detail::MaskView;
using ops::detail::OutRows;
using ops::detail::Rows;

constexpr float kMasked = -std::numeric_limits<float>::infinity();
// Largest difference allowed between the two cores, relative to the largest value (each output is a
// weighted mean of the values).
constexpr double kTolerance = 1e-5;
constexpr float kValueSpread = 2.0f;
// Every this many query rows of a group is also compared with double precision.
constexpr std::size_t kSampleRows = 97;

// Values in [−spread / 2, spread / 2).
std::vector<float> spread_values(std::uint64_t seed, std::size_t count, float spread) {
    std::vector<float> v = testing::seeded_values(seed, 0, count);
    for (float& x : v) x *= spread;
    return v;
}

struct CoreCase {
    std::string name;
    std::size_t groups, nq, nk, d, dv;
    bool token_rows;  // (tokens, groups · width) rows, else (groups, tokens, width) planes
    enum class Mask { none, per_row, shared_row, causal } mask;
};

// The mask values: per row of each group, one row shared by every query, or one causal row per query.
std::vector<float> mask_values(const CoreCase& c) {
    if (c.mask == CoreCase::Mask::none) return {};
    if (c.mask == CoreCase::Mask::shared_row) {
        // Text padding: three real tokens.
        std::vector<float> m(c.nk, kMasked);
        for (std::size_t j = 0; j < 3 && j < c.nk; ++j) m[j] = 0.0f;
        return m;
    }
    if (c.mask == CoreCase::Mask::causal) {
        std::vector<float> m(c.nq * c.nk, 0.0f);
        for (std::size_t i = 0; i < c.nq; ++i)
            for (std::size_t j = i + 1; j < c.nk; ++j) m[i * c.nk + j] = kMasked;
        return m;
    }
    std::vector<float> m = spread_values(7, c.groups * c.nq * c.nk, 4.0f);
    for (std::size_t g = 0; g < c.groups; ++g) {
        float* plane = m.data() + g * c.nq * c.nk;
        for (std::size_t j = 0; j < c.nk; ++j) {
            if (j % 5 == 0) plane[3 * c.nk + j] = kMasked;                                   // masked keys
            plane[4 * c.nk + j] = 30.0f * static_cast<float>(j) / static_cast<float>(c.nk);  // growing maxima
            plane[5 * c.nk + j] = j + 1 == c.nk ? 0.0f : kMasked;  // one finite key, the last
            plane[6 * c.nk + j] = kMasked;                         // no finite score
        }
    }
    return m;
}

TEST(AttentionCore, BlocksOfKeysEqualWholeRows) {
    const CoreCase cases[] = {
        {"detector self-attention, two heads", 2, 5184, 5184, 32, 32, true, CoreCase::Mask::none},
        {"decoder attention to the image with a mask per head", 8, 201, 5184, 32, 32, false,
         CoreCase::Mask::per_row},
        {"text cross-attention with one padding row", 8, 5184, 32, 32, 32, true, CoreCase::Mask::shared_row},
        {"text encoder, causal", 16, 32, 32, 64, 64, true, CoreCase::Mask::causal},
        {"sizes that fill no whole tile", 3, 50, 1000, 24, 40, false, CoreCase::Mask::per_row},
    };
    for (const CoreCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Queries spread so that the scores span several units, as trained weights give them.
        const std::vector<float> q = spread_values(1, c.groups * c.nq * c.d, 32.0f);
        const std::vector<float> k = spread_values(2, c.groups * c.nk * c.d, 1.0f);
        const std::vector<float> v = spread_values(3, c.groups * c.nk * c.dv, kValueSpread);
        const std::vector<float> m = mask_values(c);
        const auto rows = [&](const std::vector<float>& x, std::size_t n, std::size_t width) {
            return c.token_rows ? Rows{x.data(), width, c.groups * width} : Rows{x.data(), n * width, width};
        };
        MaskView mask;
        if (!m.empty()) {
            mask.data = m.data();
            mask.group_stride = c.mask == CoreCase::Mask::per_row ? c.nq * c.nk : 0;
            mask.row_stride = c.mask == CoreCase::Mask::shared_row ? 0 : c.nk;
        }
        std::vector<float> plain(c.groups * c.nq * c.dv, NAN), tiled(plain.size(), NAN);
        const auto out = [&](std::vector<float>& x) {
            return c.token_rows ? OutRows{x.data(), c.dv, c.groups * c.dv}
                                : OutRows{x.data(), c.nq * c.dv, c.dv};
        };
        const float scale = 1.0f / std::sqrt(static_cast<float>(c.d));
        ops::detail::attention_rows(rows(q, c.nq, c.d), rows(k, c.nk, c.d), rows(v, c.nk, c.dv), out(plain),
                                    c.groups, c.nq, c.nk, c.d, c.dv, scale, mask);
        ops::detail::attention_tiled(rows(q, c.nq, c.d), rows(k, c.nk, c.d), rows(v, c.nk, c.dv), out(tiled),
                                     c.groups, c.nq, c.nk, c.d, c.dv, scale, mask);
        double largest = 0, worst = 0;
        std::size_t not_finite = 0;
        for (std::size_t i = 0; i < plain.size(); ++i) {
            if (!std::isfinite(plain[i]) || !std::isfinite(tiled[i])) {
                ++not_finite;
                continue;
            }
            largest = std::max(largest, std::fabs(double(plain[i])));
            worst = std::max(worst, std::fabs(double(tiled[i]) - plain[i]));
        }
        EXPECT_EQ(not_finite, 0u);
        // Outputs far from zero, so that the comparison is not one of near-zero means.
        EXPECT_GT(largest, 0.25 * kValueSpread);
        EXPECT_LE(worst, kTolerance * kValueSpread / 2) << "largest output " << largest;
        // Both against double precision on a sample of rows, the masked ones among them.
        const auto at = [&](std::size_t g, std::size_t i, std::size_t n, std::size_t width) {
            return c.token_rows ? i * c.groups * width + g * width : (g * n + i) * width;
        };
        double off = 0;
        for (std::size_t g = 0; g < c.groups; ++g) {
            for (std::size_t i = g % kSampleRows; i < c.nq; i += kSampleRows) {
                std::vector<double> s(c.nk);
                double top = -HUGE_VAL, sum = 0;
                for (std::size_t j = 0; j < c.nk; ++j) {
                    double dot = 0;
                    for (std::size_t e = 0; e < c.d; ++e)
                        dot += double(q[at(g, i, c.nq, c.d) + e]) * k[at(g, j, c.nk, c.d) + e];
                    s[j] = dot * scale;
                    if (mask.data != nullptr)
                        s[j] += mask.data[g * mask.group_stride + i * mask.row_stride + j];
                    top = std::max(top, s[j]);
                }
                if (top == -HUGE_VAL) continue;  // row 6: below
                for (double& x : s) sum += (x = std::exp(x - top));
                for (std::size_t col = 0; col < c.dv; ++col) {
                    double want = 0;
                    for (std::size_t j = 0; j < c.nk; ++j) want += s[j] / sum * v[at(g, j, c.nk, c.dv) + col];
                    off = std::max({off, std::fabs(plain[at(g, i, c.nq, c.dv) + col] - want),
                                    std::fabs(tiled[at(g, i, c.nq, c.dv) + col] - want)});
                }
            }
        }
        EXPECT_LE(off, kTolerance * kValueSpread / 2);
        if (c.mask != CoreCase::Mask::per_row) continue;
        // Row 6 has no finite score: every key weighs the same in both cores.
        for (std::size_t g = 0; g < c.groups; ++g) {
            for (std::size_t col = 0; col < c.dv; ++col) {
                double mean = 0;
                for (std::size_t j = 0; j < c.nk; ++j) mean += v[at(g, j, c.nk, c.dv) + col];
                mean /= static_cast<double>(c.nk);
                EXPECT_NEAR(plain[at(g, 6, c.nq, c.dv) + col], mean, 1e-5);
                EXPECT_NEAR(tiled[at(g, 6, c.nq, c.dv) + col], mean, 1e-5);
            }
        }
    }
}

}  // namespace
}  // namespace vm::segment
