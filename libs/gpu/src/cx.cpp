#include "cx.hpp"

#include <algorithm>
#include <pipeline/local.hpp>
#include <raster/blur.hpp>

namespace vm::gpu::render {

ctx::Encoder& Cx::enc() {
    if (!enc_) enc_.emplace(gpu_.encoder());
    return *enc_;
}

void Cx::add_work(std::uint64_t invocations) {
    work_ += invocations;
    if (work_ >= kWorkLimit) flush();
}

void Cx::run(std::string_view kernel, std::span<const std::uint32_t> params,
             std::initializer_list<const ctx::Buf*> buffers, ctx::Groups groups) {
    gpu_.run(enc(), kernel, params, buffers, groups);
    add_work(std::uint64_t{groups.x} * groups.y * groups.z * 256);
}

ctx::Buf Cx::copy(const ctx::Buf& buf) {
    return gpu_.copy(enc(), buf);
}

ctx::Buf Cx::zeroed(std::uint64_t n) {
    return gpu_.zeroed(enc(), n);
}

void Cx::flush() {
    work_ = 0;
    if (!enc_) return;
    gpu_.submit(std::move(*enc_));
    enc_.reset();
}

std::vector<float> Cx::read(const ctx::Buf& buf, std::size_t n) {
    work_ = 0;
    ctx::Encoder e = enc_ ? std::move(*enc_) : gpu_.encoder();
    enc_.reset();
    return gpu_.finish_and_read(std::move(e), buf, n);
}

void map(Cx& cx, std::string_view kernel, std::uint64_t n, std::initializer_list<std::uint32_t> extra,
         const ctx::Buf* a, const ctx::Buf* b, const ctx::Buf* c, const ctx::Buf& out) {
    std::vector<std::uint32_t> p;
    p.reserve(1 + extra.size());
    p.push_back(static_cast<std::uint32_t>(n));
    p.insert(p.end(), extra.begin(), extra.end());
    cx.run(kernel, p, {a, b, c, &out}, render::map(n));
}

ctx::Buf blur(Cx& cx, const ctx::Buf& src, std::uint32_t w, std::uint32_t h, std::uint32_t nc, float sigma) {
    const float cap = 2.0f * static_cast<float>(std::max(w, h));
    if (sigma > cap) sigma = cap;
    auto out = gaussian(cx.gpu(), cx.enc(), src, w, h, nc, sigma);
    cx.add_work(std::uint64_t{w} * h * 6);
    return out;
}

ctx::Buf resize(Cx& cx, const ctx::Buf& src, std::uint32_t w, std::uint32_t h, std::uint32_t nw,
                std::uint32_t nh, std::uint32_t nc, Filter filter) {
    auto out = render::resize(cx.gpu(), cx.enc(), src, w, h, nw, nh, nc, filter);
    cx.add_work(std::uint64_t{std::max(nw, 1u)} * (h + std::max(nh, 1u)));
    return out;
}

ctx::Buf resample(Cx& cx, const ctx::Buf& src, std::uint32_t w, std::uint32_t h, std::uint32_t nc,
                  const std::vector<raster::resample::TapEntry>& across,
                  const std::vector<raster::resample::TapEntry>& down) {
    auto out = render::resample(cx.gpu(), cx.enc(), src, w, h, nc, across, down);
    cx.add_work(std::uint64_t{across.size()} * (h + down.size()));
    return out;
}

ctx::Buf guided_coeffs(Cx& cx, const ctx::Buf& p, std::uint32_t w, std::uint32_t h, float radius, float eps) {
    const std::uint64_t n = std::uint64_t{w} * h;
    auto m = cx.gpu().buffer(2 * n);
    map(cx, "guided_pre", n, {}, &p, nullptr, nullptr, m);
    auto mb = blur(cx, m, w, h, 2, radius);
    auto ab = cx.gpu().buffer(2 * n);
    map(cx, "guided_ab", n, {std::bit_cast<std::uint32_t>(eps)}, &mb, nullptr, nullptr, ab);
    return blur(cx, ab, w, h, 2, radius);
}

ctx::Buf guided(Cx& cx, const ctx::Buf& p, std::uint32_t w, std::uint32_t h, float radius, float eps) {
    const std::uint64_t n = std::uint64_t{w} * h;
    auto coeffs = guided_coeffs(cx, p, w, h, radius, eps);
    auto out = cx.gpu().buffer(n);
    map(cx, "guided_apply", n, {}, &p, &coeffs, nullptr, out);
    return out;
}

ctx::Buf guided_fast(Cx& cx, const ctx::Buf& p, std::uint32_t w, std::uint32_t h, float radius, float eps) {
    const int s = pipeline::local::guided_fast_step(radius);
    if (s < 2 || std::uint64_t{w} * h == 0) return guided(cx, p, w, h, radius, eps);
    // The processor's cells: s × s pixels from the top left corner.
    namespace rs = raster::resample;
    const auto su = static_cast<std::uint32_t>(s);
    const std::uint32_t sw = std::max((w + su - 1) / su, 1u), sh = std::max((h + su - 1) / su, 1u);
    auto small = resample(cx, p, w, h, 1, rs::cell_mean_weights(w, su), rs::cell_mean_weights(h, su));
    auto coeffs = guided_coeffs(cx, small, sw, sh, radius / static_cast<float>(s), eps);
    auto full = resample(cx, coeffs, sw, sh, 2, rs::cell_spread_weights(sw, su, w),
                         rs::cell_spread_weights(sh, su, h));
    const std::uint64_t n = std::uint64_t{w} * h;
    auto out = cx.gpu().buffer(n);
    map(cx, "guided_apply", n, {}, &p, &full, nullptr, out);
    return out;
}

}  // namespace vm::gpu::render
