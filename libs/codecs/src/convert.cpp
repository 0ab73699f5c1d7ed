#include <algorithm>
#include <array>
#include <cmath>
#include <codecs/convert.hpp>
#include <codecs/exif_summary.hpp>
#include <codecs/icc.hpp>
#include <codecs/memory_gate.hpp>
#include <color/transfer.hpp>
#include <cstring>
#include <raster/resample.hpp>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vm::codecs::convert {

namespace {

using raster::GrayF;
using raster::RgbF;

constexpr double kBoxFilterRatio = 2.0;

template <class T>
float unit(T v) {
    if constexpr (std::is_same_v<T, std::uint8_t>) {
        return static_cast<float>(v) / 255.0f;
    } else if constexpr (std::is_same_v<T, std::uint16_t>) {
        return static_cast<float>(v) / 65535.0f;
    } else {
        return v;
    }
}

std::size_t sample_count(const Raw& r) {
    return std::visit([](const auto& v) { return v.size(); }, r);
}

bool all_equal(const std::array<Trc, 3>& c) {
    return c[0] == c[1] && c[1] == c[2];
}

raster::Image<GrayF> alpha_plane(const Buf& buf, std::size_t stride) {
    auto out = raster::Image<GrayF>::uninitialized(buf.width, buf.height);
    std::visit(
        [&](const auto& s) {
            raster::par_rows(out.pixels.span(), buf.width, [&](std::size_t y, std::span<GrayF> row) {
                const std::size_t base = y * buf.width * stride + stride - 1;
                for (std::size_t x = 0; x < row.size(); ++x)
                    row[x] = std::clamp(unit(s[base + x * stride]), 0.0f, 1.0f);
            });
        },
        buf.samples);
    return out;
}

Image3 through_cms(const std::vector<std::array<float, 3>>& rgb, std::size_t w, std::size_t h) {
    auto out = Image3::uninitialized(w, h);
    raster::par_rows(out.pixels.span(), w, [&](std::size_t y, std::span<RgbF> row) {
        const std::size_t base = y * w;
        for (std::size_t x = 0; x < row.size(); ++x) {
            const auto& p = rgb[base + x];
            row[x] = {p[0], p[1], p[2]};
        }
    });
    return out;
}

SourceSpace managed_space() {
    SourceSpace s = SourceSpace::from_named(NamedSpace::Rec2020, SpaceOrigin::Managed);
    s.trc.reset();
    return s;
}

SourceSpace srgb_with(SpaceOrigin origin) {
    return SourceSpace::from_named(NamedSpace::Srgb, origin);
}

}  // namespace

std::size_t channels(ColourModel m) {
    switch (m) {
        case ColourModel::Gray:
            return 1;
        case ColourModel::Rgb:
            return 3;
        case ColourModel::Cmyk:
            return 4;
    }
    return 3;
}

Result<void> check_size(Format format, std::uint64_t width, std::uint64_t height, std::uint64_t max_pixels) {
    if (width == 0 || height == 0) return base::unexpected(Error::malformed(format, "zero dimension"));
    std::uint64_t n = 0;
    if (__builtin_mul_overflow(width, height, &n)) n = UINT64_MAX;
    if (n > max_pixels) return base::unexpected(Error::too_large(width, height));
    return {};
}

Result<void> check_decode_size(Format format, std::uint64_t width, std::uint64_t height,
                               std::uint64_t max_pixels) {
    if (auto c = check_size(format, width, height, max_pixels); !c) return c;
    if (!gate_allows(width, height)) return base::unexpected(Error::too_large(width, height));
    return {};
}

RgbF cmyk(float c, float m, float y, float k) {
    const auto dec = [](float x) {
        return x <= 0.04045f ? x / 12.92f : std::pow((x + 0.055f) / 1.055f, 2.4f);
    };
    return {dec((1.0f - c) * (1.0f - k)), dec((1.0f - m) * (1.0f - k)), dec((1.0f - y) * (1.0f - k))};
}

