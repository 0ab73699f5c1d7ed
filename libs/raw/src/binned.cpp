// Block-binned development: each factor × factor block of the mosaic becomes one RGB pixel.
#include <limits>
#include <raw/develop.hpp>
#include <raw/opcodes.hpp>

#include "memory_gate.hpp"

namespace vm::raw {

namespace binned {

// Lists the colour under each cell of a block whose top-left site has pattern column q and row p,
// and counts the cells per colour. Both coordinates wrap, so a block may be larger than the
// pattern. With the pattern {0, 1, 1, 2} of width 2, factor 2, q = 1 and p = 0, the colours are
// {1, 0, 2, 1} and the counts {1, 2, 1}.
std::pair<std::vector<std::uint8_t>, std::array<std::size_t, 3>> block_layout(const Cfa& cfa, std::size_t q,
                                                                              std::size_t p,
                                                                              std::size_t factor) {
    std::vector<std::uint8_t> colors(factor * factor);
    std::array<std::size_t, 3> counts{};
    for (std::size_t i = 0; i < factor * factor; ++i) {
        const std::uint8_t v =
            cfa.pattern[((p + i / factor) % cfa.height) * cfa.width + (q + i % factor) % cfa.width];
        // Values above 1 fold into 2, which keeps the index inside the three counts.
        colors[i] = v > 1 ? 2 : v;
        ++counts[colors[i]];
    }
    return {std::move(colors), counts};
}

}  // namespace binned

bool can_bin(const RawImage& image, std::size_t factor) {
    if (!image.cfa || image.channels != 1 || factor <= 1) return false;
    const Cfa& c = *image.cfa;
    // block_layout indexes the pattern without a bounds check, so its size must match the stated
    // dimensions first.
    if (c.width < 1 || c.width > 16 || c.height < 1 || c.height > 16 ||
        c.pattern.size() != c.width * c.height)
        return false;
    // With an odd factor, neighbouring blocks start on different Bayer phases: a 3 × 3 block would
    // hold 4, 2 or 1 red sites depending on where it starts.
    if (c.is_bayer() && factor % 2 == 1) return false;
    for (std::size_t p = 0; p < c.height; ++p)
        for (std::size_t q = 0; q < c.width; ++q) {
            const auto counts = binned::block_layout(c, q, p, factor).second;
            if (counts[0] == 0 || counts[1] == 0 || counts[2] == 0) return false;
        }
    return true;
}

namespace {

// An empty optional means that binning does not apply to this image, which is distinct from an
// error.
Result<std::optional<RgbImage>> develop_binned_unguarded(const RawImage& image, std::size_t factor,
                                                         float clip) {
    if (auto ok = image.check(true); !ok) return fail(ok.error());
    // List 3 opcodes are not applied on this path, so an image that has them is declined.
    if (!can_bin(image, factor) || !image.opcodes.list3.empty()) return std::optional<RgbImage>();
    const Rect& a = image.active_area;
    Rect area = image.default_crop.clipped(a.width, a.height);
    // A crop smaller than one block gives way to the whole active area; if that is too small as
    // well, there is no result.
    if (area.width < factor || area.height < factor) area = Rect{0, 0, a.width, a.height};
    if (area.width < factor || area.height < factor) return std::optional<RgbImage>();
    // The division drops a remainder at the right and bottom: 4001 columns at factor 4 give 1000
    // pixels and leave the last column unread.
    const std::size_t ow = area.width / factor, oh = area.height / factor;
    if (auto ok = memory_gate::admit(ow, oh); !ok) return fail(ok.error());

    std::optional<Normalized> norm;
    if (!image.opcodes.list1.empty() || !image.opcodes.list2.empty()) {
        auto n = normalized(image);
        if (!n) return fail(n.error());
        norm = std::move(*n);
    }
    const float scale = channel_scale(image, 0);
    // The pattern is moved to the active area's origin, so the phases below are counted in
    // active-area coordinates.
    const Cfa cfa = image.cfa->shifted(a.x, a.y);
    struct Phase {
        std::vector<std::uint8_t> colors;
        std::array<float, 3> weight;
    };
    std::vector<Phase> phases(cfa.width * cfa.height);
    for (std::size_t p = 0; p < cfa.height; ++p)
        for (std::size_t q = 0; q < cfa.width; ++q) {
            auto [colors, counts] = binned::block_layout(cfa, q, p, factor);
            Phase& ph = phases[p * cfa.width + q];
            ph.colors = std::move(colors);
            // The weight turns a sum into a mean: a 4 × 4 Bayer block has 4, 8 and 4 cells, hence
            // 0.25, 0.125 and 0.25.
            for (int c = 0; c < 3; ++c)
                ph.weight[c] = 1.0f / static_cast<float>(std::max<std::size_t>(counts[c], 1));
        }
    const BlackLevel& bl = image.black_level;
    // A single black level for the whole frame lets the inner loop subtract a constant; otherwise
    // the level is looked up per sample.
    bool uniform = bl.delta_h.empty() && bl.delta_v.empty() && !is_float(image.data);
    for (float v : bl.values) uniform = uniform && v == bl.values.front();
    const float black0 = bl.values.empty() ? 0.0f : bl.values.front();

    RgbImage out(ow, oh);
    const std::size_t W = image.width;
    raster::par_rows(out.pixels.span(), ow, [&](std::size_t R, std::span<raster::RgbF> row) {
        // Gather the factor source rows, scaled; the samples' type is looked at once for the block row.
        std::vector<float> rows(factor * factor * ow);
        const std::size_t cols = factor * ow;
        if (norm) {
            for (std::size_t i = 0; i < factor; ++i) {
                const std::size_t r = area.y + R * factor + i;  // active-area row
                for (std::size_t j = 0; j < cols; ++j)
                    rows[i * cols + j] = norm->data[r * a.width + area.x + j];
            }
        } else {
            std::visit(
                [&](const auto& b) {
                    for (std::size_t i = 0; i < factor; ++i) {
                        const std::size_t r = area.y + R * factor + i;  // active-area row
                        // The raw buffer covers the full sensor, so the active-area offset is
                        // added here, whereas the normalised buffer above has a stride of a.width
                        // and needs none.
                        const std::size_t first = (a.y + r) * W + a.x + area.x;
                        float* into = rows.data() + i * cols;
                        if (uniform)
                            for (std::size_t j = 0; j < cols; ++j)
                                into[j] = (static_cast<float>(b[first + j]) - black0) * scale;
                        else
                            for (std::size_t j = 0; j < cols; ++j)
                                into[j] =
                                    (static_cast<float>(b[first + j]) - bl.at(r, area.x + j, 0, 1)) * scale;
                    }
                },
                image.data);
        }
        const std::size_t prow = (R * factor + area.y) % cfa.height;
        for (std::size_t C = 0; C < ow; ++C) {
            const Phase& ph = phases[prow * cfa.width + (area.x + factor * C) % cfa.width];
            std::array<float, 3> sum{}, max;
            // Samples below black are negative after scaling, so the maximum cannot start at 0.
            max.fill(std::numeric_limits<float>::lowest());
            for (std::size_t i = 0; i < factor; ++i)
                for (std::size_t j = 0; j < factor; ++j) {
                    const std::uint8_t col = ph.colors[i * factor + j];
                    const float v = rows[i * cols + C * factor + j];
                    sum[col] += v;
                    if (v > max[col]) max[col] = v;
                }
            float px[3];
            // A colour whose largest sample reaches the clip level keeps that sample, because a
            // mean would hide the clipping. With clip 1.0, reds of 1.0, 0.6, 0.6 and 0.6 give 1.0,
            // not 0.7.
            for (int k = 0; k < 3; ++k) px[k] = max[k] >= clip ? max[k] : sum[k] * ph.weight[k];
            row[C] = raster::RgbF{px[0], px[1], px[2]};
        }
    });
    return std::optional<RgbImage>(std::move(out));
}

}  // namespace

Result<std::optional<RgbImage>> develop_binned(const RawImage& image, std::size_t factor, float clip) {
    return memory_gate::guarded([&] { return develop_binned_unguarded(image, factor, clip); });
}

}  // namespace vm::raw
