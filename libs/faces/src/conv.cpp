// Convolution: the pointwise product straight into the output, the column matrix in blocks of output
// pixels, and the direct scatter for one input channel per group; each path ends in the output pass of
// epilogue.hpp (per channel plane, or per block of pixels).

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <faces/graph.hpp>
#include <faces/kernels.hpp>
#include <faces/shape.hpp>
#include <limits>
#include <new>

#include "buffers.hpp"
#include "depthwise.hpp"
#include "epilogue.hpp"
#include "try.hpp"

namespace vm::faces::net {

namespace {

using kernels::first_beyond;
using kernels::first_inside;

vm::unexpected<NetError> not_image(const Tensor& x) {
    return unsupported(
        fmt::format("a tensor of shape {} (only [1, channels, height, width])", sizes_text(x.shape)));
}

bool is_image(const Tensor& x) {
    return x.shape.size() == 4 && x.shape[0] == 1;
}

// Four single-precision lanes (GCC vector extensions: SSE2 on x86-64, NEON on aarch64).
using V4 = float __attribute__((vector_size(16)));
constexpr std::uint64_t kLanes = 4;
// Values of a direct convolution's output plane computed before their output pass.
constexpr std::uint64_t kPassValues = 2048;

V4 load(const float* p) {
    V4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// On overflow sum is left holding the wrapped value, so a caller that gets false must not use it.
bool add(std::uint64_t& sum, std::uint64_t v) {
    return !__builtin_add_overflow(sum, v, &sum);
}

// o[q] = s[q·step] for n values of two lists that do not overlap; the common stride 2 four at a time.
void every(float* __restrict o, const float* __restrict s, std::uint64_t n, std::uint64_t step) {
    std::uint64_t q = 0;
    if (step == 2) {
        // Eight values read for four: the last four outputs are left to the plain loop, so that nothing
        // past s[2·(n − 1)] is read.
        for (; q + kLanes < n; q += kLanes) {
            // With n = 8 this runs once: it reads s[0] to s[7] and keeps s[0], s[2], s[4] and
            // s[6]. A second turn would read up to s[15], while the last value needed is s[14].
            const V4 lo = load(s + 2 * q), hi = load(s + 2 * q + kLanes);
            const V4 even = __builtin_shufflevector(lo, hi, 0, 2, 4, 6);
            std::memcpy(o + q, &even, sizeof even);
        }
    }
    for (; q < n; ++q) o[q] = s[q * step];
}

// The direct convolution; each finished output plane is checked and carried through the steps.
Result<Tensor> direct(const graph::Node& node, const Tensor& x, const graph::Graph& g,
                      std::span<const kernels::Step> steps, kernels::Failures& failures) {
    if (!is_image(x)) return not_image(x);
    const auto wi =
        node.inputs.size() >= 2 && !g.weights.empty() ? g.weights.find(node.inputs[1]) : g.weights.end();
    if (wi == g.weights.end()) return shape_err("a Conv lost its weights");
    const auto* wv = wi->second.floats();
    if (!wv) return unsupported("non-float Conv weights");
    const Sizes& ws = wi->second.shape;
    if (ws.size() != 4) return unsupported("a Conv that is not 2-D");
    const std::uint64_t c = x.shape[1], h = x.shape[2], w = x.shape[3];
    const std::uint64_t m = ws[0], cg = ws[1], kh = ws[2], kw = ws[3];
    const std::int64_t group = node.integer("group").value_or(1);
    if (group < 1) return shape_err("a bad Conv group");
    const auto gr = static_cast<std::uint64_t>(group);
    std::uint64_t channels = 0;
    // The groups together must take in exactly the input's channels, and m must split evenly so
    // that each output channel has one group. A depthwise layer of 64 channels has group 64 and
    // weights {64, 1, 3, 3}: 64 · 1 = 64.
    if (__builtin_mul_overflow(gr, cg, &channels) || channels != c || m % gr != 0 || kh < 1 || kw < 1) {
        return shape_err("the Conv weights do not match its input");
    }
    const std::vector<float>* bias = nullptr;
    if (node.inputs.size() > 2 && !node.inputs[2].empty()) {
        if (const auto bi = g.weights.find(node.inputs[2]); bi != g.weights.end()) {
            bias = bi->second.floats();
            if (!bias || bias->size() != m) return shape_err("the Conv bias does not match");
        }
    }
    VM_FACES_TRY(st, pair(node, "strides", 1));
    VM_FACES_TRY(p, pads(node));
    std::uint64_t ph = h, pw = w;
    if (!add(ph, p->top) || !add(ph, p->bottom) || !add(pw, p->left) || !add(pw, p->right)) {
        return shape_err("Conv padding overflow");
    }
    if (ph < kh || pw < kw) return shape_err("the Conv kernel is larger than its input");
    const auto [sh, sw] = *st;
    const std::uint64_t oh = (ph - kh) / sh + 1, ow = (pw - kw) / sw + 1;
    VM_FACES_TRY(out, buffers::blank({1, m, oh, ow}));
    const std::uint64_t plane = oh * ow, in_plane = h * w, per_group = m / gr;
    if (cg == 1 && kernels::plane_rows_fit(sw)) {
        // Row by row, each stretch of rows through the output pass while in cache.
        const std::uint64_t pass_rows = std::max<std::uint64_t>(1, kPassValues / ow);
        std::vector<float> rows;  // the split input rows of a column stride of 2
        for (std::uint64_t o = 0; o < m; ++o) {
            const std::uint64_t ch = o / per_group;
            if ((ch + 1) * in_plane > x.data.size()) return shape_err("a Conv input channel is missing");
            if ((o + 1) * kh * kw > wv->size()) return shape_err("the Conv weights are too short");
            const kernels::PlaneConv pc{std::span<const float>(x.data).subspan(ch * in_plane, in_plane),
                                        h,
                                        w,
                                        std::span<const float>(*wv).subspan(o * kh * kw, kh * kw),
                                        kh,
                                        kw,
                                        bias ? (*bias)[o] : 0.0f,
                                        sh,
                                        sw,
                                        p->top,
                                        p->left,
                                        oh,
                                        ow};
            VM_FACES_TRY(space, kernels::storage(rows, kernels::plane_rows_space(pc)));
            float* dst = out->data.data() + o * plane;
            // For ow = 56 a stretch is 2048 / 56 = 36 rows, so 56 rows go as 0 to 35 and 36 to 55.
            // Rows wider than 2048 values go one at a time.
            for (std::uint64_t first = 0; first < oh; first += pass_rows) {
                const std::uint64_t last = std::min(oh, first + pass_rows);
                kernels::plane_rows(pc, first, last, dst + first * ow, *space);
                kernels::finish({dst + first * ow, (last - first) * ow}, o, o * plane + first * ow, steps,
                                failures);
            }
        }
        return out;
    }
    for (std::uint64_t o = 0; o < m; ++o) {
        float* dst = out->data.data() + o * plane;
        std::fill(dst, dst + plane, bias ? (*bias)[o] : 0.0f);
        const std::uint64_t q = o / per_group;
        for (std::uint64_t i = 0; i < cg; ++i) {
            const std::uint64_t ch = q * cg + i;
            if ((ch + 1) * in_plane > x.data.size()) return shape_err("a Conv input channel is missing");
            const float* src = x.data.data() + ch * in_plane;
            const std::uint64_t first = (o * cg + i) * kh * kw;
            if (first + kh * kw > wv->size()) return shape_err("the Conv weights are too short");
            for (std::uint64_t ky = 0; ky < kh; ++ky) {
                // Keeps oy·sh + ky − top within 0 to h − 1, so the padding is skipped: with top =
                // 1 and stride 1, kernel row 0 starts at output row 1. Positions left out would
                // add only zeros.
                const std::uint64_t y0 = first_inside(ky, p->top, sh);
                const std::uint64_t y1 = std::min(oh, first_beyond(ky, p->top, sh, h));
                for (std::uint64_t kx = 0; kx < kw; ++kx) {
                    const float wt = (*wv)[first + ky * kw + kx];
                    if (wt == 0.0f) continue;
                    const std::uint64_t x0 = first_inside(kx, p->left, sw);
                    const std::uint64_t x1 = std::min(ow, first_beyond(kx, p->left, sw, w));
                    // An empty range must stop here, because x1 − x0 below is unsigned and would
                    // wrap.
                    if (x0 >= x1) continue;
                    for (std::uint64_t oy = y0; oy < y1; ++oy) {
                        const float* row = src + (oy * sh + ky - p->top) * w;
                        float* orow = dst + oy * ow;
                        if (sw == 1) {
                            const float* s = row + (x0 + kx - p->left);
                            float* d = orow + x0;
                            const std::uint64_t n = x1 - x0;
                            for (std::uint64_t t = 0; t < n; ++t) {
                                const float prod = s[t] * wt;
                                d[t] = prod + d[t];
                            }
                        } else {
                            for (std::uint64_t ox = x0; ox < x1; ++ox) {
                                const float prod = row[ox * sw + kx - p->left] * wt;
                                orow[ox] = prod + orow[ox];
                            }
                        }
                    }
                }
            }
        }
        // Only now is the plane complete. The steps may not see partial sums, so this cannot move
        // into the loop over input channels.
        kernels::finish({dst, plane}, o, o * plane, steps, failures);
    }
    return out;
}

}  // namespace

Result<Tensor> conv_direct(const graph::Node& node, const Tensor& x, const graph::Graph& g) {
    kernels::Failures unused;
    return direct(node, x, g, {}, unused);
}

Result<Tensor> conv_direct(const graph::Node& node, const Tensor& x, const graph::Graph& g,
                           std::span<const kernels::Step> steps) {
    // direct() only records failures on the way; the verdict turns them into an error after the
    // last plane, and the tensor is then dropped.
    kernels::Failures failures;
    VM_FACES_TRY(out, direct(node, x, g, steps, failures));
    VM_FACES_CHECK(failures.verdict(steps));
    return out;
}

}  // namespace vm::faces::net

namespace vm::faces::net::kernels {

// Gives the first n values of a list that grows and does not shrink here, so one list can serve
// blocks of different size. A list that is long enough comes back with its old values, so callers
// must write each value they later read. The span is void once a later call grows the same list.
Result<std::span<float>> storage(std::vector<float>& list, std::uint64_t n) {
    if (n > kMaxElements) return shape_err("convolution scratch exceeds the limit");
    if (list.size() < n) {
        try {
            // take() comes first, so if it throws, list still has its old values. Those are copied
            // before the old buffer is handed back, and the rest is zeroed, so nothing from the
            // taken buffer shows through.
            std::vector<float> grown = buffers::take(static_cast<std::size_t>(n));
            std::copy(list.begin(), list.end(), grown.begin());
            std::fill(grown.begin() + static_cast<std::ptrdiff_t>(list.size()), grown.end(), 0.0f);
            buffers::give(std::move(list));
            list = std::move(grown);
        } catch (const std::bad_alloc&) {
            return shape_err("not enough memory for convolution scratch");
        }
    }
    if (list.size() < n) return shape_err("missing convolution scratch");
    return std::span<float>(list.data(), static_cast<std::size_t>(n));
}

// Fills one row of the column matrix for stride 1 and an output as wide as the input. There,
// output pixel p reads plane[p + shift] with one shift for the whole plane, so a single copy
// replaces a copy per image row; what falls outside the plane or wraps round a row end is set to
// zero. The row covers pixels start to start + n − 1.
Result<void> shifted_plane(std::span<float> row, std::span<const float> plane, std::uint64_t w, Window at,
                           std::uint64_t start) {
    const std::uint64_t n = row.size();
    if (w == 0 || plane.size() % w != 0) return shape_err("short shifted source");
    const std::uint64_t size = plane.size();
    std::uint64_t end = 0;
    if (__builtin_add_overflow(start, n, &end)) return shape_err("shifted length overflow");
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (at.ky > kMax / (w + 1) || at.top > kMax / (w + 1) || at.kx > kMax / 2 || at.left > kMax / 2 ||
        size > kMax / 2) {
        return shape_err("shifted source overflow");
    }
    // For w = 4, padding 1 and kernel position (0, 0) this is (0 − 1) · 4 + (0 − 1) = −5: output
    // pixel 5, row 1 column 1, reads plane[0].
    const std::int64_t shift = (static_cast<std::int64_t>(at.ky) - static_cast<std::int64_t>(at.top)) *
                                   static_cast<std::int64_t>(w) +
                               (static_cast<std::int64_t>(at.kx) - static_cast<std::int64_t>(at.left));
    // Zeros before and after the pixels whose shifted source lies inside the plane, the source between.
    const auto lo = std::max<std::int64_t>(static_cast<std::int64_t>(start), -shift);
    // Pixel p has a source while 0 <= p + shift < size. With 16 pixels from start 0, a plane of 16
    // and shift −5, lo is 5 and hi is min(16, 21) = 16: five zeros, then plane[0] to plane[10].
    const auto hi =
        std::min<std::int64_t>(static_cast<std::int64_t>(end), static_cast<std::int64_t>(size) - shift);
    if (lo < hi) {
        const auto before = static_cast<std::size_t>(lo - static_cast<std::int64_t>(start));
        const auto inside = static_cast<std::size_t>(hi - lo);
        std::fill_n(row.begin(), before, 0.0f);
        std::memcpy(row.data() + before, plane.data() + (lo + shift), inside * sizeof(float));
        std::fill(row.begin() + static_cast<std::ptrdiff_t>(before + inside), row.end(), 0.0f);
    } else {
        std::fill(row.begin(), row.end(), 0.0f);
    }
    // Columns that wrapped around to a neighbouring input row.
    const std::uint64_t left_clear = at.left > at.kx ? at.left - at.kx : 0;
    // Output column ox reads input column ox + kx − left, which is in the row only from left − kx
    // up to, but not including, left + w − kx. With w = 4 and left = 1, kx = 0 clears column 0 and
    // kx = 2 clears from column 3. Output pixel 8, row 2 column 0, shows why: under shift −5 the
    // copy gave it plane[3], the end of input row 0.
    const std::uint64_t right_from = at.left + w > at.kx ? at.left + w - at.kx : 0;
    if (left_clear == 0 && right_from >= w) return {};
    // A block may begin or end inside a row, so the loop starts at the row that holds start, and
    // clear() cuts its range to start and end before writing.
    for (std::uint64_t oy = start / w; oy * w < end; ++oy) {
        const std::uint64_t row_start = oy * w;
        const auto clear = [&](std::uint64_t from, std::uint64_t to) {
            from = std::max(from + row_start, start);
            to = std::min(to + row_start, end);
            for (std::uint64_t p = from; p < to; ++p) row[p - start] = 0.0f;
        };
        if (left_clear > 0) clear(0, std::min(left_clear, w));
        if (right_from < w) clear(right_from, w);
    }
    return {};
}

namespace {

// Convolution as a matrix product. For each group, the weights form mg rows of cg·kh·kw values,
// and the input is laid out with one row per kernel position and one column per output pixel. The
// work goes in blocks of pixels: start_block sets the bias, multiply adds the products,
// finish_block applies the steps and stores or pools the result. With pool, the output is already
// halved by a 2 × 2 maximum.
Result<Tensor> convolve(const graph::Node& node, const Tensor& x, const graph::Graph& g, Scratch& scratch,
                        std::span<const Step> steps, Failures& failures, bool pool) {
    if (!is_image(x)) return not_image(x);
    VM_FACES_TRY(wt, shape::weight(node, g, 1));
    const auto* wv = (*wt)->floats();
    if (!wv) return unsupported(fmt::format("{} needs float32 weights", node.op_type));
    const Sizes& ws = (*wt)->shape;
    if (ws.size() != 4) return shape_err("invalid convolution weights");
    const std::uint64_t c = x.shape[1], h = x.shape[2], w = x.shape[3];
    const std::uint64_t m = ws[0], cg = ws[1], kh = ws[2], kw = ws[3];
    const std::int64_t group = node.integer("group").value_or(1);
    if (group < 0) return shape_err("invalid group");
    if (cg == 1) {
        // Pooling lives in finish_block, which direct() does not use; pools_in_output_pass tells a
        // caller beforehand.
        if (pool) return shape_err("a convolution of one channel per group cannot pool its output");
        return direct(node, x, g, steps, failures);
    }
    VM_FACES_TRY(st, pair(node, "strides", 1));
    VM_FACES_TRY(p, pads(node));
    std::uint64_t ph = h, pw = w;
    if (!add(ph, p->top) || !add(ph, p->bottom) || !add(pw, p->left) || !add(pw, p->right)) {
        return shape_err("padding overflow");
    }
    const auto gr = static_cast<std::uint64_t>(group);
    std::uint64_t channels = 0;
    // Comes before the arithmetic it protects: m / gr would divide by zero, and ph − kh would wrap
    // for a kernel larger than the padded input.
    if (gr == 0 || __builtin_mul_overflow(gr, cg, &channels) || channels != c || kh > ph || kw > pw) {
        return shape_err("invalid convolution shape");
    }
    const auto [sh, sw] = *st;
    const std::uint64_t oh = (ph - kh) / sh + 1, ow = (pw - kw) / sw + 1;
    if (pool && (oh < 2 || ow < 2)) return shape_err("the MaxPool window is larger than its input");
    // Halving rounds down, so a 7 × 7 output pools to 3 × 3 and its last row and column are
    // dropped.
    VM_FACES_TRY(out, buffers::blank(pool ? Sizes{1, m, oh / 2, ow / 2} : Sizes{1, m, oh, ow}));
    const std::uint64_t plane = oh * ow, in_plane = h * w, mg = m / gr, k = cg * kh * kw;
    // When pooling: two rows of every channel (even and odd output rows), and the pooled planes' size.
    std::span<float> pairs;
    if (pool) {
        // Kept for all channels at once, because a block can end in the middle of a row and leave
        // each channel's pair half filled for the next block.
        VM_FACES_TRY(rows, storage(scratch.pairs, m * 2 * ow));
        pairs = *rows;
    }
    const std::uint64_t pooled_plane = (oh / 2) * (ow / 2);
    const std::vector<float>* bias = nullptr;
    if (node.inputs.size() > 2 && !node.inputs[2].empty()) {
        VM_FACES_TRY(b, shape::floats(node, g, 2));
        bias = *b;
    }
    const std::span<const float> weights(*wv), input(x.data);
    const std::span<float> output(out->data);

    // One block's product (mg rows of n values) starts from the bias; the multiplication adds to it,
    // then each row goes through the output pass and into its place, a plane apart from the next (the
    // rows stay in cache, where rows of the output a plane apart would evict one another).
    const auto start_block = [&](std::uint64_t v, std::uint64_t n) -> Result<std::span<float>> {
        VM_FACES_TRY(prod, storage(scratch.product, mg * n));
        for (std::uint64_t j = 0; j < mg; ++j) {
            const std::uint64_t o = v * mg + j;
            std::fill_n(prod->begin() + static_cast<std::ptrdiff_t>(j * n), n,
                        bias && o < bias->size() ? (*bias)[o] : 0.0f);
        }
        return *prod;
    };
    const auto finish_block = [&](std::uint64_t v, std::uint64_t start, std::uint64_t n,
                                  std::span<float> prod) -> Result<void> {
        if (pool ? (v + 1) * mg * pooled_plane > output.size()
                 : ((v + 1) * mg - 1) * plane + start + n > output.size())
            return shape_err("short convolution output");
        for (std::uint64_t j = 0; j < mg; ++j) {
            const std::uint64_t o = v * mg + j;
            const auto row = prod.subspan(j * n, n);
            // The steps run in the scratch row before the values are pooled or copied. The
            // position passed is that in the unpooled output, even when pooling.
            finish(row, o, o * plane + start, steps, failures);
            if (!pool) {
                std::copy(row.begin(), row.end(),
                          output.begin() + static_cast<std::ptrdiff_t>(o * plane + start));
                continue;
            }
            // Into the channel's even or odd row, a stretch of one output row at a time; a finished odd
            // row closes a pair, pooled at once.
            const float* even = pairs.data() + o * 2 * ow;
            // Blocks do not have to line up with rows. For ow = 100, a block starting at pixel 256
            // begins in row 2 at column 56, and its first stretch has at most 44 values.
            for (std::uint64_t t = 0; t < n;) {
                const std::uint64_t y = (start + t) / ow, x0 = (start + t) % ow;
                const std::uint64_t len = std::min(ow - x0, n - t);
                std::copy_n(row.begin() + static_cast<std::ptrdiff_t>(t), len,
                            pairs.begin() + static_cast<std::ptrdiff_t>((o * 2 + y % 2) * ow + x0));
                t += len;
                // Row y − 1 is complete by now only because the blocks of a group come in rising
                // order. With oh = 7, row 6 is even, closes no pair and leaves no trace in the
                // pooled output.
                if (y % 2 == 1 && x0 + len == ow && y / 2 < oh / 2)
                    max_two_rows(even, even + ow, output.data() + o * pooled_plane + (y / 2) * (ow / 2),
                                 ow / 2);
            }
        }
        return {};
    };

    // A 1 × 1 kernel without stride or padding needs no column matrix: the input planes, plane
    // values apart, already are its rows.
    if (kh == 1 && kw == 1 && sh == 1 && sw == 1 && *p == Pads{}) {
        for (std::uint64_t v = 0; v < gr; ++v) {
            if ((v + 1) * mg * cg > weights.size()) return shape_err("short convolution weights");
            if ((v + 1) * cg * plane > input.size()) return shape_err("short pointwise input");
            for (std::uint64_t start = 0; start < plane; start += kBlockPixels) {
                const std::uint64_t n = std::min(kBlockPixels, plane - start);
                VM_FACES_TRY(prod, start_block(v, n));
                VM_FACES_CHECK(multiply(weights.subspan(v * mg * cg, mg * cg),
                                        {input.subspan(v * cg * plane + start), plane}, {*prod, n}, mg, cg, n,
                                        true));
                VM_FACES_CHECK(finish_block(v, start, n, *prod));
            }
        }
        return out;
    }

    const bool shifted = sh == 1 && sw == 1 && ow == w;
    for (std::uint64_t v = 0; v < gr; ++v) {
        if ((v + 1) * mg * k > weights.size()) return shape_err("short convolution weights");
        const auto wv_group = weights.subspan(v * mg * k, mg * k);
        for (std::uint64_t start = 0; start < plane; start += kBlockPixels) {
            const std::uint64_t n = std::min(kBlockPixels, plane - start);
            // The last block can be smaller; its rows then lie n apart for the smaller n. Old
            // values may still be in the list, so each row below is written in full, zeros
            // included.
            VM_FACES_TRY(columns, storage(scratch.columns, n * k));
            for (std::uint64_t ci = 0; ci < cg; ++ci) {
                const std::uint64_t ch = v * cg + ci;
                if ((ch + 1) * in_plane > input.size()) return shape_err("short convolution input");
                const auto src = input.subspan(ch * in_plane, in_plane);
                for (std::uint64_t ky = 0; ky < kh; ++ky) {
                    for (std::uint64_t kx = 0; kx < kw; ++kx) {
                        // Has to follow the order of the weights, since multiply pairs row r with
                        // weight r. For a 3 × 3 kernel, ci = 1, ky = 2 and kx = 0 give (1 · 3 + 2)
                        // · 3 + 0 = 15.
                        const std::uint64_t r = (ci * kh + ky) * kw + kx;
                        if ((r + 1) * n > columns->size()) return shape_err("short im2col row");
                        const auto row = columns->subspan(r * n, n);
                        if (shifted) {
                            VM_FACES_CHECK(shifted_plane(row, src, w, {ky, kx, p->top, p->left}, start));
                            continue;
                        }
                        const std::uint64_t x0 = first_inside(kx, p->left, sw);
                        const std::uint64_t x1 = std::max(x0, std::min(ow, first_beyond(kx, p->left, sw, w)));
                        for (std::uint64_t t = 0; t < n;) {
                            const std::uint64_t oy = (start + t) / ow, ox0 = (start + t) % ow;
                            const std::uint64_t len = std::min(ow - ox0, n - t);
                            float* d = row.data() + t;
                            const std::uint64_t iy = oy * sh + ky;
                            // iy counts from the top of the padding, so it is compared with top
                            // before the subtraction, which would otherwise wrap. A row in the
                            // padding is all zeros.
                            if (iy < p->top || iy - p->top >= h) {
                                std::fill(d, d + len, 0.0f);
                                t += len;
                                continue;
                            }
                            // Zeros before the first column inside the plane, the values, zeros after.
                            // A stretch that ends before the first column inside (a block that ends a
                            // column or two into a row of a wide left padding) has no values: there a's
                            // column a·sw + kx − left would lie before the row.
                            const float* srow = src.data() + (iy - p->top) * w;
                            const std::uint64_t end = ox0 + len;
                            // Output columns a to b − 1 have a source. With w = 8, kernel 3,
                            // stride 2, padding 1 and kx = 0, ow is 4, x0 is 1 and x1 is 4: a
                            // whole row gets one zero and then input columns 1, 3 and 5.
                            const std::uint64_t a = std::clamp(x0, ox0, end), b = std::clamp(x1, a, end);
                            std::fill(d, d + (a - ox0), 0.0f);
                            if (b > a) {
                                const float* s = srow + (a * sw + kx - p->left);
                                float* o = d + (a - ox0);
                                if (sw == 1) {
                                    std::copy_n(s, b - a, o);
                                } else {
                                    every(o, s, b - a, sw);
                                }
                            }
                            std::fill(d + (b - ox0), d + len, 0.0f);
                            t += len;
                        }
                    }
                }
            }
            VM_FACES_TRY(prod, start_block(v, n));
            VM_FACES_CHECK(multiply(wv_group, {*columns, n}, {*prod, n}, mg, k, n, true));
            VM_FACES_CHECK(finish_block(v, start, n, *prod));
        }
    }
    return out;
}

}  // namespace

Result<Tensor> conv(const graph::Node& node, const Tensor& x, const graph::Graph& g, Scratch& scratch) {
    Failures unused;
    return convolve(node, x, g, scratch, {}, unused, false);
}

Result<Tensor> conv(const graph::Node& node, const Tensor& x, const graph::Graph& g, Scratch& scratch,
                    std::span<const Step> steps) {
    return conv(node, x, g, scratch, steps, false);
}

// With pool the result is what a 2 × 2 MaxPool of stride 2 would give after the steps, so the
// caller must not pool again. Weights with one channel per group are refused then.
Result<Tensor> conv(const graph::Node& node, const Tensor& x, const graph::Graph& g, Scratch& scratch,
                    std::span<const Step> steps, bool pool) {
    Failures failures;
    VM_FACES_TRY(out, convolve(node, x, g, scratch, steps, failures, pool));
    VM_FACES_CHECK(failures.verdict(steps));
    return out;
}

// False as well when the weights are not constant, so a caller can ask without checking first. The
// size is not looked at: an output under 2 × 2 still fails in convolve.
bool pools_in_output_pass(const graph::Node& node, const graph::Graph& g) {
    const auto wt = shape::weight(node, g, 1);
    return wt && (*wt)->shape.size() == 4 && (*wt)->shape[1] != 1;
}

// Repeats the size arithmetic of convolve without computing values, so the two must change
// together. It gives the size before pooling and compares neither groups nor channels with the
// input. {1, 3, 112, 112} with weights {64, 3, 3, 3}, stride 2 and padding 1 gives {1, 64, 56,
// 56}, as (114 − 3) / 2 + 1 = 56.
Result<Sizes> conv_sizes(const graph::Node& node, const Sizes& x, const graph::Graph& g) {
    VM_FACES_TRY(wt, shape::weight(node, g, 1));
    const Sizes& ws = (*wt)->shape;
    if (x.size() != 4 || x[0] != 1 || ws.size() != 4) return shape_err("invalid convolution shape");
    VM_FACES_TRY(st, pair(node, "strides", 1));
    VM_FACES_TRY(p, pads(node));
    std::uint64_t ph = x[2], pw = x[3];
    if (!add(ph, p->top) || !add(ph, p->bottom) || !add(pw, p->left) || !add(pw, p->right)) {
        return shape_err("padding overflow");
    }
    if (ws[2] < 1 || ws[3] < 1 || ws[2] > ph || ws[3] > pw) return shape_err("invalid convolution shape");
    const auto [sh, sw] = *st;
    return Sizes{1, ws[0], (ph - ws[2]) / sh + 1, (pw - ws[3]) / sw + 1};
}

}  // namespace vm::faces::net::kernels