Image3 linearize(const Buf& buf, std::size_t stride, const std::array<Trc, 3>& curves) {
    auto out = Image3::uninitialized(buf.width, buf.height);
    const bool gray = buf.model == ColourModel::Gray;
    const std::size_t w = buf.width;
    std::visit(
        [&](const auto& s) {
            using T = typename std::remove_cvref_t<decltype(s)>::value_type;
            if constexpr (std::is_same_v<T, float>) {
                const bool identity = gray ? Trc::is_identity(curves[1])
                                           : (Trc::is_identity(curves[0]) && Trc::is_identity(curves[1]) &&
                                              Trc::is_identity(curves[2]));
                const auto f = [&](int k, float v) {
                    if (!std::isfinite(v)) v = 0.0f;
                    return identity ? v : Trc::to_linear(curves[k], v);
                };
                raster::par_rows(out.pixels.span(), w, [&](std::size_t y, std::span<RgbF> row) {
                    const float* p = s.data() + y * w * stride;
                    for (std::size_t x = 0; x < row.size(); ++x, p += stride) {
                        if (gray) {
                            const float g = f(1, p[0]);
                            row[x] = {g, g, g};
                        } else {
                            row[x] = {f(0, p[0]), f(1, p[1]), f(2, p[2])};
                        }
                    }
                });
            } else {
                constexpr bool is8 = std::is_same_v<T, std::uint8_t>;
                std::array<std::vector<float>, 3> lut;
                const bool one = gray || (!is8 && all_equal(curves));
                if (one) {
                    lut[0] = is8 ? Trc::lut8(curves[gray ? 1 : 0]) : Trc::lut16(curves[gray ? 1 : 0]);
                } else {
                    for (int k = 0; k < 3; ++k) lut[k] = is8 ? Trc::lut8(curves[k]) : Trc::lut16(curves[k]);
                }
                const float* l0 = lut[0].data();
                const float* l1 = one ? l0 : lut[1].data();
                const float* l2 = one ? l0 : lut[2].data();
                raster::par_rows(out.pixels.span(), w, [&](std::size_t y, std::span<RgbF> row) {
                    const T* p = s.data() + y * w * stride;
                    for (std::size_t x = 0; x < row.size(); ++x, p += stride) {
                        if (gray) {
                            const float g = l0[p[0]];
                            row[x] = {g, g, g};
                        } else {
                            row[x] = {l0[p[0]], l1[p[1]], l2[p[2]]};
                        }
                    }
                });
            }
        },
        buf.samples);
    return out;
}

Image3 to_rgb_passthrough(const Buf& buf, std::size_t stride) {
    auto out = Image3::uninitialized(buf.width, buf.height);
    const bool gray = buf.model == ColourModel::Gray;
    const std::size_t w = buf.width;
    std::visit(
        [&](const auto& s) {
            raster::par_rows(out.pixels.span(), w, [&](std::size_t y, std::span<RgbF> row) {
                const auto* p = s.data() + y * w * stride;
                for (std::size_t x = 0; x < row.size(); ++x, p += stride) {
                    if (gray) {
                        const float g = unit(p[0]);
                        row[x] = {g, g, g};
                    } else {
                        row[x] = {unit(p[0]), unit(p[1]), unit(p[2])};
                    }
                }
            });
        },
        buf.samples);
    return out;
}

std::vector<float> device_samples(const Buf& buf, std::size_t stride, std::size_t n) {
    const std::size_t pixels = buf.width * buf.height;
    std::vector<float> out(pixels * n);
    std::visit(
        [&](const auto& s) {
            raster::par_rows(std::span<float>(out), buf.width * n, [&](std::size_t y, std::span<float> row) {
                const auto* p = s.data() + y * buf.width * stride;
                for (std::size_t x = 0; x < row.size() / n; ++x, p += stride)
                    for (std::size_t k = 0; k < n; ++k) row[x * n + k] = std::clamp(unit(p[k]), 0.0f, 1.0f);
            });
        },
        buf.samples);
    return out;
}

