#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <base/cast.hpp>
#include <cmath>
#include <cstring>
#include <raster/blur.hpp>
#include <vector>

#include "simd.hpp"

namespace vm::raster::blur {
namespace {

constexpr std::size_t kStrip = 32;  // rows per strip of the vertical pass
// Floats per column block of the fused vertical passes of gaussian.
constexpr std::size_t kBlock = 64;

float inverse_width(std::uint64_t r) {
    return 1.0f / static_cast<float>(2 * r + 1);
}

// Index k − r clamped to 0 … n − 1, for k ≥ 0.
inline std::size_t clamp_back(std::size_t k, std::size_t r, std::size_t n) {
    return k < r ? 0 : std::min(k - r, n - 1);
}

// ---- horizontal box: one row, C floats per pixel -------------------------------------------------------

// out[x] = inv × sum, the running sum over s[x − r … x + r] with the edge pixels repeated.
void box_h_row_gray(const float* s, float* out, std::size_t n, std::size_t r) {
    const float inv = inverse_width(r);
    float sum = 0.0f;
    for (std::size_t k = 0; k <= 2 * r; ++k) sum = sum + s[clamp_back(k, r, n)];
    for (std::size_t x = 0; x < n; ++x) {
        out[x] = inv * sum;
        sum = (sum + s[std::min(x + r + 1, n - 1)]) - s[x < r ? 0 : x - r];
    }
}

// The same for R rows at once (independent chains of additions), C = 3 or 4 floats per pixel in one
// four-lane register. Each s[j] must allow a four-float load at its last pixel.
template <std::size_t C, std::size_t R>
requires(R == 1 || R == 4) void box_h_rows(const float* const (&s)[R], float* const (&out)[R], std::size_t n,
                                           std::size_t r) {
    const simd::f4 vinv = simd::splat4(inverse_width(r));
    // The sums are named rather than an array so that they stay in registers.
    simd::f4 q0 = {0.0f, 0.0f, 0.0f, 0.0f}, q1 = q0, q2 = q0, q3 = q0;
    const float* s0 = s[0];
    const float* s1 = s[R - 1 < 1 ? R - 1 : 1];
    const float* s2 = s[R - 1 < 2 ? R - 1 : 2];
    const float* s3 = s[R - 1];
    for (std::size_t k = 0; k <= 2 * r; ++k) {
        const std::size_t off = clamp_back(k, r, n) * C;
        q0 = q0 + simd::load4(s0 + off);
        if constexpr (R == 4) {
            q1 = q1 + simd::load4(s1 + off);
            q2 = q2 + simd::load4(s2 + off);
            q3 = q3 + simd::load4(s3 + off);
        }
    }
    for (std::size_t x = 0; x < n; ++x) {
        const std::size_t add = std::min(x + r + 1, n - 1) * C;
        const std::size_t sub = (x < r ? 0 : x - r) * C;
        const simd::f4 v0 = vinv * q0;
        std::memcpy(out[0] + x * C, &v0, C * sizeof(float));
        q0 = (q0 + simd::load4(s0 + add)) - simd::load4(s0 + sub);
        if constexpr (R == 4) {
            const simd::f4 v1 = vinv * q1, v2 = vinv * q2, v3 = vinv * q3;
            std::memcpy(out[1] + x * C, &v1, C * sizeof(float));
            std::memcpy(out[2] + x * C, &v2, C * sizeof(float));
            std::memcpy(out[3] + x * C, &v3, C * sizeof(float));
            q1 = (q1 + simd::load4(s1 + add)) - simd::load4(s1 + sub);
            q2 = (q2 + simd::load4(s2 + add)) - simd::load4(s2 + sub);
            q3 = (q3 + simd::load4(s3 + add)) - simd::load4(s3 + sub);
        }
    }
}

constexpr std::size_t kGroup = 4;  // rows per group of the horizontal passes

// All horizontal passes of gaussian: out row y = the passes applied in turn to source row y. Rows go in
// groups of four; one-float pixels of a group are interleaved so that each register lane is one row.
// `out` may be `src` itself: a pass that would read the rows it writes reads a copy of them.
template <std::size_t C>
void horizontal_passes(const float* src, float* out, std::size_t width, std::size_t height,
                       const std::vector<std::uint64_t>& radii) {
    const std::size_t len = width * C;
    const bool in_place = src == out;
    const std::size_t groups = (height + kGroup - 1) / kGroup;
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, groups),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                          // Two scratch rows of a whole group, with room for a four-float load at the end.
                          std::vector<float> buf(2 * (kGroup * len + 4));
                          float* a = buf.data();
                          float* b = a + kGroup * len + 4;
                          for (std::size_t g = range.begin(); g != range.end(); ++g) {
                              const std::size_t y0 = g * kGroup;
                              const std::size_t rows = std::min(kGroup, height - y0);
                              if (radii.empty()) {
                                  const std::size_t n = rows * len;
                                  if (!in_place)
                                      std::memcpy(out + y0 * len, src + y0 * len, n * sizeof(float));
                                  continue;
                              }
                              if (rows < kGroup) {
                                  for (std::size_t y = y0; y < y0 + rows; ++y) {
                                      float* row = out + y * len;
                                      // The first pass reads the source row itself; later ones (and all
                                      // in place) a copy of the row so far.
                                      for (std::size_t i = 0; i < radii.size(); ++i) {
                                          const float* in = src + y * len;
                                          if (i > 0 || in_place) {
                                              std::memcpy(a, row, len * sizeof(float));
                                              in = a;
                                          }
                                          if constexpr (C == 1) {
                                              box_h_row_gray(in, row, width, radii[i]);
                                          } else {
                                              const float* s1[1] = {in};
                                              float* const o1[1] = {row};
                                              box_h_rows<C, 1>(s1, o1, width, radii[i]);
                                          }
                                      }
                                  }
                                  continue;
                              }
                              if constexpr (C == 1) {
                                  for (std::size_t x = 0; x < width; ++x)
                                      for (std::size_t j = 0; j < kGroup; ++j)
                                          a[x * kGroup + j] = src[(y0 + j) * len + x];
                                  for (std::uint64_t r : radii) {
                                      const float* s1[1] = {a};
                                      float* const o1[1] = {b};
                                      box_h_rows<4, 1>(s1, o1, width, r);
                                      std::swap(a, b);
                                  }
                                  for (std::size_t x = 0; x < width; ++x)
                                      for (std::size_t j = 0; j < kGroup; ++j)
                                          out[(y0 + j) * len + x] = a[x * kGroup + j];
                              } else {
                                  float* const rows4[kGroup] = {out + y0 * len, out + (y0 + 1) * len,
                                                                out + (y0 + 2) * len, out + (y0 + 3) * len};
                                  const float* s = src + y0 * len;
                                  if (in_place) {
                                      std::memcpy(a, s, kGroup * len * sizeof(float));
                                      s = a;
                                  }
                                  const float* first[kGroup] = {s, s + len, s + 2 * len, s + 3 * len};
                                  box_h_rows<C, kGroup>(first, rows4, width, radii[0]);
                                  for (std::size_t i = 1; i < radii.size(); ++i) {
                                      std::memcpy(a, out + y0 * len, kGroup * len * sizeof(float));
                                      const float* copy[kGroup] = {a, a + len, a + 2 * len, a + 3 * len};
                                      box_h_rows<C, kGroup>(copy, rows4, width, radii[i]);
                                  }
                              }
                          }
                      });
}

