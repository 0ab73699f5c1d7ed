/*
 * Loads and runs a vision transformer that turns a batch of square pictures into a feature map of
 * shape (batch, width, grid, grid). The rotary tables are computed once at load, one for windowed
 * and one for global layers, and forward only reads them. Within a layer the data passes a norm,
 * an optional split into windows, attention and a residual sum, then a second norm, the mlp and a
 * second sum. The first step that fails ends the call through VM_SEGMENT_TRY.
 */
#include <fmt/format.h>

#include <cmath>
#include <segment/ops.hpp>
#include <segment/vit.hpp>

#include "try.hpp"

namespace vm::segment {

namespace {

constexpr double kRopeTheta = 10000.0;
constexpr float kNormEps = 1e-6f;
constexpr std::size_t kColours = 3;

// (B, H, W, C) windows of e × e as (B · H/e · W/e, e, e, C), and back.
Result<Tensor> to_windows(const Tensor& x, std::size_t e) {
    // Trades the row-in-window axis with the window-column axis, so the cells of one window lie
    // together; without it the last reshape would mix cells of neighbouring windows.
    static constexpr std::size_t swap[] = {0, 1, 3, 2, 4, 5};
    const std::size_t b = x.dim(0), h = x.dim(1), w = x.dim(2), c = x.dim(3);
    // The divisions round down, so H and W have to be multiples of e: 12 × 12 with e = 4 gives 3 ×
    // 3 = 9 windows per picture.
    VM_SEGMENT_TRY(v, x.reshaped({b, h / e, e, w / e, e, c}));
    VM_SEGMENT_TRY(p, ops::permute(*v, swap));
    return p->reshaped({b * (h / e) * (w / e), e, e, c});
}
Result<Tensor> from_windows(const Tensor& x, std::size_t b, std::size_t h, std::size_t w) {
    // Swapping axes 2 and 3 is its own inverse, so the same order undoes to_windows.
    static constexpr std::size_t swap[] = {0, 1, 3, 2, 4, 5};
    const std::size_t e = x.dim(1), c = x.dim(3);
    VM_SEGMENT_TRY(v, x.reshaped({b, h / e, w / e, e, e, c}));
    VM_SEGMENT_TRY(p, ops::permute(*v, swap));
    return p->reshaped({b, h, w, c});
}

}  // namespace

// Gives one row per cell of an n × n grid, row by row, the order in which attend flattens its
// tokens. The first half of a row takes its angles from the column, the second half from the row.
// head_width has to be a multiple of 4, or some entries stay 0.
RopeTables rope_tables(std::size_t n, double scale, std::size_t head_width) {
    const std::size_t freqs = head_width / 4;
    const std::size_t half = head_width / 2;
    std::vector<float> cos(n * n * head_width), sin(cos.size());
    for (std::size_t r = 0; r < n; ++r) {
        for (std::size_t c = 0; c < n; ++c) {
            const std::size_t row = (r * n + c) * head_width;
            for (std::size_t k = 0; k < freqs; ++k) {
                // With head_width 16 there are four frequencies: 1, 0.1, 0.01 and 0.001.
                const double f =
                    1.0 / std::pow(kRopeTheta, static_cast<double>(k) / static_cast<double>(freqs));
                const auto across = static_cast<float>(f * (static_cast<double>(c) * scale));
                const auto down = static_cast<float>(f * (static_cast<double>(r) * scale));
                // Both entries of a pair hold the same angle, because apply_rope turns the two
                // features together.
                for (std::size_t j = 0; j < 2; ++j) {
                    cos[row + 2 * k + j] = static_cast<float>(std::cos(static_cast<double>(across)));
                    sin[row + 2 * k + j] = static_cast<float>(std::sin(static_cast<double>(across)));
                    cos[row + half + 2 * k + j] = static_cast<float>(std::cos(static_cast<double>(down)));
                    sin[row + half + 2 * k + j] = static_cast<float>(std::sin(static_cast<double>(down)));
                }
            }
        }
    }
    return {*Tensor::from_values({n * n, head_width}, std::move(cos)),
            *Tensor::from_values({n * n, head_width}, std::move(sin))};
}

// Turns each feature pair (a, b) into (a·cos − b·sin, b·cos + a·sin). The table spans the last two
// axes, tokens by head width, and repeats over the axes before them.
Result<Tensor> apply_rope(const Tensor& x, const RopeTables& tables) {
    if (x.rank() == 0) return fail(Error::model("rope on a scalar"));
    const std::size_t d = x.dim(-1);
    const std::size_t n = x.rank() >= 2 ? x.dim(-2) : 1;
    if (tables.cos.shape() != Shape{n, d} || d % 2 != 0) {
        return fail(Error::tensor(
            fmt::format("rotary tables {} for {}", shape_text(tables.cos.shape()), shape_text(x.shape()))));
    }
    std::vector<float> v(x.elements());
    const float* p = x.values().data();
    const float* cs = tables.cos.values().data();
    const float* sn = tables.sin.values().data();
    const std::size_t table = n * d;
    for (std::size_t i = 0; i < v.size(); i += 2) {
        // With n = 4 and d = 8 the table has 32 entries, so i = 40 lies in the second block and
        // reads entry 8. An even d keeps a pair within one row.
        const std::size_t t = i % table;
        v[i] = p[i] * cs[t] - p[i + 1] * sn[t];
        v[i + 1] = p[i + 1] * cs[t + 1] + p[i] * sn[t + 1];
    }
    return Tensor::from_values(x.shape(), std::move(v));
}

Result<Tensor> tiled_positions(const Tensor& table, std::size_t side, std::size_t grid) {
    const std::size_t width = table.dim(-1);
    // Rounds up so the copies cover the grid: side 4 and grid 6 give 2 tiles, an 8 × 8 square that
    // the two narrow calls cut to 6 × 6.
    const std::size_t tiles = (grid + side - 1) / side;
    VM_SEGMENT_TRY(square, table.reshaped({1, side, side, width}));
    const std::size_t times[] = {1, tiles, tiles, 1};
    VM_SEGMENT_TRY(tiled, ops::repeat(*square, times));
    VM_SEGMENT_TRY(rows, ops::narrow(*tiled, 1, 0, grid));
    VM_SEGMENT_TRY(cells, ops::narrow(*rows, 2, 0, grid));
    return cells->reshaped({1, grid * grid, width});
}

Result<Tensor> Vit::Layer::attend(const Tensor& x, const RopeTables& tables) const {
    const std::size_t b = x.dim(0), n = x.dim(1) * x.dim(2), c = x.dim(3);
    VM_SEGMENT_TRY(tokens, x.reshaped({b, n, c}));
    VM_SEGMENT_TRY(q, attention.q(*tokens));
    VM_SEGMENT_TRY(k, attention.k(*tokens));
    VM_SEGMENT_TRY(v, attention.v(*tokens));
    VM_SEGMENT_TRY(sq, nn::split_heads(*q, attention.heads, attention.head_width));
    VM_SEGMENT_TRY(sk, nn::split_heads(*k, attention.heads, attention.head_width));
    VM_SEGMENT_TRY(sv, nn::split_heads(*v, attention.heads, attention.head_width));
    // Only queries and keys are turned, so position shapes the attention weights but not the
    // values they sum.
    VM_SEGMENT_TRY(rq, apply_rope(*sq, tables));
    VM_SEGMENT_TRY(rk, apply_rope(*sk, tables));
    const auto scale = static_cast<float>(1.0 / std::sqrt(static_cast<double>(attention.head_width)));
    VM_SEGMENT_TRY(a, nn::sdpa(*rq, *rk, *sv, nullptr, scale));
    VM_SEGMENT_TRY(m, nn::merge_heads(*a));
    VM_SEGMENT_TRY(o, attention.o(*m));
    return o->reshaped(x.shape());
}

Result<Tensor> Vit::Layer::forward(const Tensor& x, const RopeTables& tables) const {
    VM_SEGMENT_TRY(y, norm1(x));
    // Declared outside the branches because the names VM_SEGMENT_TRY makes end with their block.
    Tensor attended;
    // A window of 0 marks a global layer, which attends over the whole grid at once.
    if (window != 0) {
        VM_SEGMENT_TRY(w, to_windows(*y, window));
        VM_SEGMENT_TRY(a, attend(*w, tables));
        VM_SEGMENT_TRY(back, from_windows(*a, x.dim(0), x.dim(1), x.dim(2)));
        attended = std::move(*back);
    } else {
        VM_SEGMENT_TRY(a, attend(*y, tables));
        attended = std::move(*a);
    }
    VM_SEGMENT_TRY(x1, ops::add(x, attended));
    VM_SEGMENT_TRY(n2, norm2(*x1));
    VM_SEGMENT_TRY(m, mlp(*n2));
    return ops::add(*x1, *m);
}

Result<Vit::Layer> Vit::Layer::load(const nn::Scope& scope, const Sam3Config& config, std::size_t window) {
    const std::size_t w = config.width;
    VM_SEGMENT_TRY(n1, nn::ln(w, scope / "layer_norm1", kNormEps));
    VM_SEGMENT_TRY(a, nn::Attention::named(w, w, config.heads, "o_proj", scope / "attention"));
    VM_SEGMENT_TRY(n2, nn::ln(w, scope / "layer_norm2", kNormEps));
    VM_SEGMENT_TRY(m, nn::Mlp::load(w, config.mlp, true, scope / "mlp"));
    return Layer{std::move(*n1), std::move(*a), std::move(*n2), std::move(*m), window};
}

Result<Vit> Vit::load(const nn::Scope& scope, const Sam3Config& config) {
    Vit vit;
    vit.config_ = config;
    const std::size_t w = config.width;
    VM_SEGMENT_TRY(patch, (scope / "embeddings.patch_embeddings.projection")
                              .get({w, kColours, config.patch, config.patch}, "weight"));
    VM_SEGMENT_TRY(table, scope.get({1, config.position_side * config.position_side, w},
                                    "embeddings.position_embeddings"));
    VM_SEGMENT_TRY(positions, tiled_positions(*table, config.position_side, config.grid));
    vit.patch_ = std::move(*patch);
    vit.positions_ = std::move(*positions);
    for (std::size_t i = 0; i < config.layers; ++i) {
        VM_SEGMENT_TRY(layer,
                       Layer::load(scope / "layers" / i, config, config.is_global(i) ? 0 : config.window));
        vit.layers_.push_back(std::move(*layer));
    }
    VM_SEGMENT_TRY(norm, nn::ln(w, scope / "layer_norm", kNormEps));
    vit.norm_ = std::move(*norm);
    // The row counts have to match the tokens attend sees: window² for a windowed layer, grid² for
    // a global one.
    vit.window_rope_ = rope_tables(config.window, 1.0, config.head_width());
    vit.global_rope_ = rope_tables(config.grid, config.rope_global_scale(), config.head_width());
    return vit;
}

Result<Tensor> Vit::forward(const Tensor& pictures) const {
    static constexpr std::size_t channels_last[] = {0, 2, 1};
    static constexpr std::size_t channels_first[] = {0, 3, 1, 2};
    const Sam3Config& c = config_;
    if (pictures.rank() != 4 || pictures.dim(1) != kColours || pictures.dim(2) != c.image ||
        pictures.dim(3) != c.image) {
        return fail(Error::tensor(fmt::format("pictures of shape {} for a {} × {} backbone",
                                              shape_text(pictures.shape()), c.image, c.image)));
    }
    const std::size_t b = pictures.dim(0);
    VM_SEGMENT_TRY(patches, ops::conv2d(pictures, patch_, Tensor{}, c.patch, 0));
    // The convolution steps by its own kernel size, so image / patch has to equal grid for this
    // shape to fit.
    VM_SEGMENT_TRY(flat, patches->reshaped({b, c.width, c.grid * c.grid}));
    VM_SEGMENT_TRY(tokens, ops::permute(*flat, channels_last));
    VM_SEGMENT_TRY(placed, ops::add(*tokens, positions_));
    // This norm runs on the embedded patches ahead of the layers; nothing normalises the last
    // layer's output here.
    VM_SEGMENT_TRY(normed, norm_(*placed));
    VM_SEGMENT_TRY(grid, normed->reshaped({b, c.grid, c.grid, c.width}));
    Tensor x = std::move(*grid);
    for (const Layer& layer : layers_) {
        VM_SEGMENT_TRY(next, layer.forward(x, layer.window != 0 ? window_rope_ : global_rope_));
        x = std::move(*next);
    }
    return ops::permute(x, channels_first);
}

}  // namespace vm::segment
