#include "gpu/render.hpp"

#include <algorithm>
#include <bit>
#include <raster/blur.hpp>
#include <raster/resample.hpp>

namespace vm::gpu::render {
namespace {

constexpr std::uint64_t kLinearGroup = 256;
constexpr std::uint64_t kMaxGroupsX = 32768;
constexpr std::uint32_t kTile = 16;
constexpr std::uint32_t kBoxGroupX = 64, kBoxGroupY = 4;
// Rows per run of the vertical box passes, as the processor's strips.
constexpr std::uint32_t kStripRows = 32;

std::uint32_t ceil_div(std::uint64_t a, std::uint64_t b) {
    return static_cast<std::uint32_t>((a + b - 1) / b);
}
std::uint32_t at_least_1(std::uint32_t v) {
    return std::max(v, 1u);
}

}  // namespace

ctx::Groups map(std::uint64_t n) {
    std::uint64_t groups = std::max<std::uint64_t>((n + kLinearGroup - 1) / kLinearGroup, 1);
    std::uint64_t x = std::min(groups, kMaxGroupsX);
    return {static_cast<std::uint32_t>(x), at_least_1(ceil_div(groups, x)), 1};
}

std::vector<std::uint32_t> taps(std::uint64_t n_in, std::uint64_t n_out, Filter filter) {
    return tap_words(
        raster::resample::weights(n_in, n_out, static_cast<raster::resample::ResampleFilter>(filter)));
}

std::vector<std::uint32_t> tap_words(const std::vector<raster::resample::TapEntry>& entries) {
    std::vector<std::uint32_t> words(3 * entries.size());
    for (std::size_t j = 0; j < entries.size(); ++j) {
        words[3 * j] = static_cast<std::uint32_t>(entries[j].first);
        words[3 * j + 1] = static_cast<std::uint32_t>(entries[j].weights.size());
        words[3 * j + 2] = static_cast<std::uint32_t>(words.size());
        for (float wt : entries[j].weights) words.push_back(std::bit_cast<std::uint32_t>(wt));
    }
    return words;
}

namespace {
ctx::Buf upload_words(Gpu& gpu, const std::vector<std::uint32_t>& words) {
    std::vector<float> bits(words.size());
    for (std::size_t i = 0; i < words.size(); ++i) bits[i] = std::bit_cast<float>(words[i]);
    return gpu.upload(bits);
}

// The two resample passes with tap tables of nw and nh entries.
ctx::Buf resample_words(Gpu& gpu, ctx::Encoder& enc, const ctx::Buf& src, std::uint32_t w, std::uint32_t h,
                        std::uint32_t nc, const std::vector<std::uint32_t>& across, std::uint32_t nw,
                        const std::vector<std::uint32_t>& down, std::uint32_t nh) {
    auto th = upload_words(gpu, across);
    auto tmp = gpu.buffer(std::uint64_t{nw} * h * nc);
    const std::uint32_t ph[] = {w, h, nw, nc};
    gpu.run(enc, "resize_h", ph, {&src, &th, &tmp}, {ceil_div(nw, kTile), at_least_1(ceil_div(h, kTile)), 1});
    auto tv = upload_words(gpu, down);
    auto out = gpu.buffer(std::uint64_t{nw} * nh * nc);
    const std::uint32_t pv[] = {nw, h, nh, nc};
    gpu.run(enc, "resize_v", pv, {&tmp, &tv, &out}, {ceil_div(nw, kTile), ceil_div(nh, kTile), 1});
    return out;
}

}  // namespace

ctx::Buf resize(Gpu& gpu, ctx::Encoder& enc, const ctx::Buf& src, std::uint32_t w, std::uint32_t h,
                std::uint32_t nw, std::uint32_t nh, std::uint32_t nc, Filter filter) {
    nw = at_least_1(nw);
    nh = at_least_1(nh);
    if (w == nw && h == nh) return gpu.copy(enc, src);
    return resample_words(gpu, enc, src, w, h, nc, taps(w, nw, filter), nw, taps(h, nh, filter), nh);
}

ctx::Buf resample(Gpu& gpu, ctx::Encoder& enc, const ctx::Buf& src, std::uint32_t w, std::uint32_t h,
                  std::uint32_t nc, const std::vector<raster::resample::TapEntry>& across,
                  const std::vector<raster::resample::TapEntry>& down) {
    return resample_words(gpu, enc, src, w, h, nc, tap_words(across),
                          static_cast<std::uint32_t>(across.size()), tap_words(down),
                          static_cast<std::uint32_t>(down.size()));
}

ctx::Buf gaussian(Gpu& gpu, ctx::Encoder& enc, const ctx::Buf& src, std::uint32_t w, std::uint32_t h,
                  std::uint32_t nc, float sigma) {
    if (!(sigma > 0.3f) || std::uint64_t{w} * h == 0) return gpu.copy(enc, src);
    std::vector<std::uint32_t> radii;
    for (auto r : raster::blur::box_radii(sigma))
        if (r != 0) radii.push_back(static_cast<std::uint32_t>(std::min<std::uint64_t>(r, 0xFFFFFFFFu)));
    if (radii.empty()) return gpu.copy(enc, src);
    const std::uint64_t n = std::uint64_t{w} * h * nc;
    ctx::Buf bufs[2] = {gpu.buffer(n), gpu.buffer(n)};
    const ctx::Buf* from = &src;
    int to = 0;
    for (const char* kernel : {"box_h", "box_v"}) {
        const bool horizontal = kernel[4] == 'h';
        for (auto r : radii) {
            // The processor's runs: whole rows, strips of kStripRows rows.
            const std::uint32_t ch = horizontal ? std::max(w, 1u) : kStripRows;
            const std::uint32_t p[] = {w, h, nc, r, ch};
            ctx::Groups g = horizontal ? ctx::Groups{at_least_1(ceil_div(ceil_div(w, ch), kBoxGroupX)),
                                                     at_least_1(ceil_div(h, kBoxGroupY)), 1}
                                       : ctx::Groups{at_least_1(ceil_div(w, kBoxGroupX)),
                                                     at_least_1(ceil_div(ceil_div(h, ch), kBoxGroupY)), 1};
            gpu.run(enc, kernel, p, {from, &bufs[to]}, g);
            from = &bufs[to];
            to ^= 1;
        }
    }
    return std::move(bufs[to ^ 1]);
}

}  // namespace vm::gpu::render