// ---- vertical box: one strip of rows over a block of columns ---------------------------------------------

// Rows y0 … y0 + rows − 1 of the vertical box of radius r over `cols` floats: the running sum starts
// from the strip's own window. Strides in floats; acc holds `cols` floats.
void box_v_strip(const float* src, std::size_t sstride, float* dst, std::size_t dstride, std::size_t height,
                 std::size_t y0, std::size_t rows, std::size_t cols, std::size_t r, float* acc) {
    const float inv = inverse_width(r);
    const simd::f4 vinv = simd::splat4(inv);
    const std::size_t vec = cols & ~std::size_t{3};
    std::fill(acc, acc + cols, 0.0f);
    for (std::size_t j = 0; j <= 2 * r; ++j) {
        const float* s = src + clamp_back(y0 + j, r, height) * sstride;
        std::size_t i = 0;
        for (; i < vec; i += 4) simd::store4(acc + i, simd::load4(acc + i) + simd::load4(s + i));
        for (; i < cols; ++i) acc[i] = acc[i] + s[i];
    }
    for (std::size_t y = y0; y < y0 + rows; ++y) {
        float* d = dst + y * dstride;
        const float* a = src + std::min(y + r + 1, height - 1) * sstride;
        const float* b = src + (y < r ? 0 : y - r) * sstride;
        std::size_t i = 0;
        for (; i < vec; i += 4) {
            const simd::f4 s = simd::load4(acc + i);
            simd::store4(d + i, vinv * s);
            simd::store4(acc + i, (s + simd::load4(a + i)) - simd::load4(b + i));
        }
        for (; i < cols; ++i) {
            d[i] = inv * acc[i];
            acc[i] = (acc[i] + a[i]) - b[i];
        }
    }
}

}  // namespace