Result<Decoded> finish(Format format, Buf buf, Meta meta, std::uint32_t source_width,
                       std::uint32_t source_height, const DecodeOptions& options) {
    const std::size_t stride = buf.stride();
    std::uint64_t need = 0;
    if (buf.width == 0 || buf.height == 0 ||
        __builtin_mul_overflow(std::uint64_t{buf.width}, buf.height, &need) ||
        __builtin_mul_overflow(need, std::uint64_t{stride}, &need) || sample_count(buf.samples) < need)
        return base::unexpected(Error::malformed(format, "sample buffer too short"));
    if (buf.width > UINT32_MAX || buf.height > UINT32_MAX)
        return base::unexpected(Error::too_large(buf.width, buf.height));

    std::optional<raster::Image<GrayF>> alpha;
    if (buf.alpha) alpha = alpha_plane(buf, stride);

    // nullopt: no profile; an engaged optional holding nullopt: a profile the library could not read.
    std::optional<std::optional<icc::IccInfo>> profile;
    if (meta.icc) profile = icc::parse(*meta.icc);

    const bool is_float = std::holds_alternative<std::vector<float>>(buf.samples);
    const bool gray = buf.model == ColourModel::Gray;
    Image3 pixels;
    SourceSpace space;

    const auto fallback_unusable = [&] {
        space = srgb_with(SpaceOrigin::ProfileUnusable);
        pixels = linearize(buf, stride, {Trc::srgb(), Trc::srgb(), Trc::srgb()});
    };

    if (meta.linear) {
        pixels = to_rgb_passthrough(buf, stride);
        space = *meta.linear;
    } else if (buf.model == ColourModel::Cmyk) {
        const std::vector<float> s = device_samples(buf, stride, 4);
        bool done = false;
        if (profile && *profile && (**profile).colour == icc::ProfileColour::Cmyk) {
            if (auto rgb = icc::cms_to_linear_rec2020(*meta.icc, s, 4)) {
                pixels = through_cms(*rgb, buf.width, buf.height);
                space = managed_space();
                done = true;
            }
        }
        if (!done) {
            pixels = Image3::uninitialized(buf.width, buf.height);
            raster::par_rows(pixels.pixels.span(), buf.width, [&](std::size_t y, std::span<RgbF> row) {
                const float* p = s.data() + y * buf.width * 4;
                for (std::size_t x = 0; x < row.size(); ++x, p += 4) row[x] = cmyk(p[0], p[1], p[2], p[3]);
            });
            space = srgb_with(profile ? SpaceOrigin::ProfileUnusable : SpaceOrigin::UncalibratedCmyk);
        }
    } else if (!profile) {
        if (meta.declared) {
            space = *meta.declared;
            const Trc s = Trc::srgb();
            pixels = linearize(buf, stride, space.trc.value_or(std::array<Trc, 3>{s, s, s}));
        } else {
            const bool adobe = meta.exif && exif::summarize(*meta.exif).adobe_rgb;
            space = adobe ? SourceSpace::from_named(NamedSpace::AdobeRgb, SpaceOrigin::Declared)
                          : srgb_with(SpaceOrigin::Assumed);
            if (is_float) space.trc = std::array<Trc, 3>{Trc::linear(), Trc::linear(), Trc::linear()};
            pixels = linearize(buf, stride, *space.trc);
        }
    } else if (!*profile) {
        fallback_unusable();
    } else {
        const icc::IccInfo& info = **profile;
        if (const auto* m = std::get_if<icc::MatrixTrc>(&info.kind)) {
            std::array<Trc, 3> curves = m->curves;
            if (gray) curves = {m->curves[1], m->curves[1], m->curves[1]};
            pixels = linearize(buf, stride, m->curves);
            space.trc = curves;
            space.to_pcs = m->matrix;
            space.named = info.named;
            space.origin = SpaceOrigin::Profile;
        } else if (const auto* g = std::get_if<icc::GrayTrc>(&info.kind)) {
            if (gray) {
                space = srgb_with(SpaceOrigin::Profile);
                space.trc = std::array<Trc, 3>{g->curve, g->curve, g->curve};
                pixels = linearize(buf, stride, *space.trc);
            } else {
                fallback_unusable();
            }
        } else {
            const bool matches = (info.colour == icc::ProfileColour::Rgb && !gray) ||
                                 (info.colour == icc::ProfileColour::Gray && gray);
            std::optional<std::vector<std::array<float, 3>>> rgb;
            if (matches) {
                const int n = gray ? 1 : 3;
                rgb = icc::cms_to_linear_rec2020(*meta.icc, device_samples(buf, stride, n), n);
            }
            if (rgb) {
                pixels = through_cms(*rgb, buf.width, buf.height);
                space = managed_space();
            } else {
                fallback_unusable();
            }
        }
    }
    // The samples are no longer needed: release them before the fit allocates.
    const bool float_samples = is_float;
    buf.samples = Raw{};

    if (alpha && buf.premultiplied) {
        const auto& a = alpha->pixels;
        raster::par_rows(pixels.pixels.span(), buf.width, [&](std::size_t y, std::span<RgbF> row) {
            const float* ap = a.data() + y * buf.width;
            for (std::size_t x = 0; x < row.size(); ++x)
                if (ap[x] > 0.0f) row[x] = {row[x].r / ap[x], row[x].g / ap[x], row[x].b / ap[x]};
        });
    }

    std::uint16_t orientation = 1;
    if (meta.orientation) {
        orientation = (*meta.orientation >= 1 && *meta.orientation <= 8) ? *meta.orientation : 1;
    } else if (meta.exif) {
        orientation = exif::summarize(*meta.exif).orientation.value_or(1);
    }

    if (options.fit && options.fit->first > 0 && options.fit->second > 0) {
        const auto [fw, fh] = *options.fit;
        if (pixels.width > fw || pixels.height > fh) {
            const double r =
                std::max(static_cast<double>(pixels.width) / fw, static_cast<double>(pixels.height) / fh);
            const auto filter = r >= kBoxFilterRatio ? raster::resample::ResampleFilter::Box
                                                     : raster::resample::ResampleFilter::Cubic;
            pixels = raster::resample::fit(pixels, fw, fh, filter);
            if (alpha) alpha = raster::resample::fit(*alpha, fw, fh, filter);
        }
    }

    Decoded d;
    d.width = static_cast<std::uint32_t>(pixels.width);
    d.height = static_cast<std::uint32_t>(pixels.height);
    d.pixels = std::move(pixels);
    d.has_alpha = alpha.has_value();
    d.alpha = std::move(alpha);
    d.exif = std::move(meta.exif);
    d.xmp = std::move(meta.xmp);
    d.icc = std::move(meta.icc);
    d.space = std::move(space);
    d.source_width = source_width;
    d.source_height = source_height;
    d.orientation = orientation;
    d.float_samples = float_samples;
    d.gray = gray;
    d.cmyk = buf.model == ColourModel::Cmyk;
    d.format = format;
    d.bit_depth = buf.bit_depth;
    return d;
}

}  // namespace vm::codecs::convert

namespace vm::codecs {

raster::Image<raster::RgbF> Decoded::to_working(const Decoded& d) {
    if (d.space.named == NamedSpace::Rec2020) return d.pixels;
    const auto m = color::Mat3::to_f32(SourceSpace::to_space(d.space, color::spaces::rec2020));
    return d.pixels.map([&](const raster::RgbF& p) {
        return raster::RgbF{m[0] * p.r + m[1] * p.g + m[2] * p.b, m[3] * p.r + m[4] * p.g + m[5] * p.b,
                            m[6] * p.r + m[7] * p.g + m[8] * p.b};
    });
}

namespace {

// The last index of the square-root-indexed sRGB encoding table, and the largest byte.
constexpr float kEncodeSteps = 16383.0f;
constexpr int kEncodeSteps_i = 16383;
constexpr float kByteMax = 255.0f;

// std::lround of a value in 0 … 2^23, inline: truncate, then one up from a fraction of a half or more
// (the fraction is exact).
inline int round_non_negative(float s) {
    const int t = static_cast<int>(s);
    return t + (s - static_cast<float>(t) >= 0.5f ? 1 : 0);
}

// v clamped to 0…1, NaN as 0 (where std::lround of a NaN gave a byte of 0).
inline float unit_or_zero(float v) {
    return v == v ? std::clamp(v, 0.0f, 1.0f) : 0.0f;
}

// Pixels whose samples go to table indices together.
constexpr std::size_t kEncodeRun = 256;

// The encoding-table index of a linear value: round(√v × 16383) of v clamped to 0…1 (NaN as 0).
inline std::int32_t encode_index(float v) {
    return std::min(round_non_negative(std::sqrt(unit_or_zero(v)) * kEncodeSteps), kEncodeSteps_i);
}

// encode_index of n values, four at a time where the processor has SSE2 (the same operations, so the
// same indices).
void encode_indices(const float* v, std::size_t n, std::int32_t* out) {
    std::size_t k = 0;
#if defined(__SSE2__)
    using F4 = float __attribute__((vector_size(16)));
    using I4 = std::int32_t __attribute__((vector_size(16)));
    for (; k + 4 <= n; k += 4) {
        F4 x;
        std::memcpy(&x, v + k, sizeof x);
        x = x > 0.0f ? x : 0.0f;  // NaN as 0
        x = x < 1.0f ? x : 1.0f;
        const F4 s = F4(_mm_sqrt_ps(__m128(x))) * kEncodeSteps;
        I4 i = __builtin_convertvector(s, I4);
        i -= s - __builtin_convertvector(i, F4) >= 0.5f;  // a true comparison lane is −1
        i = i < kEncodeSteps_i ? i : kEncodeSteps_i;
        std::memcpy(out + k, &i, sizeof i);
    }
#endif
    for (; k < n; ++k) out[k] = encode_index(v[k]);
}

}  // namespace

raster::Image<raster::Rgba8> Decoded::to_srgb8(const Decoded& d) {
    const color::Mat3 mat = SourceSpace::to_space(d.space, color::spaces::srgb);
    const bool skip = mat == color::Mat3::identity();
    const auto m = color::Mat3::to_f32(mat);
    const auto& lut = color::transfer::enc_lut();
    auto out = raster::Image<raster::Rgba8>::uninitialized(d.pixels.width, d.pixels.height);
    const std::size_t w = d.pixels.width;
    raster::par_rows(out.pixels.span(), w, [&](std::size_t y, std::span<raster::Rgba8> row) {
        const raster::RgbF* src = d.pixels.pixels.data() + y * w;
        const float* a = d.alpha ? d.alpha->pixels.data() + y * w : nullptr;
        // A run of pixels at a time: its samples (after the matrix) to table indices, then to bytes.
        std::array<float, 3 * kEncodeRun> mixed;
        std::array<std::int32_t, 3 * kEncodeRun> index;
        for (std::size_t x0 = 0; x0 < row.size(); x0 += kEncodeRun) {
            const std::size_t n = std::min(kEncodeRun, row.size() - x0);
            const float* values = reinterpret_cast<const float*>(src + x0);
            if (!skip) {
                for (std::size_t x = 0; x < n; ++x) {
                    const raster::RgbF p = src[x0 + x];
                    mixed[3 * x] = m[0] * p.r + m[1] * p.g + m[2] * p.b;
                    mixed[3 * x + 1] = m[3] * p.r + m[4] * p.g + m[5] * p.b;
                    mixed[3 * x + 2] = m[6] * p.r + m[7] * p.g + m[8] * p.b;
                }
                values = mixed.data();
            }
            encode_indices(values, 3 * n, index.data());
            for (std::size_t x = 0; x < n; ++x) {
                const std::uint8_t alpha =
                    a ? static_cast<std::uint8_t>(round_non_negative(unit_or_zero(a[x0 + x]) * kByteMax))
                      : 255;
                row[x0 + x] = {lut[static_cast<std::size_t>(index[3 * x])],
                               lut[static_cast<std::size_t>(index[3 * x + 1])],
                               lut[static_cast<std::size_t>(index[3 * x + 2])], alpha};
            }
        }
    });
    return out;
}

}  // namespace vm::codecs