BoxRadii box_radii(float sigma) {
    const float w_ideal = std::sqrt((12.0f * sigma * sigma) / 3.0f + 1.0f);
    // 64-bit arithmetic on the 32-bit values keeps the products below from overflowing.
    std::int64_t wl = base::saturating_cast<std::int32_t>(std::floor(w_ideal));
    if (wl % 2 == 0) wl -= 1;
    const std::int64_t wu = wl + 2;
    const float m_ideal =
        (12.0f * sigma * sigma - 3.0f * static_cast<float>(wl * wl) - 12.0f * static_cast<float>(wl) - 9.0f) /
        (-4.0f * static_cast<float>(wl) - 4.0f);
    const std::int64_t m = base::saturating_cast<std::int32_t>(std::round(m_ideal));
    BoxRadii radii{};
    for (std::size_t i = 0; i < 3; ++i) {
        const std::int64_t width = static_cast<std::int64_t>(i) < m ? wl : wu;
        radii[i] = static_cast<std::uint64_t>(std::max<std::int64_t>((width - 1) / 2, 0));
    }
    return radii;
}

template <class P>
requires std::same_as<P, GrayF> || std::same_as<P, RgbF>
void box_v(const Image<P>& source, Image<P>& destination, std::uint64_t r) {
    constexpr std::size_t C = channels_v<P>;
    if (source.width != destination.width || source.height != destination.height)
        detail::size_mismatch("box_v: size mismatch", source.width, source.height, destination.width,
                              destination.height);
    const std::size_t W = source.width, H = source.height;
    if (W == 0 || H == 0) return;
    const std::size_t len = W * C;
    const std::size_t strips = (H + kStrip - 1) / kStrip;
    const float* src = reinterpret_cast<const float*>(source.pixels.data());
    float* dst = reinterpret_cast<float*>(destination.pixels.data());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, strips),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                          std::vector<float> acc(std::min(len, kBlock * 16));
                          for (std::size_t s = range.begin(); s != range.end(); ++s) {
                              const std::size_t y0 = s * kStrip;
                              const std::size_t rows = std::min(kStrip, H - y0);
                              for (std::size_t c0 = 0; c0 < len; c0 += acc.size()) {
                                  const std::size_t cols = std::min(acc.size(), len - c0);
                                  box_v_strip(src + c0, len, dst + c0, len, H, y0, rows, cols, r, acc.data());
                              }
                          }
                      });
}

template <class P>
requires std::same_as<P, GrayF> || std::same_as<P, RgbF> Image<P> gaussian(const Image<P>& image,
                                                                           float sigma) {
    if (!(sigma > 0.3f) || image.empty()) return image;
    auto out = Image<P>::uninitialized(image.width, image.height);
    gaussian_into(image, sigma, out);
    return out;
}

template <class P>
requires std::same_as<P, GrayF> || std::same_as<P, RgbF>
void gaussian_into(const Image<P>& image, float sigma, Image<P>& out) {
    constexpr std::size_t C = channels_v<P>;
    if (image.width != out.width || image.height != out.height)
        detail::size_mismatch("gaussian_into: size mismatch", image.width, image.height, out.width,
                              out.height);
    if (image.empty()) return;
    if (!(sigma > 0.3f)) {
        if (&image != &out) std::copy(image.pixels.begin(), image.pixels.end(), out.pixels.begin());
        return;
    }
    const BoxRadii all = box_radii(sigma);
    std::vector<std::uint64_t> radii;
    for (std::uint64_t r : all)
        if (r != 0) radii.push_back(r);

    const std::size_t W = image.width, H = image.height, len = W * C;
    float* o = reinterpret_cast<float*>(out.pixels.data());
    horizontal_passes<C>(reinterpret_cast<const float*>(image.pixels.data()), o, W, H, radii);
    if (radii.empty()) return;

    // The vertical passes run column block by column block: the passes alternate between two scratch
    // columns of the full height with the same 32-row strips as box_v, the first reading the block from
    // the image and the last writing it back. Every value is computed by the same additions in the same
    // order as whole-image passes would compute it.
    const std::size_t blocks = (len + kBlock - 1) / kBlock;
    tbb::enumerable_thread_specific<std::vector<float>> scratch;
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, blocks),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                          std::vector<float>& buf = scratch.local();
                          buf.resize(2 * H * kBlock + kBlock);
                          float* a = buf.data();
                          float* b = a + H * kBlock;
                          float* acc = b + H * kBlock;
                          for (std::size_t blk = range.begin(); blk != range.end(); ++blk) {
                              const std::size_t c0 = blk * kBlock;
                              const std::size_t cols = std::min(kBlock, len - c0);
                              // The first pass reads the image itself, except when it is also the
                              // last one, which writes there.
                              const float* in = o + c0;
                              std::size_t istride = len;
                              if (radii.size() == 1) {
                                  for (std::size_t y = 0; y < H; ++y)
                                      std::memcpy(a + y * kBlock, o + y * len + c0, cols * sizeof(float));
                                  in = a;
                                  istride = kBlock;
                              }
                              float* next = radii.size() == 1 ? b : a;
                              for (std::size_t i = 0; i < radii.size(); ++i) {
                                  const bool last = i + 1 == radii.size();
                                  float* dst = last ? o + c0 : next;
                                  const std::size_t dstride = last ? len : kBlock;
                                  for (std::size_t y0 = 0; y0 < H; y0 += kStrip)
                                      box_v_strip(in, istride, dst, dstride, H, y0, std::min(kStrip, H - y0),
                                                  cols, radii[i], acc);
                                  in = dst;
                                  istride = kBlock;
                                  next = next == a ? b : a;
                              }
                          }
                      });
}

template Image<GrayF> gaussian(const Image<GrayF>&, float);
template Image<RgbF> gaussian(const Image<RgbF>&, float);
template void gaussian_into(const Image<GrayF>&, float, Image<GrayF>&);
template void gaussian_into(const Image<RgbF>&, float, Image<RgbF>&);
template void box_v(const Image<GrayF>&, Image<GrayF>&, std::uint64_t);
template void box_v(const Image<RgbF>&, Image<RgbF>&, std::uint64_t);

}  // namespace vm::raster::blur
